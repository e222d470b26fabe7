#!/usr/bin/env bash
# Makes the development certificate and configures the build for the local
# development host (tessarine.quorvane.localhost:8443). Usage: configure.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
mkdir -p "$build"
"$root/devhost/make-cert.sh" "$build/devhost" >/dev/null
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVANE_MAKER_DOMAIN=quorvane.localhost:8443 \
  -DQUORVANE_APP_HOST=tessarine.quorvane.localhost:8443 \
  -DQUORVANE_DEV_CERT="$build/devhost/cert.pem"
