#!/usr/bin/env bash
# Installs whatever this project needs and the machine lacks: Debian packages
# (through sudo when not root) and the interface's npm packages. A second run
# only checks, so it is fast: one dpkg query, one Node version and a
# comparison of file dates.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates clang-format
  clang-19 libclang-rt-19-dev
  libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libsecret-1-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libyaml-cpp-dev libarchive-dev zlib1g-dev
  libsodium-dev libbrotli-dev brotli libspdlog-dev minisign
  libtomlplusplus-dev python3-yaml libyaml-dev
  xvfb xauth webkit2gtk-driver chromium dbus dbus-x11 libglib2.0-bin gnome-keyring openssl
  fonts-noto-color-emoji xfwm4 xdotool x11-utils librsvg2-bin desktop-file-utils appstream
  # Chinese, Japanese and Korean in one family: without it those three languages
  # show empty boxes, and the layout test cannot measure their texts.
  fonts-noto-cjk
)

# One query for all of them: the packages dpkg knows print their state, the
# others only a complaint on stderr, so whatever is not "installed" is missing.
declare -A installed=()
while read -r name state; do
  if [ "$state" = installed ]; then
    installed[$name]=1
  fi
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  [ -n "${installed[$package]:-}" ] || missing+=("$package")
done
# npm comes from Debian; when Debian's Node is older than the interface
# toolchain needs, a supported Node comes from the npm registry below.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "setup: these Debian packages are missing and sudo is not installed; as root, run:" >&2
      echo "  apt-get install ${missing[*]}" >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The locked interface toolchain (Vite, SvelteKit) needs Node ^20.19 or
# >=22.12. An older Node first on PATH (Debian 12 ships 18) is passed over
# for one exact version from the npm registry, installed into .tools/node,
# which the Makefile and the build put first on PATH. The version is pinned
# so that every machine that needs it gets the same one.
pinned_node=22.23.3
node_supported() {
  local version major minor
  version=$("$1" --version 2>/dev/null) || return 1
  version=${version#v}
  major=${version%%.*}
  minor=${version#*.}
  minor=${minor%%.*}
  [[ $major =~ ^[0-9]+$ && $minor =~ ^[0-9]+$ ]] || return 1
  ((major == 20 && minor >= 19)) || ((major == 22 && minor >= 12)) || ((major > 22))
}
local_node=.tools/node/node_modules/.bin
if ! node_supported "$(command -v node || echo node)"; then
  if [ "$("$local_node/node" --version 2>/dev/null)" != "v$pinned_node" ]; then
    echo "setup: Node $(node --version 2>/dev/null || echo '(none)') is too old for the interface; installing Node $pinned_node into .tools/node"
    rm -rf .tools/node
    mkdir -p .tools/node
    npm install --prefix .tools/node --no-audit --no-fund --no-save "node@$pinned_node" >/dev/null
    if [ "$("$local_node/node" --version 2>/dev/null)" != "v$pinned_node" ]; then
      echo "setup: could not install Node $pinned_node into .tools/node; install Node 20.19 or later (or 22.12 or later) and run make again" >&2
      exit 1
    fi
  fi
  export PATH="$PWD/$local_node:$PATH"
fi

# npm ci when the installed tree is missing or older than the lock file: the
# same rule as the interface build (src/ui_assets/build_ui.cmake) uses.
if [ -f ui/package-lock.json ]; then
  installed=ui/node_modules/.package-lock.json
  if [ ! -f "$installed" ] || [ ui/package-lock.json -nt "$installed" ]; then
    echo "setup: npm ci in ui/"
    (cd ui && npm ci --no-audit --no-fund)
  fi
fi
