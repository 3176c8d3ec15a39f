#!/usr/bin/env bash
# Builds Brevano and runs every test: page tests, native unit tests, and the
# integration and end-to-end tests inside a private desktop session (Xvfb,
# openbox, D-Bus, an unlocked keyring) that the test harness starts itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
DEPS=test "$root/scripts/build.sh"

echo "== page tests"
(cd "$root/web" && npm run --silent typecheck && npm test --silent)
(cd "$root/web" && npm run --silent test:browser)

echo "== native unit tests"
ctest --test-dir "$build_dir" -L unit --output-on-failure -j"$(nproc)"

echo "== integration and end-to-end tests"
python3 "$root/tests/e2e/session.py" -- \
  ctest --test-dir "$build_dir" -L 'integration|e2e' --output-on-failure
