#!/usr/bin/env bash
# scripts/format.sh --check in a tree that is no git checkout, as a release
# archive or a `git archive` copy is: it must still check the files, those
# .gitignore leaves out excepted, and fail when it finds none.
#   format_check_test.sh SOURCE-DIR
# Exits 77 (skipped) when the formatters are not installed.
set -uo pipefail
source_dir=$1
[ -x "$source_dir/ui/node_modules/.bin/prettier" ] || { echo "prettier is not installed in ui/"; exit 77; }
command -v clang-format >/dev/null 2>&1 || { echo "clang-format is not installed"; exit 77; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/duzoza-format-test-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Nothing of the user's: git and Node read their settings from HOME.
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME"
tree=$scratch/tree
mkdir -p "$tree/scripts" "$tree/src" "$tree/ui/src"
cp "$source_dir/scripts/format.sh" "$tree/scripts/"
cp "$source_dir/.clang-format" "$source_dir/.gitignore" "$tree/"
cp "$source_dir/ui/.prettierrc" "$source_dir/ui/.prettierignore" "$tree/ui/"
ln -s "$source_dir/ui/node_modules" "$tree/ui/node_modules"
printf 'int answer()\n{\n    return 42;\n}\n' >"$tree/src/good.cpp"
printf "export const answer = 42;\n" >"$tree/ui/src/good.ts"

failures=0
# check NAME EXPECTED-STATUS [TEXT-THE-OUTPUT-MUST-HOLD]
check() {
  local output status
  output=$(cd "$tree" && scripts/format.sh --check 2>&1)
  status=$?
  if [ "$status" -ne "$2" ] || { [ -n "${3:-}" ] && ! grep -qF -- "$3" <<<"$output"; }; then
    echo "FAIL $1: status $status (wanted $2)${3:+, wanted the output to hold \"$3\"}"
    echo "$output" | sed 's/^/     /'
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

check "a formatted tree passes" 0
printf 'int  off ( ) { return 1 ; }\n' >"$tree/src/off.cpp"
check "a C++ file off the format fails the check" 1 "src/off.cpp"
rm "$tree/src/off.cpp"
printf 'export const off = {a:1,b:2}\n' >"$tree/ui/src/off.ts"
check "an interface file off the format fails the check" 1 "src/off.ts"
rm "$tree/ui/src/off.ts"
mkdir -p "$tree/build/src" "$tree/ui/build"
printf 'int  off ( ) { return 1 ; }\n' >"$tree/build/src/off.cpp"
printf 'export const off = {a:1,b:2}\n' >"$tree/ui/build/off.ts"
check "what .gitignore leaves out is not checked" 0
rm "$tree/src/good.cpp"
check "a tree without C++ files fails saying so" 1 "found no C++ files"

[ "$failures" -eq 0 ]
