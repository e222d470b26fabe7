#!/usr/bin/env bash
# The bundle layout: `cmake --install` into any folder gives a self-contained
# bundle with the shell, its update helper, the icons, a desktop entry and
# the helper's polkit action, and the bundle still works after being moved
# elsewhere.
#   bundle_layout_test.sh <build folder> <work folder>
# As root the bundle goes into a folder of its own that only root may change
# (root_only_folder.sh), so that its helper goes on to check its input
# wherever the checkout lies; as another user into <work folder>.
set -euo pipefail
build=$1
work=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$work"
if [ "$(id -u)" = 0 ]; then
  . "$src/tests/install/root_only_folder.sh"
  work=$(root_only_folder bundle-layout)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
cmake --install "$build" --prefix "$work/first place/Tessarine" >/dev/null
bundle="$work/first place/Tessarine"
for item in bin/quorvane-shell bin/quorvane-install-bundle bin/quorvane-updater.so \
            share/applications/com.quorvane.tessarine.desktop \
            share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256,512x512,1024x1024}/apps/com.quorvane.tessarine.png \
            share/polkit-1/actions/com.quorvane.tessarine.install-update.policy; do
  [ -f "$bundle/$item" ] || { echo "missing $item"; exit 1; }
done
[ -x "$bundle/bin/quorvane-shell" ] && [ -x "$bundle/bin/quorvane-install-bundle" ] || { echo "not executable"; exit 1; }
desktop="$bundle/share/applications/com.quorvane.tessarine.desktop"
for line in Icon=com.quorvane.tessarine StartupWMClass=com.quorvane.tessarine StartupNotify=true Exec=quorvane-shell; do
  grep -qx "$line" "$desktop" || { echo "bad desktop entry: no $line"; exit 1; }
done
# The polkit action names the product and the update, and the helper by the
# path it was installed to, as pkexec matches it.
policy=share/polkit-1/actions/com.quorvane.tessarine.install-update.policy
python3 - "$bundle/$policy" "$bundle/bin/quorvane-install-bundle" <<'PY' || { echo "bad polkit action"; exit 1; }
import sys
import xml.etree.ElementTree as tree
action = tree.parse(sys.argv[1]).getroot().find("action")
assert action.get("id") == "com.quorvane.tessarine.install-update", action.get("id")
message = action.findtext("message")
assert "Quorvane Tessarine" in message and "update" in message, message
assert [d.text for d in action.find("defaults")] == ["auth_admin"] * 3
paths = [a.text for a in action.findall("annotate") if a.get("key") == "org.freedesktop.policykit.exec.path"]
assert paths == [sys.argv[2]], paths
PY
# A build that accepts the development certificate (a test build does) is
# no release: the release tool refuses the bundle and writes nothing.
shell=$(realpath "$bundle/bin/quorvane-shell")
if grep -qaF -e '-----BEGIN CERTIFICATE-----' "$shell"; then
  out=$("$src/tools/release/release.py" --bundle "$bundle" --version 99.0.0 --key "$shell" \
          --base-url https://tessarine.quorvane.localhost/ --out "$work/feed" 2>&1) && { echo "published: $out"; exit 1; }
  [ "$out" = "release: $shell accepts a development certificate (its build set QUORVANE_DEV_CERT, as scripts/configure.sh does), and a release must trust the system's certificates only: build the release without QUORVANE_DEV_CERT, or pass --development to publish it for the development host" ] \
    || { echo "unexpected refusal: $out"; exit 1; }
  [ ! -e "$work/feed" ] || { echo "the refused release wrote $work/feed"; exit 1; }
fi
# Relocatable: moved elsewhere, its helper still finds its own bundle (it
# refuses any other), and no file names the install folder.
mv "$bundle" "$work/Tessarine"
# It goes on to its checks of the folders above it: as root, in a folder
# only root may change, on to its input; as another user, whose bundle it
# is, no further.
out=$(true | "$work/Tessarine/bin/quorvane-install-bundle" "$work/Tessarine" 2>&1) && exit 1
if [ "$(id -u)" = 0 ]; then
  expected="quorvane-install-bundle: the input does not begin with the package's signature on a line of its own"
else
  expected="quorvane-install-bundle: refusing to replace $work/Tessarine: $work/Tessarine belongs to the user with id $(id -u), not to root, so a user other than root could change it"
fi
case "$out" in
  "$expected"*) ;;
  *) echo "unexpected: $out"; exit 1 ;;
esac
# Only the polkit action names the install folder: polkit wants the helper's
# absolute path (an action for a moved bundle is installed anew).
if grep -rl "first place" "$work/Tessarine" | grep -v "/$policy\$"; then
  echo "the bundle names its install folder"; exit 1
fi
rm -rf "$work"
echo "bundle layout ok"
