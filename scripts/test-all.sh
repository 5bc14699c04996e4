#!/usr/bin/env bash
# Every test tier, in order: C++ tests, the same tests under ASan+UBSan,
# then the interface and end-to-end tiers when they exist.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
asan=${2:-build-asan}
jobs=$(nproc)

echo "== format check"
scripts/format.sh --check

echo "== C++ tests"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

echo "== C++ tests under ASan+UBSan"
JOBS=$jobs scripts/test-asan.sh "$asan"

echo "== fuzz targets, a short smoke under ASan+UBSan"
scripts/fuzz.sh --smoke

for tier in scripts/test-ui.sh scripts/test-e2e.sh; do
  if [ -x "$tier" ]; then
    echo "== $tier"
    "$tier" "$build"
  fi
done
