#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time from its seed corpus.
# Usage: fuzz/run.sh <build-dir> [seconds-per-target]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: fuzz/run.sh <build-dir> [seconds]}
seconds=${2:-60}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j"$(nproc)"

for target in url_parse_fuzz urlpattern_fuzz; do
  [ -x "$build/$target" ] || continue
  name=${target%_fuzz}
  name=${name%_parse}
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  echo "fuzz: $target for ${seconds}s"
  # A fresh working corpus each run, seeded from the committed seeds.
  "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/$target-" "$corpus" "$here/$name/corpus" 2>&1 | tail -n 12
done
