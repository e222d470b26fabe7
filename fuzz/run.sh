#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time from its seed corpus:
# the URL and URL pattern parsers for the given seconds each, the smaller
# readers of outside input (base64, minisign files, RFC 3339, the release
# manifest, the access check) and the regex engine against its former
# std::regex path for half of that each.
# Usage: fuzz/run.sh <build-dir> [seconds-per-parser]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: fuzz/run.sh <build-dir> [seconds]}
seconds=${2:-60}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$build" -j"$(nproc)"

# target, seed folder, seconds
for row in "url_parse_fuzz url $seconds" "urlpattern_fuzz urlpattern $seconds" \
           "base64_fuzz base64 $((seconds / 2))" "minisign_fuzz minisign $((seconds / 2))" \
           "rfc3339_fuzz rfc3339 $((seconds / 2))" "manifest_fuzz manifest $((seconds / 2))" \
           "access_check_fuzz access $((seconds / 2))" \
           "urlpattern_regex_fuzz urlpattern_regex $((seconds / 2))"; do
  read -r target name target_seconds <<<"$row"
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  echo "fuzz: $target for ${target_seconds}s"
  # A fresh working corpus each run, seeded from the committed seeds.
  "$build/$target" -max_total_time="$target_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/$target-" "$corpus" "$here/$name/corpus" 2>&1 | tail -n 12
done
