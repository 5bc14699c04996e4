#!/usr/bin/env bash
# The C++ tests under ASan+UBSan, in their own build folder ($1, default
# build-asan), without the window (the shell's GTK objects are not built).
set -euo pipefail
cd "$(dirname "$0")/.."
asan=${1:-build-asan}
jobs=${JOBS:-$(nproc)}

scripts/configure.sh "$asan" -DCMAKE_BUILD_TYPE=Debug -DDUZOZA_SANITIZE=ON -DDUZOZA_BUILD_SHELL=OFF
cmake --build "$asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$asan" --output-on-failure -j "$jobs"
