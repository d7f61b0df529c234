#!/usr/bin/env bash
# Installs what is missing (Debian packages, npm packages from the lock file)
# and builds the host with the embedded page. Quick when all is in place.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

BUILD_PACKAGES=(g++ cmake make pkg-config libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev
  libbrotli-dev nlohmann-json3-dev libgtest-dev libsecret-1-dev libcurl4-openssl-dev)
RUN_PACKAGES=(fonts-noto-cjk fonts-noto-color-emoji)
TEST_PACKAGES=(xvfb xauth openbox x11-utils dbus webkit2gtk-driver chromium clang-format xclip gnome-keyring
  libsecret-tools openssl libjpeg-turbo-progs)

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
    echo "[setup] need root to run: $*" >&2; return 1; fi
}

ensure_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "[setup] installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

ensure_npm() {
  local want have=""
  want="$(sha256sum package-lock.json | cut -d' ' -f1)"
  [ -f node_modules/.lock-sha256 ] && have="$(cat node_modules/.lock-sha256)"
  if [ "$want" != "$have" ] || [ ! -d node_modules/esbuild ]; then
    echo "[setup] npm ci"
    npm ci --no-audit --no-fund --loglevel=error
    echo "$want" > node_modules/.lock-sha256
  fi
}

build() {
  [ -f build/host/CMakeCache.txt ] || cmake -S . -B build/host -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/host -j"$(nproc)" 2>&1 | grep -Ev '^\[ *[0-9]+%\]|^-- |^Building|^Consolidate' || true
  test -x build/host/miravel
}

case "${1:-build}" in
  run) ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"; ensure_npm; build ;;
  test) ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"; ensure_npm; build ;;
  build) build ;;
  *) echo "usage: setup.sh run|test|build" >&2; exit 2 ;;
esac
