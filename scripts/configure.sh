#!/usr/bin/env bash
# Configures a build folder with CMake and Ninja:
#   scripts/configure.sh BUILD [CMAKE-ARGUMENTS...]
#
# A folder already configured with the same arguments is left to Ninja, which
# runs CMake again by itself when a CMakeLists.txt changes. A cache written
# for another checkout or another build folder (the checkout was moved or
# copied) is dropped first, so CMake configures afresh instead of refusing
# with "The current CMakeCache.txt directory ... is different".
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/configure.sh BUILD [CMAKE-ARGUMENTS...]}
shift
arguments=(-G Ninja "$@")
cache=$build/CMakeCache.txt
stamp=$build/.configure-arguments

# The cached folder's physical path, or nothing when it no longer exists.
cached_dir() {
  local value
  value=$(sed -n "s/^$1:INTERNAL=//p" "$cache")
  [ -n "$value" ] && [ -d "$value" ] && (cd "$value" && pwd -P)
}

if [ -f "$cache" ]; then
  here_source=$(pwd -P)
  here_build=$(cd "$build" && pwd -P)
  if [ "$(cached_dir CMAKE_HOME_DIRECTORY || true)" != "$here_source" ] ||
    [ "$(cached_dir CMAKE_CACHEFILE_DIR || true)" != "$here_build" ]; then
    echo "configure: $build was configured for another folder; configuring it again"
    rm -rf "$cache" "$build/CMakeFiles" "$stamp"
  fi
fi

wanted=$(printf '%s\n' "${arguments[@]}")
if [ -f "$cache" ] && [ -f "$build/build.ninja" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
  exit 0
fi
rm -f "$stamp"
cmake -S . -B "$build" "${arguments[@]}" >/dev/null
printf '%s\n' "$wanted" >"$stamp"
