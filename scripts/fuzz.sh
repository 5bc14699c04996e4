#!/usr/bin/env bash
# The libFuzzer targets of fuzz/, built with Debian's clang under ASan and
# UBSan in a build tree of their own.
#   scripts/fuzz.sh [--smoke] [build-dir]
# Every run first replays each target's regressions (fuzz/regressions/NAME:
# inputs that once made it fail). Then, with --smoke (make test), each target
# runs a fixed number of new inputs from its seeds, reproducibly; without it
# (make fuzz), each runs for DUZOZA_FUZZ_SECONDS seconds (default 120),
# keeping what it learnt in <build-dir>/corpus and any failing input in
# <build-dir>/crashes. The last line is "fuzz: N passed, M failed".
set -uo pipefail
cd "$(dirname "$0")/.."
mode=full
if [ "${1:-}" = "--smoke" ]; then
  mode=smoke
  shift
fi
build=${1:-build-fuzz}
seconds=${DUZOZA_FUZZ_SECONDS:-120}
smoke_runs=${DUZOZA_FUZZ_SMOKE_RUNS:-3000}
targets=(json_reader frontmatter render tar_reader settings_reader public_address)

# Debian 12's default clang (14) cannot compile std::expected against
# libstdc++ 12; clang 19 of the same release can.
cxx=$(command -v clang++-19 || true)
cc=$(command -v clang-19 || true)
if [ -z "$cxx" ] || [ -z "$cc" ]; then
  echo "fuzz: clang-19 is missing (scripts/setup.sh installs it)" >&2
  echo "fuzz: 0 passed, 1 failed"
  exit 1
fi

mkdir -p "$build"
if ! cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUZOZA_FUZZ=ON -DDUZOZA_BUILD_SHELL=OFF -DDUZOZA_BUILD_TESTS=OFF \
  >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  echo "fuzz: 0 passed, 1 failed"
  exit 1
fi
if ! cmake --build "$build" --target fuzz_targets -j "$(nproc)"; then
  echo "fuzz: 0 passed, 1 failed"
  exit 1
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/duzoza-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

passed=0
failed=0
for target in "${targets[@]}"; do
  program="$build/fuzz/fuzz_$target"
  log="$scratch/$target.log"
  ok=1
  regressions="fuzz/regressions/$target"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    if ! "$program" "$regressions"/* >"$log" 2>&1; then
      ok=0
      echo "fuzz: $target fails on a regression input:" >&2
      tail -n 30 "$log" >&2
    fi
  fi
  if [ "$ok" = 1 ]; then
    crashes="$build/crashes/$target"
    mkdir -p "$crashes"
    if [ "$mode" = smoke ]; then
      corpus="$scratch/corpus-$target"
      runs=$smoke_runs
      # Each tar input is unpacked into a real folder: a few hundred do.
      [ "$target" = tar_reader ] && runs=$((smoke_runs / 10))
      limits=(-runs="$runs" -seed=1)
    else
      corpus="$build/corpus/$target"
      limits=(-max_total_time="$seconds")
    fi
    mkdir -p "$corpus"
    if ! "$program" "${limits[@]}" -artifact_prefix="$crashes/" "$corpus" "fuzz/seeds/$target" >"$log" 2>&1; then
      ok=0
      echo "fuzz: $target failed; the input is in $crashes:" >&2
      tail -n 30 "$log" >&2
    fi
  fi
  executions=$(grep -o 'Done [0-9]* runs' "$log" | grep -o '[0-9]*' | tail -n 1)
  if [ "$ok" = 1 ]; then
    passed=$((passed + 1))
    echo "fuzz: $target ${executions:-0} executions, no fault"
  else
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
