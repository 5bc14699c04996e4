#!/usr/bin/env bash
# Starts the application from the build tree on its bundled catalog.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ -x "$build/bin/duzoza-agents" ]; then
  exec "$build/bin/duzoza-agents"
fi
echo "The desktop program is not part of this build ($build/bin/duzoza-agents is missing); is DUZOZA_BUILD_SHELL on?" >&2
exit 1
