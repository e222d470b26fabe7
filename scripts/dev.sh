#!/usr/bin/env bash
# Installs what is needed, builds, starts the local development host and opens
# the shell on its demo page. The host stops when the shell ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVANE_BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh"
"$root/scripts/configure.sh" "$build"
cmake --build "$build" -j"$(nproc)" --target quorvane-shell

"$root/devhost/start.sh" "$build/devhost" 8443 >/dev/null
trap '"$root/devhost/stop.sh" "$build/devhost"' EXIT
echo "dev: serving $root/devhost/site on https://tessarine.quorvane.localhost:8443/"
"$build/quorvane-shell"
