#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: unit and conformance
# tests, the end-to-end tests of the real shell under Xvfb against the local
# development host, and a bounded fuzzing run of the URL and URL pattern parsers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVANE_BUILD_DIR:-$root/build}
fuzz_seconds=${QUORVANE_FUZZ_SECONDS:-60}

"$root/scripts/install-deps.sh"
"$root/scripts/configure.sh" "$build" --test
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

"$root/fuzz/run.sh" "$build/fuzz" "$fuzz_seconds"
echo "test: all tests passed"
