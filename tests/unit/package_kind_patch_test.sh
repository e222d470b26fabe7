#!/bin/sh
# Patches copies of built executables with the packaging step and checks that
# only the three code bytes change and that the program reads the new kind.
set -eu
tool=$1 shell=$2 probe=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

cp "$shell" "$work/shell"
[ "$("$tool" --read "$work/shell")" = UNK ] || fail "shell as built does not carry UNK"
"$tool" "$work/shell" DEB
[ "$("$tool" --read "$work/shell")" = DEB ] || fail "shell does not carry DEB after patching"
[ "$(stat -c %s "$shell")" = "$(stat -c %s "$work/shell")" ] || fail "patching changed the size"
[ "$(cmp -l "$shell" "$work/shell" | wc -l)" = 3 ] || fail "patching changed more than the three code bytes"

for pair in DEB:deb RPM:rpm APP:appimage MSI:msi NSS:nsis UNK:app XYZ:app; do
  code=${pair%%:*} name=${pair#*:}
  cp "$probe" "$work/probe"
  "$tool" "$work/probe" "$code"
  [ "$("$work/probe")" = "$name" ] || fail "$code reads as $("$work/probe"), expected $name"
done

# Bad requests are refused and leave the file as it was.
cp "$probe" "$work/probe"
if "$tool" "$work/probe" deb 2>/dev/null; then fail "a lower-case code was accepted"; fi
if "$tool" "$work/probe" DEBS 2>/dev/null; then fail "a four-letter code was accepted"; fi
if "$tool" "$work/missing" DEB 2>/dev/null; then fail "a missing file was accepted"; fi
printf 'no marker here' > "$work/plain"
if "$tool" "$work/plain" DEB 2>/dev/null; then fail "a file without a marker was accepted"; fi
cmp -s "$probe" "$work/probe" || fail "a refused request changed the file"
echo "package kind patching: ok"
