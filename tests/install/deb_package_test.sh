#!/usr/bin/env bash
# The Debian package as the build makes it (packaging/linux/make-deb.sh),
# checked as Debian checks packages: its contents and control file, the
# desktop entry (desktop-file-validate), the AppStream metainfo
# (appstreamcli validate) and lintian, which must report no error and no
# warning.
#   deb_package_test.sh <shell> <quorvane-updater.so> <quorvane-install-deb> <quorvane-set-package-kind> <version> <work folder>
# Exit status 77: skipped (the Debian tools are missing).
set -euo pipefail
shell=$1
updater=$2
helper=$3
set_kind=$4
version=$5
work=$6
src=$(cd "$(dirname "$0")/../.." && pwd)
for program in dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli lintian; do
  command -v "$program" >/dev/null || { echo "skipped: no $program (scripts/install-deps.sh installs it)"; exit 77; }
done
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
# A shell that accepts a development certificate is packaged for tests only.
if grep -qaF -e '-----BEGIN CERTIFICATE-----' "$shell"; then
  refused=$("$src/packaging/linux/make-deb.sh" --shell "$shell" --updater "$updater" --helper "$helper" \
              --set-kind "$set_kind" --version "$version" --out "$work/refused" 2>&1) && { echo "packaged: $refused"; exit 1; }
  [ "$refused" = "make-deb: $shell accepts a development certificate (its build set QUORVANE_DEV_CERT, as scripts/configure.sh does), and a package for users must trust the system's certificates only: build it without QUORVANE_DEV_CERT, or pass --development to package it for tests" ] \
    || { echo "unexpected refusal: $refused"; exit 1; }
  [ ! -e "$work/refused" ] || { echo "the refused package left $work/refused"; exit 1; }
  development=--development
else
  development=
fi
deb=$("$src/packaging/linux/make-deb.sh" --shell "$shell" --updater "$updater" --helper "$helper" --set-kind "$set_kind" \
        --version "$version" --out "$work" $development)
arch=$(dpkg --print-architecture)
[ "$deb" = "$work/quorvane-tessarine_${version/-/\~}_$arch.deb" ] || { echo "package named $deb"; exit 1; }

# What it installs, with the owners and modes dpkg will give them.
listing=$(dpkg-deb --contents "$deb" | awk '{print $1, $2, $6, $7, $8}')
expect() { grep -qxF -e "$1" <<<"$listing" || { echo "not in the package: $1"; echo "$listing"; exit 1; }; }
expect "-rwxr-xr-x root/root ./usr/lib/quorvane-tessarine/bin/quorvane-shell  "
expect "-rwxr-xr-x root/root ./usr/lib/quorvane-tessarine/bin/quorvane-install-deb  "
expect "-rw-r--r-- root/root ./usr/lib/quorvane-tessarine/bin/quorvane-updater.so  "
expect "lrwxrwxrwx root/root ./usr/bin/quorvane-tessarine -> ../lib/quorvane-tessarine/bin/quorvane-shell"
for item in usr/share/applications/com.quorvane.tessarine.desktop \
            usr/share/metainfo/com.quorvane.tessarine.metainfo.xml \
            usr/share/polkit-1/actions/com.quorvane.tessarine.install-package-update.policy \
            usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256,512x512}/apps/com.quorvane.tessarine.png \
            usr/share/man/man1/quorvane-tessarine.1.gz usr/share/doc/quorvane-tessarine/copyright; do
  expect "-rw-r--r-- root/root ./$item  "
done
if grep -q "quorvane-install-bundle" <<<"$listing"; then echo "the bundle's install helper is in the package"; exit 1; fi

# The control file: this version, and dependencies computed from the
# executables (the libraries the shell links), not listed by hand.
control=$(dpkg-deb --field "$deb")
grep -qx "Package: quorvane-tessarine" <<<"$control" || { echo "$control"; exit 1; }
grep -qx "Version: ${version/-/\~}" <<<"$control" || { echo "$control"; exit 1; }
depends=$(sed -n 's/^Depends: //p' <<<"$control")
for library in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libarchive13 libsodium23 pkexec; do
  grep -Eq "(^|, )$library( |,|$)" <<<"$depends" || { echo "no dependency on $library: $depends"; exit 1; }
done

# The packaged shell records its kind; the installed files validate.
dpkg-deb --extract "$deb" "$work/tree"
[ "$("$set_kind" --read "$work/tree/usr/lib/quorvane-tessarine/bin/quorvane-shell")" = DEB ] \
  || { echo "the packaged shell does not carry the package kind DEB"; exit 1; }
desktop-file-validate "$work/tree/usr/share/applications/com.quorvane.tessarine.desktop"
grep -qx "StartupWMClass=com.quorvane.tessarine" "$work/tree/usr/share/applications/com.quorvane.tessarine.desktop"
grep -qx "StartupNotify=true" "$work/tree/usr/share/applications/com.quorvane.tessarine.desktop"
appstreamcli validate --no-net --pedantic "$work/tree/usr/share/metainfo/com.quorvane.tessarine.metainfo.xml"
grep -q "<release version=\"$version\"" "$work/tree/usr/share/metainfo/com.quorvane.tessarine.metainfo.xml" \
  || { echo "the metainfo does not name the release $version"; exit 1; }

# lintian: no error and no warning (the package's overrides say why a tag
# does not apply; README lists them).
lintian --fail-on error,warning --tag-display-limit 0 "$deb"
echo "Debian package ok: $(basename "$deb")"
