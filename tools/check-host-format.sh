#!/usr/bin/env bash
# Fails, naming the files, when host/ C++ drifts from .clang-format.
# Fix with: clang-format -i $(git ls-files 'host/*.cpp' 'host/*.hpp')
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

command -v clang-format >/dev/null || { echo "[format] clang-format is not installed" >&2; exit 2; }
mapfile -t files < <(find host -type f \( -name '*.cpp' -o -name '*.hpp' \) | sort)
[ ${#files[@]} -gt 0 ] || { echo "[format] no host sources found" >&2; exit 2; }

bad=()
for f in "${files[@]}"; do
  clang-format --style=file --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "[format] not clang-formatted (${#bad[@]}):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "[format] ${#files[@]} host files formatted"
