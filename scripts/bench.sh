#!/usr/bin/env bash
# Runs every benchmark program in build/bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
shopt -s nullglob
for b in "$BUILD"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "==> $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
