#!/usr/bin/env bash
# Side-by-side figures of trimend and its CGAL peers, in one run:
#   - default repair of generated defective spheres (20 holes, a few hundred
#     vertices pushed out by 3%, fixed seed) against a process that only reads
#     the same file with CGAL's read_polygon_soup, and the growth exponent of
#     the repair time from 75 thousand to 4.9 million triangles;
#   - default repair of the small meshes (under 1000 triangles) of tests/data
#     against the CGAL-only pipeline of bench/pipeline;
#   - tricross detection against PMP::self_intersections;
#   - wrapcount against Side_of_triangle_mesh on 1, 8 and all cores.
# Each pair runs in turns (the first of each round alternates) several times;
# the table gives medians, ratios and the machine's load, and replaces the
# part of bench/README.md between its two compare.sh markers.
#
#   bench/compare.sh [--quick] [--runs N] [--build DIR] [--baseline BIN] [--no-readme]
#
#   --quick      about two minutes: no 4.9M sphere, fewer runs and points
#   --runs N     timed runs per pair (default 5, quick 3; small files 8x that)
#   --build DIR  build folder (default build-compare in the checkout)
#   --baseline BIN  another trimend program (an older build, say) that joins
#                the turns on the small meshes, for a before/after column
#   --no-readme  print the table only
# JOBS (default 4) sets the build's parallel jobs.
set -euo pipefail
# all in one function, so that bash has read the whole script before it runs
# (an edit during a run cannot change what runs)
main() {
here=$(cd "$(dirname "$0")/.." && pwd)
quick=0; runs=""; build="$here/build-compare"; readme=1; baseline=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --runs) runs=$2; shift ;;
    --build) build=$(realpath -m "$2"); shift ;;
    --baseline) baseline=$(realpath "$2"); shift ;;
    --no-readme) readme=0 ;;
    *) echo "compare.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
[ -n "$runs" ] || { [ $quick = 1 ] && runs=3 || runs=5; }
cores=$(nproc)

log() { echo "compare.sh: $*" >&2; }
start_uptime=$(uptime)
load1() { cut -d' ' -f1 /proc/loadavg; }

# --- build -----------------------------------------------------------------
log "building in $build"
mkdir -p "$build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRIMEND_BUILD_BENCH=ON \
  -DTRIMEND_BUILD_TESTS=OFF -DTRIMEND_BUILD_PLUGINS=ON >"$build/compare-configure.log" 2>&1 ||
  { cat "$build/compare-configure.log" >&2; exit 1; }
cmake --build "$build" -j "${JOBS:-4}" --target trimend cgal_read_soup cgal_pipeline defective_sphere \
  rotate_runs plugin_pairs pipeline_bench >"$build/compare-build.log" 2>&1 || { tail -40 "$build/compare-build.log" >&2; exit 1; }
bin="$build/bench/pipeline"
trimend="$build/src/trimend"
work="$build/compare-inputs"
mkdir -p "$work/small" "$work/spheres"

