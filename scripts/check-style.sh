#!/usr/bin/env bash
# Checks the layout (clang-format) and the naming and bug-prone rules
# (clang-tidy) of the C++ sources. Exits non-zero when either finds something.
#
#   scripts/check-style.sh              both checks
#   scripts/check-style.sh --format     rewrite the files in place (clang-format -i), no tidy
#   scripts/check-style.sh --no-tidy    layout only (fast)
#   scripts/check-style.sh --no-format  clang-tidy only
#   scripts/check-style.sh -j 8 [--build DIR] [FILE...]
#
# clang-tidy reads DIR/compile_commands.json (default build-tidy). When it is
# missing, DIR is configured (not built: nothing is generated at build time),
# with the benchmarks on so that bench/ is checked too. FILE... limits both
# checks to the files named.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mode=check
do_format=1
do_tidy=1
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
build=build-tidy
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --format|--fix) mode=fix; do_tidy=0 ;;
    --no-tidy) do_tidy=0 ;;
    --no-format) do_format=0 ;;
    -j) jobs=$2; shift ;;
    -j*) jobs=${1#-j} ;;
    --build) build=$2; shift ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "check-style: unknown option $1" >&2; exit 2 ;;
    *) files+=("$1") ;;
  esac
  shift
done

clang_format=$(command -v clang-format || command -v clang-format-14 || true)
clang_tidy=$(command -v clang-tidy || command -v clang-tidy-14 || true)

if [ ${#files[@]} -eq 0 ]; then
  # tracked sources only: build folders and scratch files stay out
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' | grep -E '^(src|plugins|tests|bench|examples)/|^[^/]+$')
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "check-style: no files" >&2
  exit 2
fi

status=0

if [ "$do_format" = 1 ]; then
  if [ -z "$clang_format" ]; then
    echo "check-style: clang-format not found (apt-get install clang-format)" >&2
    exit 2
  fi
  if [ "$mode" = fix ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$jobs" "$clang_format" -i
    echo "check-style: formatted ${#files[@]} files"
    exit 0
  fi
  out=$(printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$jobs" "$clang_format" --dry-run --Werror 2>&1) || true
  if [ -n "$out" ]; then
    printf '%s\n' "$out" | grep -E ': error: ' | sort -u
    n=$(printf '%s\n' "$out" | grep -E ': error: ' | cut -d: -f1 | sort -u | wc -l)
    echo "check-style: clang-format: $n files need formatting (scripts/check-style.sh --format)"
    status=1
  else
    echo "check-style: clang-format: ${#files[@]} files clean"
  fi
fi

if [ "$do_tidy" = 1 ]; then
  if [ -z "$clang_tidy" ]; then
    echo "check-style: clang-tidy not found (apt-get install clang-tidy)" >&2
    exit 2
  fi
  if [ ! -f "$build/compile_commands.json" ]; then
    if ! log=$(cmake -S . -B "$build" -G Ninja -DTRIMEND_BUILD_BENCH=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON 2>&1); then
      printf '%s\n' "$log" >&2
      exit 2
    fi
  fi
  # translation units of the tree that the build compiles (a source built into
  # several targets is checked once); headers are checked through them
  mapfile -t units < <(python3 - "$build/compile_commands.json" "$root" "${files[@]}" <<'EOF'
import json, os, sys
db, root, wanted = sys.argv[1], sys.argv[2], set(sys.argv[3:])
seen = set()
for entry in json.load(open(db)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if rel in wanted and rel.endswith(".cpp") and rel not in seen:
        seen.add(rel)
        print(rel)
EOF
  )
  if [ ${#units[@]} -eq 0 ]; then
    echo "check-style: clang-tidy: no compiled files among those given"
  else
    logs=$(mktemp -d)
    trap 'rm -rf "$logs"' EXIT
    export clang_tidy build logs root
    printf '%s\0' "${units[@]}" | xargs -0 -n 1 -P "$jobs" sh -c '
      log="$logs/$(printf %s "$1" | tr / _).log"
      "$clang_tidy" -p "$build" --quiet --header-filter="^$root/(src|plugins|tests|bench|examples)/" \
        --extra-arg=-Wno-unknown-warning-option "$1" > "$log" 2>&1 || echo "$1" >> "$logs/failed"
    ' sh
    # a header's findings repeat in every unit that includes it: show them once
    cat "$logs"/*.log | grep -E '^/.*: (warning|error): ' | sed "s|^$root/||" | sort -u > "$logs/findings" || true
    cat "$logs/findings"
    if [ -s "$logs/failed" ] || [ -s "$logs/findings" ]; then
      n=$(wc -l < "$logs/findings")
      echo "check-style: clang-tidy: $n findings in ${#units[@]} files"
      if [ "$n" -eq 0 ]; then
        echo "check-style: clang-tidy failed on:" >&2
        cat "$logs/failed" >&2
        for f in $(cat "$logs/failed"); do cat "$logs/$(printf %s "$f" | tr / _).log" >&2; done
      fi
      status=1
    else
      echo "check-style: clang-tidy: ${#units[@]} files clean"
    fi
  fi
fi

exit $status
