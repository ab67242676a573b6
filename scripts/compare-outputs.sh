#!/usr/bin/env bash
# Runs two trimend binaries on the same inputs and option sets and reports
# every output file that differs. Used to show that a change keeps outputs
# byte for byte.
#
#   scripts/compare-outputs.sh OLD_BINARY NEW_BINARY [INPUT ...]
#
# Without inputs: tests/data (with its corpus and variants) and the shared
# meshes beside the checkout or its worktree folder (when present).
set -uo pipefail
old=$(realpath "$1"); new=$(realpath "$2"); shift 2
here=$(cd "$(dirname "$0")/.." && pwd)
inputs=("$@")
if [ ${#inputs[@]} -eq 0 ]; then
  for f in "$here"/tests/data/*.* "$here"/tests/data/corpus/*.* "$here"/tests/data/variants/*.* \
           "$here"/../shared/meshes/*.* "$here"/../../shared/meshes/*.*; do
    case "$f" in *.md|*.txt|*.py) continue;; esac
    [ -f "$f" ] && inputs+=("$f")
  done
fi
optsets=("" "-s" "-w" "--msh" "--fsmesh" "--no-clean" "-a 1" "--shells 2" "--smooth 2" "-u 1")
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
differ=0; runs=0
for f in "${inputs[@]}"; do
  for o in "${optsets[@]}"; do
    for side in old new; do
      d="$work/$side"; rm -rf "$d"; mkdir -p "$d"
      cp "$f" "$d/"
      bin=$old; [ $side = new ] && bin=$new
      # shellcheck disable=SC2086
      (cd "$d" && timeout 120 "$bin" "$(basename "$f")" $o -o out >stdout.txt 2>stderr.txt; echo $? >status.txt)
      rm -f "$d/$(basename "$f")"
      # progress lines hold the run's own timing and spinner: compare the rest
      for t in stdout stderr; do tr '\r' '\n' < "$d/$t.txt" | grep -av 'seconds\|sec\.\|ms)' | grep -av '^[-\\|/]*$' > "$d/$t.cmp"; rm "$d/$t.txt"; done
    done
    runs=$((runs + 1))
    if ! diff -rq "$work/old" "$work/new" >/dev/null; then
      differ=$((differ + 1))
      echo "DIFFERS: $(basename "$f") [$o]"
    fi
  done
done
echo "$runs runs, $differ with differing outputs or status"
[ $differ -eq 0 ]
