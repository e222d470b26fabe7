#!/usr/bin/env bash
# The privileged update through the real pkexec and polkitd: a bundle that
# `cmake --install` put into a folder only root may write to (one of its own,
# root_only_folder.sh, wherever the checkout lies), updated by an
# unprivileged user. In a mount namespace of its own, the test starts a
# private system bus and polkitd, installs the bundle's polkit action and a
# rule that grants exactly that action without a prompt (there is no
# authentication agent here). So the update goes through only if pkexec
# picked the action by the helper's path, handed the helper the shell's
# standard input, and the helper verified what it got.
#   pkexec_flow_test.sh <build folder> <work folder> <install_as_user> <build version> <build pubkey>
# Exit status 77: skipped (not root, no pkexec or polkitd, another update key).
set -euo pipefail
action=com.quorvane.tessarine.install-update

if [ "${1:-}" != --inside ]; then
  build=$1
  work=$2
  install_as_user=$3
  version=$4
  pubkey=$5
  src=$(cd "$(dirname "$0")/../.." && pwd)
  if [ "$(id -u)" != 0 ]; then echo "skipped: needs root"; exit 77; fi
  for program in pkexec dbus-daemon unshare setpriv minisign; do
    command -v "$program" >/dev/null || { echo "skipped: no $program"; exit 77; }
  done
  [ -x /usr/lib/polkit-1/polkitd ] || { echo "skipped: no polkitd"; exit 77; }
  key="$build/devkeys/minisign.key"
  if [ ! -f "$key" ] || [ "$(base64 -w 0 <"$build/devkeys/minisign.pub")" != "$pubkey" ]; then
    echo "skipped: the build trusts another update key than the development key $key"; exit 77
  fi

  rm -rf "$work"
  mkdir -p "$work"
  chmod 755 "$work"
  # The installed bundle (root's, in a folder only root may change) and a
  # newer release of it, published by the release tool.
  . "$src/tests/install/root_only_folder.sh"
  apps=$(root_only_folder pkexec-flow) || { echo "skipped: no folder only root may change"; exit 77; }
  trap 'rm -rf "$apps"' EXIT
  bundle="$apps/Tessarine"
  cmake --install "$build" --prefix "$bundle" >/dev/null
  cp -a "$bundle" "$work/release"
  echo "the newer release" >"$work/release/share/release-marker"
  newer="$(( ${version%%.*} + 1 )).0.0"
  "$src/tools/release/release.py" --bundle "$work/release" --version "$newer" --key "$key" \
    --base-url https://updates.quorvane.localhost/ --out "$work/feed" --development >/dev/null
  package=$(ls "$work"/feed/*.tar.gz)
  signature=$(python3 -c 'import json, sys; print(next(iter(json.load(open(sys.argv[1]))["platforms"].values()))["signature"])' \
              "$work/feed/latest.json")
  cp "$package" "$work/altered.tar.gz"
  printf 'x' | dd of="$work/altered.tar.gz" bs=1 seek=100 conv=notrunc status=none
  chmod -R a+rX "$work/feed" "$work/altered.tar.gz"
  # Not exec: the bundle's folder is removed when the test ends.
  unshare --mount --propagation private "$0" --inside "$work" "$install_as_user" "$bundle" "$package" "$signature"
  exit
fi

# Inside the mount namespace: nothing below is seen outside it.
work=$2
install_as_user=$3
bundle=$4
package=$5
signature=$6
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait || true; }
trap cleanup EXIT

mount -t tmpfs tmpfs /run/dbus
mkdir -p "$work/actions" "$work/rules"
cp /usr/share/polkit-1/actions/* "$work/actions/"
cp "$bundle/share/polkit-1/actions/$action.policy" "$work/actions/"
cat >"$work/rules/10-quorvane-test.rules" <<EOF
polkit.addRule(function (action, subject) {
    if (action.id == "$action") return polkit.Result.YES;
});
EOF
chown -R polkitd "$work/rules"
mount --bind "$work/actions" /usr/share/polkit-1/actions
mount --bind "$work/rules" /etc/polkit-1/rules.d
dbus-daemon --system --nofork --nopidfile >"$work/dbus.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.1; done
setpriv --reuid=polkitd --regid=polkitd --clear-groups /usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do pkaction --action-id "$action" >/dev/null 2>&1 && break; sleep 0.1; done

# polkitd reads the action: its message and the helper's installed path.
described=$(pkaction --action-id "$action" --verbose)
grep -q "message: *Authentication is required to install an update of Quorvane Tessarine" <<<"$described" \
  || { echo "polkitd does not show the action's message:"; echo "$described"; exit 1; }
grep -q "org.freedesktop.policykit.exec.path -> $bundle/bin/quorvane-install-bundle\$" <<<"$described" \
  || { echo "polkitd does not show the helper's path:"; echo "$described"; exit 1; }

snapshot() { (cd "$bundle" && find . -printf '%p %m %s\n' | sort && cat share/release-marker 2>/dev/null || true); }
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
before=$(snapshot)

# A package altered after the shell verified it: the helper refuses it.
out=$(as_nobody "$install_as_user" "$work/altered.tar.gz" "$bundle" "$signature" 2>&1) && { echo "altered: $out"; exit 1; }
grep -q "quorvane-install-bundle: refusing the update package: The signature verification failed" <<<"$out" \
  || { echo "altered: $out"; exit 1; }
grep -q "^Failed to move the new app into place$" <<<"$out" || { echo "altered: $out"; exit 1; }
[ "$(snapshot)" = "$before" ] || { echo "the refused package changed the bundle"; exit 1; }

# The release as published: installed by the helper as root.
out=$(as_nobody "$install_as_user" "$package" "$bundle" "$signature" 2>&1) || { echo "release: $out"; exit 1; }
[ "$out" = installed ] || { echo "release: $out"; exit 1; }
[ "$(cat "$bundle/share/release-marker")" = "the newer release" ] || { echo "the release is not in place"; exit 1; }
[ "$(stat -c %U "$bundle/bin/quorvane-shell")" = root ] || { echo "the new bundle is not root's"; exit 1; }
# Beside it only the previous bundle, root's and whole, kept until the next
# update in case the new version cannot start.
[ "$(ls -A "$(dirname "$bundle")" | tr '\n' ' ')" = ".Tessarine.previous Tessarine " ] \
  || { echo "left beside the bundle: $(ls -A "$(dirname "$bundle")")"; exit 1; }
[ "$(stat -c %U "$(dirname "$bundle")/.Tessarine.previous")" = root ] || { echo "the kept bundle is not root's"; exit 1; }
echo "pkexec flow ok"