# "median_s min_s max_s peak_MB status" of each command, in the order given,
# on one line
pair() {
  local out
  out=$("$bin/rotate_runs" --runs "$1" --dir "$2" "${@:3}") || { log "rotate_runs failed"; exit 1; }
  echo "$out" | cut -d' ' -f2- | paste -sd' '
}
ms() { awk -v t="$1" 'BEGIN { printf "%.2f", 1000 * t }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

rows=()
maxload=0
row() {
  local joined
  joined=$(IFS='|'; echo "$*")
  rows+=("| ${joined//|/ | } |")
  echo "${rows[-1]}"
  maxload=$(awk -v m="$maxload" -v l="${*: -1}" 'BEGIN { print (l > m ? l : m) }')
}

threaded=0
"$trimend" --help 2>&1 | grep -q -- '--threads' && threaded=1

# --- defective spheres -----------------------------------------------------
# 12 n^2 triangles before the holes
if [ $quick = 1 ]; then sizes=(79 158 327); else sizes=(79 158 327 639); fi
for n in "${sizes[@]}"; do
  f="$work/spheres/sphere-$n.off"
  [ -s "$f" ] || "$bin/defective_sphere" "$n" "$f" 20 300 1
done

declare -A sphere_s
log "spheres: trimend against read_polygon_soup"
for n in "${sizes[@]}"; do
  f="sphere-$n.off"
  tri=$(sed -n 2p "$work/spheres/$f" | cut -d' ' -f2)
  load=$(load1)
  r=$([ "$n" -ge 600 ] && echo $(( runs > 3 ? 3 : runs )) || echo "$runs")
  out=$(pair "$r" "$work/spheres" -- "$trimend" "$f" -q -- "$bin/cgal_read_soup" "$f")
  read -r ta _ _ ma sa tb _ _ mb sb <<<"$out"
  sphere_s[$n]=$ta
  verdict=defective
  "$bin/pipeline_bench" --check "$work/spheres/sphere-${n}_fixed.off" >/dev/null 2>&1 && verdict=clean
  [ "$sa" = 0 ] || verdict="exit $sa"
  goal=""; [ "$n" = 327 ] && goal="≤ 1.5"; [ "$n" = 639 ] && goal="≤ 2"
  row "default repair vs read_polygon_soup" "sphere $tri tri." "$ta" "$tb" "$(ratio "$ta" "$tb")" "$goal" \
      "$ma / $mb MB, output $verdict" "$load"
  if [ $threaded = 1 ]; then
    load=$(load1)
    out=$(pair "$r" "$work/spheres" -- "$trimend" "$f" -q --threads 1 -- "$bin/cgal_read_soup" "$f")
    read -r ta _ _ ma sa tb _ _ mb sb <<<"$out"
    row "repair --threads 1 vs read_polygon_soup" "sphere $tri tri." "$ta" "$tb" "$(ratio "$ta" "$tb")" "" "$ma / $mb MB" "$load"
  fi
done
# growth exponent: least squares over log(time) against log(triangles), and end to end
growth=$(for n in "${sizes[@]}"; do echo "$(sed -n 2p "$work/spheres/sphere-$n.off" | cut -d' ' -f2) ${sphere_s[$n]}"; done |
  awk '{ x = log($1); y = log($2); sx += x; sy += y; sxx += x * x; sxy += x * y; m++
         if (m == 1) { x0 = x; y0 = y } x1 = x; y1 = y }
       END { printf "%.2f (end to end %.2f)", (m * sxy - sx * sy) / (m * sxx - sx * sx), (y1 - y0) / (x1 - x0) }')
first=$(sed -n 2p "$work/spheres/sphere-${sizes[0]}.off" | cut -d' ' -f2)
last=$(sed -n 2p "$work/spheres/sphere-${sizes[-1]}.off" | cut -d' ' -f2)
row "growth exponent of the default repair time" "${#sizes[@]} spheres, $first to $last tri." "$growth" "" "" "≤ 1.1" "" "$(load1)"

# --- small meshes ------------------------------------------------------------
log "small meshes: trimend against the CGAL pipeline"
small=()
for f in "$here"/tests/data/*.* "$here"/tests/data/corpus/*.* "$here"/tests/data/variants/*.*; do
  case "$f" in *.off|*.stl|*.obj|*.ply) ;; *) continue ;; esac
  t=$("$bin/cgal_read_soup" "$f" 2>/dev/null | awk '{ print $5 }') || continue
  [ -n "$t" ] && [ "$t" -lt 1000 ] || continue
  cp "$f" "$work/small/"
  small+=("$(basename "$f")")
done
sum_a=0; sum_b=0; sum_c=0; worst=""; worst_r=0; logsum=0; slower=0; count=0
small_rows=()
load=$(load1)
for f in "${small[@]}"; do
  stem="${f%.*}"
  tri=$("$bin/cgal_read_soup" "$work/small/$f" | awk '{ print $5 }')
  extra=()
  [ -z "$baseline" ] || extra=(-- "$baseline" "$f" -q)
  out=$(pair $(( 8 * runs )) "$work/small" -- "$trimend" "$f" -q -- "$bin/cgal_pipeline" "$f" "${stem}_cgal.off" "${extra[@]}")
  read -r ta _ _ _ sa tb _ _ _ sb tc _ _ _ sc <<<"$out"
  if [ "$sa" != 0 ] || [ "$sb" != 0 ]; then log "$f: exit status $sa (trimend), $sb (CGAL): left out"; continue; fi
  [ -z "$baseline" ] || [ "$sc" = 0 ] || log "$f: the baseline program exits with $sc"
  r=$(ratio "$ta" "$tb")
  line="| $f | $tri | $(ms "$ta") | $(ms "$tb") | $r |"
  [ -z "$baseline" ] || { line="$line $(ms "$tc") | $(ratio "$tc" "$tb") |"; sum_c=$(awk -v s="$sum_c" -v t="$tc" 'BEGIN { print s + t }'); }
  small_rows+=("$line")
  echo "$line" >&2
  sum_a=$(awk -v s="$sum_a" -v t="$ta" 'BEGIN { print s + t }')
  sum_b=$(awk -v s="$sum_b" -v t="$tb" 'BEGIN { print s + t }')
  logsum=$(awk -v s="$logsum" -v r="$r" 'BEGIN { print s + log(r) }')
  slower=$(awk -v s="$slower" -v r="$r" 'BEGIN { print s + (r > 1) }')
  if awk -v r="$r" -v w="$worst_r" 'BEGIN { exit !(r > w) }'; then worst_r=$r; worst=$f; fi
  count=$(( count + 1 ))
done
row "default repair vs CGAL pipeline, sum of medians" "$count small meshes" "$(printf %.4f "$sum_a")" \
    "$(printf %.4f "$sum_b")" "$(ratio "$sum_a" "$sum_b")" "≤ 1 each" \
    "geometric mean $(awk -v s="$logsum" -v n="$count" 'BEGIN { printf "%.2f", (n ? exp(s / n) : 0) }'), highest $worst_r ($worst), $slower slower than CGAL" "$load"
if [ -n "$baseline" ]; then
  row "baseline program vs CGAL pipeline, sum of medians" "$count small meshes" "$(printf %.4f "$sum_c")" \
      "$(printf %.4f "$sum_b")" "$(ratio "$sum_c" "$sum_b")" "" "baseline: $(basename "$baseline")" "$load"
fi

# --- tricross detection ----------------------------------------------------
dn=$([ $quick = 1 ] && echo 158 || echo 327)
log "tricross detection against PMP::self_intersections (sphere-$dn)"
load=$(load1)
out=$("$bin/plugin_pairs" detect "$work/spheres/sphere-$dn.off" "$runs") || { log "plugin_pairs failed"; exit 1; }
read -r _ tri ta tb agree <<<"$out"
row "tricross DetectOnly vs PMP::self_intersections (1 thread)" "sphere $tri tri." "$ta" "$tb" "$(ratio "$ta" "$tb")" "≤ 1" "$agree" "$load"

# --- wrapcount -------------------------------------------------------------
if [ $quick = 1 ]; then wt=30000; wp=30000; else wt=100000; wp=100000; fi
log "wrapcount against Side_of_triangle_mesh"
for th in 1 8 "$cores"; do
  [ "$th" -le "$cores" ] || continue
  [ "$th" = 8 ] && [ "$cores" = 8 ] && continue
  load=$(load1)
  out=$("$bin/plugin_pairs" wrapcount "$wt" "$wp" "$th" "$runs") || { log "plugin_pairs failed"; exit 1; }
  read -r _ tri ta tb agree _ <<<"$out"
  row "wrapcount vs Side_of_triangle_mesh, $th thread(s) each" "torus $tri tri., $wp points" "$ta" "$tb" \
      "$(ratio "$ta" "$tb")" "≤ 1" "$agree" "$load"
done

# --- table -----------------------------------------------------------------
mode=$([ $quick = 1 ] && echo "quick mode, " || true)
table=$(
  echo "<!-- compare.sh: begin (generated by bench/compare.sh; a rerun replaces this part) -->"
  echo
  echo "\`bench/compare.sh\` ($mode$runs timed runs per pair, small meshes $(( 8 * runs )); medians), $(date -u '+%Y-%m-%d %H:%M UTC'),"
  echo "commit $(git -C "$here" rev-parse --short HEAD)$(git -C "$here" diff --quiet HEAD -- src plugins 2>/dev/null || echo ' with local changes'),"
  echo "$cores cores, $(uname -r); uptime at the start: \`$start_uptime\`, at the end: \`$(uptime)\`."
  echo "Load average (1 minute) at the start of each row in the last column."
  if awk -v m="$maxload" 'BEGIN { exit !(m >= 2) }'; then
    echo "The machine was not quiet (load up to $maxload): other work ran at the same time, so"
    echo "single figures scatter and ratios of long runs lean towards whichever side the load met."
  else
    echo "The machine was quiet (load below 2) throughout."
  fi
  echo "Ratio = trimend time / peer time: at most 1 means trimend is as fast or faster; the goal"
  echo "column gives the aim where there is one. Peak memory in the notes: trimend / peer."
  echo
  echo "| pair | input | trimend s | peer s | trimend/peer | goal | notes | load |"
  echo "|---|---|---:|---:|---:|---|---|---:|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "Small meshes, each pair $(( 8 * runs )) times in turns (median wall time of the whole process):"
  echo
  if [ -n "$baseline" ]; then
    echo "| file | triangles | trimend ms | CGAL pipeline ms | trimend/CGAL | baseline ms | baseline/CGAL |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
  else
    echo "| file | triangles | trimend ms | CGAL pipeline ms | trimend/CGAL |"
    echo "|---|---:|---:|---:|---:|"
  fi
  printf '%s\n' "${small_rows[@]}"
  echo
  echo "<!-- compare.sh: end -->"
)
echo
echo "$table"
if [ $readme = 1 ]; then
  md="$here/bench/README.md"
  if grep -q '<!-- compare.sh: begin' "$md"; then
    /usr/bin/python3 - "$md" "$table" <<'EOF'
import re, sys
path, table = sys.argv[1], sys.argv[2]
text = open(path, encoding="utf-8").read()
text = re.sub(r"<!-- compare.sh: begin.*?<!-- compare.sh: end -->", lambda m: table, text, count=1, flags=re.S)
open(path, "w", encoding="utf-8").write(text)
EOF
  else
    printf '\n## Side by side: bench/compare.sh\n\n%s\n' "$table" >> "$md"
  fi
  log "table written to bench/README.md"
fi
}
main "$@"; exit
