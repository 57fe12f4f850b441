#!/usr/bin/env bash
# Runs every test: the native suites through CTest, then the interface's.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
status=0
echo "==> native tests (ctest)"
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" --timeout 900 || status=1
# The crypto tests again with every processor-specific path switched off,
# as the code runs on any other processor (a small build of its own).
echo "==> crypto tests, portable code only ($BUILD/portable)"
if [ ! -f "$BUILD/portable/build.ninja" ]; then
  cmake -S . -B "$BUILD/portable" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLACOR_PORTABLE=ON \
    -DPELLACOR_BUILD_SHELL=OFF -DPELLACOR_BUILD_BENCH=OFF >/dev/null || status=1
fi
{ cmake --build "$BUILD/portable" --target crypto_test -j "$(nproc)" >/dev/null &&
  "$BUILD/portable/tests/crypto_test" --gtest_brief=1; } || status=1
if [ -f ui/package.json ]; then
  echo "==> interface tests (vitest)"
  (cd ui && PELLACOR_BIN="$(pwd)/../$BUILD/bin/pellacor" npm test --silent) || status=1
fi
exit $status
