#!/usr/bin/env bash
# Formats the tree with the project's two formatters: clang-format for C++ and
# Prettier (with its Svelte plugin) for the interface and the Node scripts.
# `scripts/format.sh --check` changes nothing and fails when a file is off.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=write
if [ "${1:-}" = "--check" ]; then mode=check; fi

mapfile -t cpp < <(git ls-files --cached --others --exclude-standard -- 'src' 'tests' 'bench' 'fuzz' |
  grep -E '\.(cpp|hpp|h|cc)$' || true)
mapfile -t web < <(git ls-files --cached --others --exclude-standard -- 'ui' 'tests/e2e' 'tools' |
  grep -E '\.(ts|js|mjs|svelte|css|html|json)$' | grep -v -E '(^|/)package-lock\.json$' || true)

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
