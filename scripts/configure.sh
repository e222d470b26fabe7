#!/usr/bin/env bash
# Makes the development certificate and the development update-signing key
# pair, and configures a build for the local development host
# (tessarine.quorvane.localhost:8443), whose updater trusts that key.
#   configure.sh [build-dir] [--test]
# With --test the certificate is also accepted for the test-only hosts
# quorvane.localhost and elsewhere.localhost, whose pages the end-to-end tests
# show being refused; a development build accepts it for the app host only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
extra_hosts=""
[ "${2:-}" = "--test" ] && extra_hosts="quorvane.localhost;elsewhere.localhost"
mkdir -p "$build"
"$root/devhost/make-cert.sh" "$build/devhost" >/dev/null
# Sign local releases with: tools/release/release.py --key "$build/devkeys/minisign.key" ...
pubkey=$("$root/tools/release/make-dev-key.sh" "$build/devkeys")
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVANE_WERROR=ON \
  -DQUORVANE_MAKER_DOMAIN=quorvane.localhost:8443 \
  -DQUORVANE_APP_HOST=tessarine.quorvane.localhost:8443 \
  -DQUORVANE_DEV_CERT="$build/devhost/cert.pem" \
  -DQUORVANE_UPDATER_PUBKEY="$pubkey" \
  -DQUORVANE_DEV_CERT_EXTRA_HOSTS="$extra_hosts"
