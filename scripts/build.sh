#!/usr/bin/env bash
# Builds Brevano (pages and native program) into build/.
#   BUILD_DIR   build folder (default: build)
#   DEPS        which packages to make sure of first (build|run|test; default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}

"$root/scripts/deps.sh" "${DEPS:-build}"

# Page dependencies come from the committed lockfile only.
if [[ ! -f "$root/web/node_modules/.package-lock.json" || "$root/web/package-lock.json" -nt "$root/web/node_modules/.package-lock.json" ]]; then
  (cd "$root/web" && npm ci --no-audit --no-fund)
fi

cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
