#!/usr/bin/env bash
# Runs every benchmark in bench/; each prints its ratio against a baseline
# measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
found=0
for bench in "$build"/bench/bench_*; do
  [ -x "$bench" ] || continue
  found=1
  echo "== $(basename "$bench")"
  "$bench"
done
[ "$found" = 1 ] || echo "no benchmarks built yet"
echo "== agents_list (page)" && node bench/agents_list.mjs
echo "== agents_search (window)" && node bench/agents_search.mjs "$build"
