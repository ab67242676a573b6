#!/usr/bin/env bash
# Cost of the progress output with standard output and standard error on a
# pipe: a run with --progress against the same run without (progress is
# then off, as on any pipe), in rotated
# order, medians; and the number of write calls of each (strace).
#
#   bench/library/progress_cost.sh TRIMEND [MESH] [ROUNDS] [OLD_TRIMEND]
#
# With OLD_TRIMEND, the same for that binary (a build before the change).
# OPTIONS (environment) adds options to every run, e.g. OPTIONS='--shells 40'.
set -euo pipefail
exe=$(realpath "$1"); mesh=$(realpath "${2:-$(dirname "$0")/../../tests/data/mech-holes-shark.off}")
rounds=${3:-7}; old=${4:+$(realpath "$4")}
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cd "$work"
run() {  # seconds of one run of binary $1 with option $2, output to a pipe
  local t0 t1
  t0=$(date +%s.%N)
  # shellcheck disable=SC2086
  "$1" "$mesh" ${OPTIONS:-} -o out "$2" 2>&1 | cat > /dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
# shellcheck disable=SC2086
writes() { strace -f -c -e trace=write "$1" "$mesh" ${OPTIONS:-} -o out "$2" 2>&1 >/dev/null | awk '$NF == "write" {print $4}'; }
echo "mesh: $(basename "$mesh") ${OPTIONS:-}; uptime: $(uptime)"
for bin in "$exe" ${old:+"$old"}; do
  : > p.txt; : > q.txt
  for ((i = 0; i < rounds; i++)); do
    if ((i % 2)); then run "$bin" -o >> q.txt; run "$bin" --progress >> p.txt
    else run "$bin" --progress >> p.txt; run "$bin" -o >> q.txt; fi
  done
  p=$(median < p.txt); q=$(median < q.txt)
  printf '%s: --progress %.3f s, without %.3f s, cost %+.1f %%; write calls %s (--progress) / %s (without)\n' \
    "$bin" "$p" "$q" "$(echo "100 * ($p - $q) / $q" | bc -l)" "$(writes "$bin" --progress)" "$(writes "$bin" -o)"
done
echo "uptime after: $(uptime)"
