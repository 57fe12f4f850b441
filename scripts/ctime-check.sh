#!/usr/bin/env bash
# Runs the constant-time check under valgrind's memcheck: any conditional jump
# or memory index that depends on the secret is an error (exit 1). Skips
# (exit 77) when valgrind is not installed.
set -uo pipefail
program=${1:?usage: ctime-check.sh PROGRAM}
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind is not installed: constant-time check skipped (scripts/deps.txt lists it; run 'make deps')"
  exit 77
fi
exec valgrind --quiet --error-exitcode=1 --track-origins=yes --exit-on-first-error=no \
  --leak-check=no "$program"
