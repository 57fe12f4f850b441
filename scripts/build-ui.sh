#!/usr/bin/env bash
# Builds the interface into ui/dist (type check, then bundle). The build runs
# this only when the interface's sources change; STAMP records success.
set -euo pipefail
stamp=${1:?usage: build-ui.sh STAMP}
cd "$(dirname "$0")/../ui"
if [ ! -x node_modules/.bin/tsc ] || [ ! -x node_modules/.bin/vite ]; then
  echo "The interface's packages are not installed (ui/node_modules)." >&2
  echo "Run 'make deps' first; 'make run' and 'make test' do it for you." >&2
  exit 1
fi
npm run build --silent
touch "$stamp"
