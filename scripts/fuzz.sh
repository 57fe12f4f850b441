#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS (default 60).
# Installs the packages of scripts/deps-fuzz.txt that are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${FUZZ_SECONDS:-60}
mapfile -t wanted < <(grep -v '^\s*#' scripts/deps-fuzz.txt | sed 's/\s//g' | grep -v '^$')
missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "==> installing Debian packages: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"
fi
command -v clang++ >/dev/null || { echo "clang++ is needed: apt-get install clang libclang-rt-14-dev" >&2; exit 1; }
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DPELLACOR_FUZZ=ON -DPELLACOR_BUILD_SHELL=OFF \
  -DPELLACOR_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target fuzz_all -j "$(nproc)"
shopt -s nullglob
for f in build-fuzz/fuzz/fuzz_*; do
  name=$(basename "$f")
  mkdir -p "build-fuzz/corpus/$name" "fuzz/corpus/$name"
  echo "==> $name for ${SECONDS_EACH}s"
  # New inputs go to build-fuzz/corpus; the seeds kept in the repository are
  # in fuzz/corpus (small: add a find there by hand when it matters).
  "$f" -max_total_time="$SECONDS_EACH" -print_final_stats=1 "build-fuzz/corpus/$name" "fuzz/corpus/$name" 2>&1 \
    | grep -E 'stat::number_of_executed_units|ERROR|SUMMARY' || true
done
