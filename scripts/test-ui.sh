#!/usr/bin/env bash
# The interface tier: type check, unit tests (Vitest, fake bridge, fake timers),
# then the browser tests on the built page (Debian's Chromium, fake shell,
# loopback server). $1 is the C++ build folder; the interface builds in ui/ and
# does not need it.
set -euo pipefail
cd "$(dirname "$0")/../ui"

if [ ! -d node_modules ] || ! cmp -s package-lock.json node_modules/.install-stamp 2>/dev/null; then
  npm ci --no-audit --no-fund
  cp package-lock.json node_modules/.install-stamp
fi

results=$(mktemp -d)
generated=$(mktemp --suffix=.cpp)
trap 'rm -rf "$results" "$generated"' EXIT

echo "== interface type check"
npx svelte-kit sync
npx svelte-check --tsconfig ./tsconfig.json --output machine --fail-on-warnings | tail -n 1

echo "== interface unit tests"
npx vitest run --reporter=default --reporter=json --outputFile.json="$results/unit.json"

echo "== interface build"
# Through the same locked step the C++ build uses, so the two never write ui/build at once.
cmake -DUI_DIR="$PWD" -DEMBED="$PWD/../tools/embed-ui.mjs" -DOUTPUT="$generated" \
  -DNPM="$(command -v npm)" -DNODE="$(command -v node)" -P ../src/ui_assets/build_ui.cmake

echo "== interface browser tests"
npx vitest run -c vitest.browser.config.ts --reporter=default --reporter=json --outputFile.json="$results/browser.json"

# One closing line in the plain form, for readers that do not know Vitest.
node -e '
  let passed = 0, failed = 0;
  for (const file of process.argv.slice(1)) {
    const report = require(file);
    passed += report.numPassedTests;
    failed += report.numFailedTests;
  }
  console.log(`${passed} passed, ${failed} failed`);
' "$results/unit.json" "$results/browser.json"
