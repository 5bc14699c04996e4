#!/usr/bin/env bash
# End-to-end tier: the real program under a private X server, driven by
# WebKitWebDriver, with a temporary HOME so nothing of the user's is touched.
#   scripts/test-e2e.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
binary="$(pwd)/$build/bin/duzoza-agents"
if [ ! -x "$binary" ]; then
  echo "e2e: $binary is not built (shell disabled?); skipping"
  exit 0
fi
for tool in xvfb-run WebKitWebDriver node dbus-run-session cc; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "e2e: $tool is missing (scripts/setup.sh installs it)" >&2
    exit 1
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/duzoza-e2e-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home/.config" "$scratch/home/.local/share" "$scratch/home/.cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"

# The desktop portal's colour-scheme setting comes from a stand-in on a
# private session bus, never from the user's desktop.
cc -Wall -Wextra -Werror tests/e2e/fake_portal.c $(pkg-config --cflags --libs gio-2.0) -o "$scratch/fake-portal"

# A private session bus and no accessibility bus: the program must not reach
# the user's desktop.
env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY -u DISPLAY \
  HOME="$scratch/home" \
  XDG_CONFIG_HOME="$scratch/home/.config" \
  XDG_DATA_HOME="$scratch/home/.local/share" \
  XDG_CACHE_HOME="$scratch/home/.cache" \
  XDG_RUNTIME_DIR="$scratch/runtime" \
  GDK_BACKEND=x11 NO_AT_BRIDGE=1 LANG=C.UTF-8 DUZOZA_E2E_FAKE_PORTAL="$scratch/fake-portal" \
  dbus-run-session -- \
  xvfb-run --auto-servernum --server-args="-screen 0 1600x1000x24 -nolisten tcp" \
  node tests/e2e/run.mjs "$binary"
