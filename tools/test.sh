#!/usr/bin/env bash
# Installs, builds and runs every suite (typecheck, import layers, linters and
# formatting, GoogleTest, then the page suites: unit, web build in Chromium, desktop build in WebKitGTK); the last
# line sums them all.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
if ! bash tools/setup.sh test; then
  echo "setup or build failed"
  echo "0 passed, 1 failed"
  exit 1
fi
OUT=build/test-results
mkdir -p "$OUT"
rm -f "$OUT"/*.json

passed=0
failed=0

check() {
  local name="$1"
  shift
  echo "== $name"
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}

check typecheck npx tsc --noEmit -p tsconfig.json
check "layers and import cycles" npx depcruise page --config .dependency-cruiser.cjs --output-type err
check eslint npx eslint . --max-warnings 0
check "formatting (page)" npx prettier --check --log-level warn .
check "formatting (host)" bash tools/check-host-format.sh

echo "== host core (GoogleTest)"
ctest_out="$(cd build/host && ctest --output-on-failure 2>&1)"
echo "$ctest_out" | tail -n 25
line="$(echo "$ctest_out" | grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' | tail -1)"
if [ -n "$line" ]; then
  total="$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')"
  bad="$(echo "$line" | sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/')"
  passed=$((passed + total - bad)); failed=$((failed + bad))
else
  failed=$((failed + 1))
fi

# One project at a time: the browser suites are timing-sensitive on two cores.
for project in unit web desktop; do
  echo "== page: $project"
  report="$OUT/vitest-$project.json"
  npx vitest run --project "$project" --reporter=default --reporter=json --outputFile="$report"
  if [ -f "$report" ]; then
    read -r vp vf < <(node -e 'const r=require(process.argv[1]);console.log(r.numPassedTests, r.numFailedTests + (r.success||r.numFailedTests? 0 : 1))' "$ROOT/$report")
    passed=$((passed + vp)); failed=$((failed + vf))
  else
    failed=$((failed + 1))
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
