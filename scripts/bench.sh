#!/usr/bin/env bash
# Runs every benchmark of Brevano against a built tree and prints their
# figures. Benchmarks judge nothing; the script fails only when one of them
# cannot run, and then still runs the others.
#   BUILD_DIR   build folder with brevano and tests/ (default: build; build
#               it first with scripts/build.sh)
# The desktop benchmarks start their own private session (Xvfb, openbox,
# D-Bus, keyring), as the end-to-end tests do.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${BUILD_DIR:-$root/build}" 2>/dev/null && pwd) || {
  echo "bench.sh: no build folder ${BUILD_DIR:-$root/build} (run scripts/build.sh, or set BUILD_DIR)" >&2
  exit 2
}
export BREVANO_BIN=$build_dir/brevano
for program in "$BREVANO_BIN" "$build_dir/tests/llm_bench" "$build_dir/tests/sql_bench" "$build_dir/tests/bare_webkit"; do
  [[ -x $program ]] || { echo "bench.sh: $program is missing; build the whole tree first" >&2; exit 2; }
done

failed=()
bench() {
  local name=$1
  shift
  echo
  echo "== $name"
  "$@" || failed+=("$name")
}

bench "start-up" python3 "$root/tests/e2e/bench_startup.py" --runs 9
bench "capture" python3 "$root/tests/bench/capture_bench.py" 20
bench "streaming" "$build_dir/tests/llm_bench" 500 2 10000 5
bench "database" "$build_dir/tests/sql_bench" 100000 3
bench "the road of one request" python3 "$root/tests/e2e/bench_road.py" --runs 20 --memory-runs 50

if ((${#failed[@]})); then
  echo
  echo "bench.sh: these benchmarks did not run to their end: ${failed[*]}" >&2
  exit 1
fi
