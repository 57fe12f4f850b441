#!/usr/bin/env bash
# Runs every test: the native suites through CTest, then the interface's.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
status=0
echo "==> native tests (ctest)"
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" --timeout 900 || status=1
if [ -f ui/package.json ]; then
  echo "==> interface tests (vitest)"
  (cd ui && PELLACOR_BIN="$(pwd)/../$BUILD/bin/pellacor" npm test --silent) || status=1
fi
exit $status
