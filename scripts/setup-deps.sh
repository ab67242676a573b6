#!/usr/bin/env bash
# Installs the Debian packages that building and testing Trimend need.
# Safe to run again: packages already present are skipped, and the package
# lists are refreshed at most once per run.
set -euo pipefail

build_pkgs=(
  build-essential cmake ninja-build pkg-config
  libcgal-dev libgmp-dev libmpfr-dev libboost-dev libeigen3-dev libsuperlu-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev nlohmann-json3-dev
  octave liboctave-dev
  python3-dev pybind11-dev python3-pybind11 python3-numpy
  python3-setuptools python3-venv python3-pip
)
# Independent readers that the interoperability tests check our files with,
# the Python tests (pytest, Dask, tqdm, matplotlib, a headless browser)
# and the style checks (scripts/check-style.sh).
test_pkgs=(
  python3 python3-numpy python3-nibabel python3-meshio gmsh
  clang-format clang-tidy
  python3-pytest python3-dask python3-distributed python3-tqdm
  python3-matplotlib chromium python3-scipy
)

want=("${build_pkgs[@]}")
if [ "${1:-}" = "--with-tests" ]; then
  want+=("${test_pkgs[@]}")
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "setup-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "setup-deps: installing ${missing[*]}"
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
