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

# The core and the support libraries again under the sanitizers: the task
# pool, the bridge and the report window hand work between threads. These
# builds leave out the window shell (no display needed) and its tests.
for sanitizers in address,undefined thread; do
  san_build="$build/sanitize-${sanitizers%%,*}"
  echo "test: unit tests under -fsanitize=$sanitizers"
  cmake -S "$root" -B "$san_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVANE_WERROR=ON -DQUORVANE_BUILD_GTK=OFF -DQUORVANE_SANITIZE="$sanitizers" >/dev/null
  cmake --build "$san_build" -j"$(nproc)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 TSAN_OPTIONS=halt_on_error=1 \
    ctest --test-dir "$san_build" --output-on-failure -j"$(nproc)" -LE 'e2e|devhost'
done

"$root/fuzz/run.sh" "$build/fuzz" "$fuzz_seconds"
echo "test: all tests passed"
