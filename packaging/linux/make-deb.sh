#!/usr/bin/env bash
# Makes the Debian package of the shell from executables a build has already
# made: nothing is compiled again. The package is staged as a tree and built
# with dpkg-deb, its dependencies computed from the executables by
# dpkg-shlibdeps, and the shell it holds records the package kind DEB
# (quorvane-set-package-kind), so that it asks the update feed for Debian
# packages and installs them through the package manager.
#
#   make-deb.sh --shell <quorvane-shell> --updater <quorvane-updater.so>
#               --helper <quorvane-install-deb> --set-kind <quorvane-set-package-kind> --version <version>
#               --out <folder> [--date YYYY-MM-DD] [--development]
#
# A package for users trusts the system's certificates only: executables
# that accept a development certificate (a build with QUORVANE_DEV_CERT, as
# scripts/configure.sh makes) are refused, unless --development says the
# package is for tests and the development host.
#
# Prints the path of the package it wrote:
# <out>/quorvane-tessarine_<Debian version>_<architecture>.deb, where the
# Debian version is the version with a pre-release's "-" made "~" (so that
# 1.1.0~beta.1 sorts before 1.1.0).
#
# The package installs:
#   /usr/lib/quorvane-tessarine/bin/quorvane-shell        the shell
#   /usr/lib/quorvane-tessarine/bin/quorvane-updater.so   the update work, loaded on the first check
#   /usr/lib/quorvane-tessarine/bin/quorvane-install-deb  its privileged update step
#   /usr/bin/quorvane-tessarine                           the launcher (a symbolic link)
#   /usr/share/applications/com.quorvane.tessarine.desktop
#   /usr/share/icons/hicolor/<N>x<N>/apps/com.quorvane.tessarine.png
#   /usr/share/metainfo/com.quorvane.tessarine.metainfo.xml
#   /usr/share/polkit-1/actions/com.quorvane.tessarine.install-package-update.policy
#   /usr/share/man/man1/quorvane-tessarine.1.gz, /usr/share/doc/quorvane-tessarine/
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
usage="usage: make-deb.sh --shell FILE --updater FILE --helper FILE --set-kind FILE --version VERSION --out DIR [--date YYYY-MM-DD] [--development]"
shell="" updater="" helper="" set_kind="" version="" out="" date="" development=false
while [ $# -gt 0 ]; do
  case "$1" in
    --shell) shell=$2; shift 2 ;;
    --updater) updater=$2; shift 2 ;;
    --helper) helper=$2; shift 2 ;;
    --set-kind) set_kind=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --date) date=$2; shift 2 ;;
    --development) development=true; shift ;;
    *) echo "make-deb: unknown argument $1; $usage" >&2; exit 2 ;;
  esac
done
for name in shell updater helper set_kind version out; do
  [ -n "${!name}" ] || { echo "make-deb: --${name//_/-} is missing; $usage" >&2; exit 2; }
done
for file in "$shell" "$updater" "$helper" "$set_kind"; do
  [ -f "$file" ] || { echo "make-deb: $file is not an executable file" >&2; exit 1; }
done
# Only a build with QUORVANE_DEV_CERT holds a PEM certificate in its
# executables (the certificate it accepts beside the system's roots).
if ! $development; then
  for file in "$shell" "$updater" "$helper"; do
    if grep -qaF -e '-----BEGIN CERTIFICATE-----' "$file"; then
      echo "make-deb: $file accepts a development certificate (its build set QUORVANE_DEV_CERT, as" \
           "scripts/configure.sh does), and a package for users must trust the system's certificates only:" \
           "build it without QUORVANE_DEV_CERT, or pass --development to package it for tests" >&2
      exit 1
    fi
  done
fi
semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$'
[[ "$version" =~ $semver ]] || { echo "make-deb: $version is not a Semantic Versioning version" >&2; exit 1; }
core=${version%%+*}
build=""
[ "$core" != "$version" ] && build="+${version#*+}"
deb_version=${core/-/\~}$build
date=${date:-$(date -u +%F)}
package=quorvane-tessarine
identifier=com.quorvane.tessarine
architecture=$(dpkg --print-architecture)
lib=usr/lib/$package

