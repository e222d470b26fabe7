#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: unit and conformance
# tests, the end-to-end tests of the real shell under Xvfb against the local
# development host, and a bounded fuzzing run of the readers of outside input.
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
# AddressSanitizer and UndefinedBehaviorSanitizer run in the second
# toolchain's build: clang 16 with libc++, the C++ library of macOS, and
# GoogleTest built from source against it; it keeps the core buildable on a
# Mac. ThreadSanitizer runs in a g++ build.
libcxx=(-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_FLAGS=-stdlib=libc++
        -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ -DQUORVANE_GTEST_SOURCE=/usr/src/googletest)
for sanitizers in address,undefined thread; do
  san_build="$build/sanitize-${sanitizers%%,*}"
  toolchain=()
  if [ "$sanitizers" = address,undefined ]; then
    san_build="$build/libcxx-sanitize-address"
    toolchain=("${libcxx[@]}")
    echo "test: unit tests built with clang 16 and libc++ under -fsanitize=$sanitizers"
  else
    echo "test: unit tests under -fsanitize=$sanitizers"
  fi
  cmake -S "$root" -B "$san_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${toolchain[@]}" \
    -DQUORVANE_WERROR=ON -DQUORVANE_BUILD_GTK=OFF -DQUORVANE_SANITIZE="$sanitizers" >/dev/null
  cmake --build "$san_build" -j"$(nproc)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 TSAN_OPTIONS=halt_on_error=1 \
    ctest --test-dir "$san_build" --output-on-failure -j"$(nproc)" -LE 'e2e|devhost'
done

"$root/fuzz/run.sh" "$build/fuzz" "$fuzz_seconds"
echo "test: all tests passed"
