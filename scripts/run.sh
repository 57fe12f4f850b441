#!/usr/bin/env bash
# Starts the desktop wallet, or says plainly why it cannot.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
if [ ! -x "$BUILD/bin/pellacor" ]; then
  echo "The desktop program was not built ($BUILD/bin/pellacor is missing)." >&2
  exit 1
fi
exec "$BUILD/bin/pellacor" "${@:2}"
