#!/usr/bin/env bash
# The bundle layout: `cmake --install` into any folder gives a self-contained
# bundle with the shell, its update helper, the icons and a desktop entry,
# and the bundle still works after being moved elsewhere.
#   bundle_layout_test.sh <build folder> <work folder>
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/first place/Tessarine" >/dev/null
bundle="$work/first place/Tessarine"
for item in bin/quorvane-shell bin/quorvane-install-bundle \
            share/applications/quorvane-tessarine.desktop \
            share/icons/hicolor/512x512/apps/quorvane-tessarine.png \
            share/icons/hicolor/1024x1024/apps/quorvane-tessarine.png; do
  [ -f "$bundle/$item" ] || { echo "missing $item"; exit 1; }
done
[ -x "$bundle/bin/quorvane-shell" ] && [ -x "$bundle/bin/quorvane-install-bundle" ] || { echo "not executable"; exit 1; }
grep -qx "Icon=quorvane-tessarine" "$bundle/share/applications/quorvane-tessarine.desktop" || { echo "bad desktop entry"; exit 1; }
# Relocatable: moved elsewhere, its helper still finds its own bundle (it
# refuses any other), and no file names the install folder.
mv "$bundle" "$work/Tessarine"
out=$("$work/Tessarine/bin/quorvane-install-bundle" /nonexistent/package.tar.gz "$work/Tessarine" 2>&1) && exit 1
case "$out" in *"cannot open the package /nonexistent/package.tar.gz"*) ;; *) echo "unexpected: $out"; exit 1 ;; esac
if grep -rl "first place" "$work/Tessarine" >/dev/null; then echo "the bundle names its install folder"; exit 1; fi
rm -rf "$work"
echo "bundle layout ok"
