#!/usr/bin/env bash
# Installs, builds and starts Miravel: the desktop window when there is a
# display, otherwise the web build for a browser.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/tools/setup.sh" run
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$ROOT/build/host/miravel" "$@"
fi
echo "[run] no display found: starting the web build; open http://127.0.0.1:30092/ in a browser"
exec "$ROOT/build/host/miravel" --serve "$@"
