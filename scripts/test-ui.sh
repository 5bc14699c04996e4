#!/usr/bin/env bash
# The interface tier: the page build, type check, unit tests (Vitest, fake bridge,
# fake timers), then the browser tests on the built page (Debian's Chromium, fake
# shell, loopback server). $1 is the C++ build folder: the interface builds in ui/
# without it, and the unit tests that hold the page's lists to the back end run its
# headless runner (tests/tools/invoke; ui/tests/fixtures/back-end.ts).
#
# Made for unattended runs (CI, root, no terminal): nothing reads standard input,
# every stage has a time limit, a failing stage does not hide the others, and the
# last line always reads "N passed, M failed".
set -uo pipefail
if [ -n "${1:-}" ]; then
  DUZOZA_INVOKE="$(realpath -m "$1")/tests/tools/invoke"
  export DUZOZA_INVOKE
fi
cd "$(dirname "$0")/../ui"
exec </dev/null

# Generous bounds: a cold build with `npm ci` takes a few minutes, the tests far less.
build_limit=${DUZOZA_UI_BUILD_TIMEOUT:-1200}
test_limit=${DUZOZA_UI_TEST_TIMEOUT:-900}
bin="$PWD/node_modules/.bin"

results=$(mktemp -d)
generated=$(mktemp --suffix=.cpp)
trap 'rm -rf "$results" "$generated"' EXIT

passed=0
failed=0
broken=()

# A stage that is not a test run (build, type check) counts as one test.
stage_failed() {
  broken+=("$1")
  failed=$((failed + 1))
}

# Adds the counts of a Vitest JSON report; a run that wrote none counts as one failure.
count_report() {
  local label=$1 report=$2 counts
  if counts=$(node -e '
      const report = require(process.argv[1]);
      console.log(`${report.numPassedTests} ${report.numFailedTests + (report.success || report.numFailedTests ? 0 : 1)}`);
    ' "$report" 2>/dev/null); then
    read -r p f <<<"$counts"
    passed=$((passed + p))
    failed=$((failed + f))
    [ "$f" -eq 0 ] || broken+=("$label")
  else
    stage_failed "$label (no report)"
  fi
}

echo "== interface build"
# Through the same locked step the C++ build uses, so the two never write ui/build
# (or reinstall ui/node_modules) at once; it also installs the locked packages when
# they are missing.
built=1
if ! timeout --kill-after=30 "$build_limit" cmake -DUI_DIR="$PWD" -DEMBED="$PWD/../tools/embed-ui.mjs" \
    -DOUTPUT="$generated" -DNPM="$(command -v npm)" -DNODE="$(command -v node)" -P ../src/ui_assets/build_ui.cmake; then
  built=0
  stage_failed "interface build"
fi

if [ -x "$bin/vitest" ]; then
  echo "== interface type check"
  check_log="$results/check.log"
  if timeout --kill-after=30 "$test_limit" "$bin/svelte-kit" sync >"$check_log" 2>&1 &&
     timeout --kill-after=30 "$test_limit" "$bin/svelte-check" --tsconfig ./tsconfig.json --output machine --fail-on-warnings \
       >>"$check_log" 2>&1; then
    tail -n 1 "$check_log"
  else
    cat "$check_log"
    stage_failed "type check"
  fi

  echo "== interface unit tests"
  timeout --kill-after=30 "$test_limit" "$bin/vitest" run --reporter=default --reporter=json \
    --outputFile.json="$results/unit.json"
  count_report "unit tests" "$results/unit.json"
else
  echo "interface: $bin/vitest is missing; the packages are not installed" >&2
  stage_failed "type check"
  stage_failed "unit tests"
fi

echo "== interface browser tests"
if [ "$built" -ne 1 ]; then
  echo "interface: not run, the page did not build" >&2
  stage_failed "browser tests"
elif [ ! -x /usr/bin/chromium ]; then
  echo "interface: /usr/bin/chromium is missing (scripts/setup.sh installs Debian's chromium)" >&2
  stage_failed "browser tests"
else
  timeout --kill-after=30 "$test_limit" "$bin/vitest" run -c vitest.browser.config.ts --reporter=default --reporter=json \
    --outputFile.json="$results/browser.json"
  count_report "browser tests" "$results/browser.json"
fi

if [ "${#broken[@]}" -gt 0 ]; then
  printf 'interface: failed: %s\n' "$(IFS=,; echo "${broken[*]}" | sed 's/,/, /g')" >&2
fi
# One closing line in the plain form, for readers that do not know Vitest.
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
