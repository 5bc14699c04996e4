#!/usr/bin/env bash
# End-to-end tier: the real program under a private X server and session
# bus, driven by WebKitWebDriver, with a temporary HOME so nothing of the
# user's is touched.
#   scripts/test-e2e.sh [build-dir]
# Every wait has a deadline, the whole run is bounded by DUZOZA_E2E_TIMEOUT
# seconds (default 600), and whatever happens the X server, the bus and every
# process of the run are ended on exit. The last line is always
# "e2e: N passed, M failed".
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
binary="$(pwd)/$build/bin/duzoza-agents"
limit=${DUZOZA_E2E_TIMEOUT:-600}

reported=0
summary() {
  echo "e2e: $1 passed, $2 failed"
  reported=1
}

if [ ! -x "$binary" ]; then
  echo "e2e: $binary is not built (shell disabled?); skipping"
  summary 0 0
  exit 0
fi
for tool in Xvfb WebKitWebDriver node dbus-daemon cc pkg-config timeout xfwm4 xdotool xprop xwininfo; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "e2e: $tool is missing (scripts/setup.sh installs it)" >&2
    summary 0 1
    exit 1
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/duzoza-e2e-XXXXXX")
# Process groups started here; each background job gets its own group (set -m
# below), so one signal reaches a job together with everything it started
# (the driver, the program, its web processes).
groups=()

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  set +m  # no job notices while the groups are ended
  local group
  for group in "${groups[@]}"; do kill -TERM -- "-$group" 2>/dev/null; done
  for _ in $(seq 50); do
    [ -z "$(jobs -rp)" ] && break
    sleep 0.1
  done
  for group in "${groups[@]}"; do kill -KILL -- "-$group" 2>/dev/null; done
  wait 2>/dev/null
  # Stopped before the runner could count (a signal, a failed set-up step):
  # that is one failure, and the closing line still comes.
  if [ "$reported" = 0 ] && [ ! -s "$scratch/summary" ]; then
    summary 0 1
    [ "$status" -eq 0 ] && status=1
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
set -m

fail_setup() {
  echo "e2e: $1" >&2
  local log
  for log in "$scratch"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; tail -n 20 "$log" >&2; }
  done
  summary 0 1
  exit 1
}

# Waits until a file has content, at most $2 seconds, and fails at once if
# the process that should write it has ended.
wait_for_file() {
  local file=$1 seconds=$2 pid=$3 what=$4
  local deadline=$((SECONDS + seconds))
  until [ -s "$file" ]; do
    kill -0 "$pid" 2>/dev/null || fail_setup "$what ended before it was ready"
    [ "$SECONDS" -ge "$deadline" ] && fail_setup "timed out after ${seconds}s waiting for $what"
    sleep 0.1
  done
}

mkdir -p "$scratch/home/.config" "$scratch/home/.local/share" "$scratch/home/.cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"

# A private X server on the first free display; it writes the display number
# once it accepts connections.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$scratch/display" </dev/null \
  >"$scratch/xvfb.log" 2>&1 &
groups+=($!)
wait_for_file "$scratch/display" 30 "$!" "the X server"
display=":$(head -n 1 "$scratch/display")"

# A private session bus: the program must not reach the user's desktop.
dbus-daemon --session --nofork --nopidfile --address="unix:path=$scratch/runtime/bus" --print-address=1 \
  </dev/null >"$scratch/bus-address" 2>"$scratch/dbus.log" &
groups+=($!)
wait_for_file "$scratch/bus-address" 30 "$!" "the session bus"
bus=$(head -n 1 "$scratch/bus-address")

# The desktop portal's colour-scheme setting comes from a stand-in on the
# private bus, never from the user's desktop.
if ! cc -Wall -Wextra -Werror tests/e2e/fake_portal.c $(pkg-config --cflags --libs gio-2.0) \
  -o "$scratch/fake-portal" 2>"$scratch/portal-build.log"; then
  fail_setup "the fake portal does not compile"
fi

# Pictures of the real window, frame and all, when DUZOZA_E2E_SHOTS names a
# folder to write them to.
if ! cc -Wall -Wextra -Werror tests/e2e/screenshot.c $(pkg-config --cflags --libs gdk-3.0) \
  -o "$scratch/screenshot" 2>"$scratch/screenshot-build.log"; then
  fail_setup "the screenshot tool does not compile"
fi

env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u XDG_CURRENT_DESKTOP -u DUZOZA_AGENTS_LOG \
  -u DUZOZA_AGENTS_AUTOMATION -u DUZOZA_AGENTS_DEVTOOLS -u WEBKIT_DISABLE_DMABUF_RENDERER \
  DISPLAY="$display" \
  DBUS_SESSION_BUS_ADDRESS="$bus" \
  HOME="$scratch/home" \
  XDG_CONFIG_HOME="$scratch/home/.config" \
  XDG_DATA_HOME="$scratch/home/.local/share" \
  XDG_CACHE_HOME="$scratch/home/.cache" \
  XDG_RUNTIME_DIR="$scratch/runtime" \
  GDK_BACKEND=x11 NO_AT_BRIDGE=1 LANG=C.UTF-8 \
  DUZOZA_E2E_FAKE_PORTAL="$scratch/fake-portal" \
  DUZOZA_E2E_SCREENSHOT="$scratch/screenshot" \
  DUZOZA_E2E_SCRATCH="$scratch" \
  DUZOZA_E2E_SUMMARY="$scratch/summary" \
  timeout --kill-after=10 "$limit" node tests/e2e/run.mjs "$binary" </dev/null &
runner=$!
groups+=("$runner")
wait "$runner"
status=$?

if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "e2e: the run exceeded ${limit}s and was stopped" >&2
fi
if [ ! -s "$scratch/summary" ]; then
  # The runner ended before it could count: report that as one failure.
  echo "e2e: the runner ended with status $status before reporting" >&2
  summary 0 1
  exit 1
fi
[ "$status" -eq 0 ] && exit 0
exit 1
