#!/usr/bin/env bash
# Starts the application from the build tree on its bundled catalog.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ -x "$build/duzoza-agents" ]; then
  exec "$build/duzoza-agents"
fi
echo "The desktop program is not part of this build yet; the back-end library and its tests are." >&2
