#!/usr/bin/env bash
# The development host serves what the release tool publishes: latest.json and
# the package under /desktop/tessarine/, byte for byte. Uses port 8443: run it
# inside its own network namespace (see the README).
#   devhost_feed_test.sh <source-dir> <work-dir>
set -euo pipefail
src=$1
work=$2
rm -rf -- "$work"
mkdir -p -- "$work/bundle/bin"
echo "program 1.1.0" >"$work/bundle/bin/quorvane-shell"

"$src/tools/release/make-dev-key.sh" "$work/keys" >/dev/null
base=https://tessarine.quorvane.localhost:8443/desktop/tessarine/
"$src/tools/release/release.py" --bundle "$work/bundle" --version 1.1.0 --key "$work/keys/minisign.key" \
  --base-url "$base" --out "$work/state/feed" --notes "local release" >/dev/null

"$src/devhost/start.sh" "$work/state" 8443 >/dev/null
trap '"$src/devhost/stop.sh" "$work/state" >/dev/null 2>&1 || true' EXIT

fetch() { curl -sSf --cacert "$work/state/cert.pem" -o "$2" "$1"; }
fetch "${base}latest.json" "$work/latest.json"
cmp "$work/latest.json" "$work/state/feed/latest.json"
url=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["platforms"]["linux-x86_64"]["url"])' "$work/latest.json")
fetch "$url" "$work/package.tar.gz"
cmp "$work/package.tar.gz" "$work/state/feed/$(basename "$url")"
tar -tzf "$work/package.tar.gz" | grep -qx "bundle/bin/quorvane-shell"
status=$(curl -s -o /dev/null -w '%{http_code}' --cacert "$work/state/cert.pem" "${base}missing.json")
[[ "$status" == 404 ]] || { echo "a missing feed file answered $status" >&2; exit 1; }
echo "devhost feed: latest.json and $(basename "$url") served"
