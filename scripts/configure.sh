#!/usr/bin/env bash
# Makes the development certificate and the development update-signing key
# pair, and configures a build for the local development host
# (tessarine.quorvane.localhost:8443), whose updater trusts that key.
#   configure.sh [build-dir] [--test]
# With --test the certificate is also accepted for the test-only hosts
# quorvane.localhost and elsewhere.localhost, whose pages the end-to-end tests
# show being refused, and page calls may ask their command to fail on purpose
# (QUORVANE_FORCED_FAILURES), and a new version has 30 seconds instead of 60
# to load its page after an update (QUORVANE_RESTART_TIME_LIMIT), so that the
# rollback tests wait less; a development build accepts the certificate for
# the app host only and has neither.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: scripts/configure.sh [build-dir] [--test]"
build=""
test_build=false
for argument in "$@"; do
  case "$argument" in
    --test) test_build=true ;;
    -*) echo "configure: unknown option $argument; $usage" >&2; exit 2 ;;
    *)
      if [ -n "$build" ]; then
        echo "configure: more than one build folder ($build, $argument); $usage" >&2
        exit 2
      fi
      build=$argument ;;
  esac
done
build=${build:-$root/build}
extra_hosts=""
forced_failures=OFF
restart_time_limit=60
if $test_build; then
  extra_hosts="quorvane.localhost;elsewhere.localhost"
  forced_failures=ON
  restart_time_limit=30
fi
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
  -DQUORVANE_DEV_CERT_EXTRA_HOSTS="$extra_hosts" \
  -DQUORVANE_FORCED_FAILURES=$forced_failures \
  -DQUORVANE_RESTART_TIME_LIMIT=$restart_time_limit