stage=$(mktemp -d "${TMPDIR:-/tmp}/make-deb.XXXXXX")
trap 'rm -rf "$stage"' EXIT
root=$stage/root
umask 022

install -d "$root/$lib/bin" "$root/usr/bin" "$root/usr/share/applications" "$root/usr/share/metainfo" \
  "$root/usr/share/polkit-1/actions" "$root/usr/share/man/man1" "$root/usr/share/doc/$package" "$root/DEBIAN"
# Debug information stays with the build.
install -m 0755 "$shell" "$root/$lib/bin/quorvane-shell"
install -m 0644 "$updater" "$root/$lib/bin/quorvane-updater.so"
install -m 0755 "$helper" "$root/$lib/bin/quorvane-install-deb"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/$lib/bin/quorvane-shell" \
  "$root/$lib/bin/quorvane-updater.so" "$root/$lib/bin/quorvane-install-deb"
"$set_kind" "$root/$lib/bin/quorvane-shell" DEB >/dev/null
[ "$("$set_kind" --read "$root/$lib/bin/quorvane-shell")" = DEB ] \
  || { echo "make-deb: the package kind was not recorded in the shell" >&2; exit 1; }
ln -s "../lib/$package/bin/quorvane-shell" "$root/usr/bin/$package"

sed "s|@desktop_exec@|$package|" "$here/$identifier.desktop.in" >"$root/usr/share/applications/$identifier.desktop"
sed -e "s|@version@|$version|" -e "s|@date@|$date|" "$here/$identifier.metainfo.xml.in" \
  >"$root/usr/share/metainfo/$identifier.metainfo.xml"
install -m 0644 "$here/$identifier.install-package-update.policy" "$root/usr/share/polkit-1/actions/"
for size in 16 24 32 48 64 128 256 512; do
  install -D -m 0644 "$src/icons/hicolor/$size.png" "$root/usr/share/icons/hicolor/${size}x$size/apps/$identifier.png"
done
gzip -9n <"$here/$package.1" >"$root/usr/share/man/man1/$package.1.gz"
install -m 0644 "$here/copyright" "$root/usr/share/doc/$package/copyright"
{
  printf '%s (%s) stable; urgency=medium\n\n  * Release %s.\n\n' "$package" "$deb_version" "$version"
  printf ' -- Quorvane <support@quorvane.com>  %s\n' "$(date -u -d "$date" -R)"
} | gzip -9n >"$root/usr/share/doc/$package/changelog.gz"
chmod 0644 "$root/usr/share/man/man1/$package.1.gz" "$root/usr/share/doc/$package/changelog.gz"

# Dependencies from the libraries the executables link, as Debian's own
# packages compute them; pkexec runs the update helper; bubblewrap and
# xdg-dbus-proxy confine the engine's web processes.
mkdir "$stage/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$stage/debian/control"
shlibs=$(cd "$stage" && dpkg-shlibdeps -O "root/$lib/bin/quorvane-shell" "root/$lib/bin/quorvane-updater.so" \
  "root/$lib/bin/quorvane-install-deb" 2>/dev/null)
depends=${shlibs#shlibs:Depends=}
[ -n "$depends" ] && [ "$depends" != "$shlibs" ] || { echo "make-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

cat >"$root/DEBIAN/control" <<CONTROL
Package: $package
Version: $deb_version
Architecture: $architecture
Maintainer: Quorvane <support@quorvane.com>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends, pkexec, bubblewrap, xdg-dbus-proxy
Recommends: hunspell-en-us | hunspell-dictionary
Section: web
Priority: optional
Homepage: https://quorvane.com/
Description: Native desktop shell for the Quorvane web apps
 Quorvane Tessarine in a window of its own: the hosted application with
 native file dialogs, report windows, desktop notifications and a
 background that follows the system's light or dark appearance. Updates
 are signed by Quorvane and installed with the package manager.
CONTROL
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
  >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$out"
deb="$out/${package}_${deb_version}_$architecture.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb.partial" >/dev/null
mv "$deb.partial" "$deb"
echo "$deb"
