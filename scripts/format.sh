#!/usr/bin/env bash
# Formats the tree with the project's two formatters: clang-format for C++ and
# Prettier (with its Svelte plugin) for the interface and the Node scripts.
# `scripts/format.sh --check` changes nothing and fails when a file is off.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=write
if [ "${1:-}" = "--check" ]; then mode=check; fi

fail() {
  echo "format: $1" >&2
  exit 1
}

# The files git would hold under the folders named: in a checkout, those it
# tracks and those it would add; in a tree without one (a release archive, a
# `git archive` copy), every file there but what the tree's .gitignore files
# leave out, read by git from the file system through an empty repository
# of its own.
command -v git >/dev/null 2>&1 || fail "git is needed to list the files to check (it applies .gitignore)"
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
  list() { git ls-files --cached --others --exclude-standard -- "$@"; }
else
  outside=$(mktemp -d "${TMPDIR:-/tmp}/duzoza-format-XXXXXX")
  trap 'rm -rf "$outside"' EXIT
  git init --quiet --bare "$outside" || fail "cannot make a repository to list the files with"
  list() { git --git-dir="$outside" --work-tree=. ls-files --others --exclude-standard -- "$@"; }
fi
files=$(list 'src' 'tests' 'bench' 'fuzz' 'ui' 'tools') || fail "cannot list the files to check"
mapfile -t cpp < <(grep -E '^(src|tests|bench|fuzz)/.*\.(cpp|hpp|h|cc)$' <<<"$files" || true)
mapfile -t web < <(grep -E '^(ui|tests/e2e|tools)/.*\.(ts|js|mjs|svelte|css|html|json)$' <<<"$files" |
  grep -v -E '(^|/)package-lock\.json$' || true)
# Nothing to check means the listing went wrong, not that all is well.
((${#cpp[@]})) || fail "found no C++ files under src, tests, bench and fuzz"
((${#web[@]})) || fail "found no interface files under ui, tests/e2e and tools"

# Prettier finds its Svelte plugin from ui/, so it runs there on paths made
# relative to it.
prettier() {
  local args=() file
  for file in "$@"; do
    case "$file" in
      --*) args+=("$file") ;;
      ui/*) args+=("${file#ui/}") ;;
      *) args+=("../$file") ;;
    esac
  done
  (cd ui && node_modules/.bin/prettier --config .prettierrc --ignore-path .prettierignore "${args[@]}")
}

status=0
if [ "$mode" = check ]; then
  if ((${#cpp[@]})) && ! clang-format --dry-run -Werror "${cpp[@]}"; then
    echo "format: C++ files differ from clang-format; run make format" >&2
    status=1
  fi
  if ((${#web[@]})) && ! prettier --check "${web[@]}" >/dev/null; then
    prettier --list-different "${web[@]}" >&2 || true
    echo "format: interface files differ from Prettier; run make format" >&2
    status=1
  fi
  exit $status
fi

if ((${#cpp[@]})); then clang-format -i "${cpp[@]}"; fi
if ((${#web[@]})); then prettier --write "${web[@]}" >/dev/null; fi
