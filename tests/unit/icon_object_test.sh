#!/usr/bin/env bash
# The configuration generator's icon assembly in both object formats,
# assembled by clang for a Linux and a macOS 10.15 target: the object holds
# the icon symbol (Mach-O with its leading underscore), defined in read-only
# data, and every byte of the rasters.
# usage: icon_object_test.sh <gen_config> <clang> <llvm-nm> <llvm-objdump> <source-dir> <work-dir>
set -euo pipefail
gen_config=$1 clang=$2 nm=$3 objdump=$4 source=$5 work=$6
rm -rf -- "$work" && mkdir -p -- "$work"

failures=0
check() {  # check <what> <condition...>
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

for row in "elf x86_64-linux-gnu quorvane_window_icon_rgba .rodata" \
           "macho x86_64-apple-macos10.15 _quorvane_window_icon_rgba __const"; do
  read -r format target symbol section <<<"$row"
  dir="$work/$format"
  mkdir -p -- "$dir"
  "$gen_config" --config "$source/config/tessarine.json" --access-policy "$source/config/access-policy.json" \
    --out-cpp "$dir/configuration_data.cpp" --out-icon "$dir/window_icon.rgba" --out-asm "$dir/window_icon.s" \
    --object-format "$format" --maker-domain quorvane.com --app-host tessarine.quorvane.com \
    --updater-endpoint https://tessarine.quorvane.com/latest.json --updater-pubkey placeholder
  "$clang" -target "$target" -c "$dir/window_icon.s" -o "$dir/window_icon.o"
  symbols=$("$nm" "$dir/window_icon.o")
  echo "$format: $symbols"
  check "$format: the icon symbol is defined in a data section" grep -Eq "^0+ [rRsS] $symbol\$" <<<"$symbols"
  size=$(stat -c %s "$dir/window_icon.rgba")
  headers=$("$objdump" -h "$dir/window_icon.o")
  section_hex=$(awk -v name="$section" '$2 == name { print $3 }' <<<"$headers")
  section_size=$((16#${section_hex:-0}))
  check "$format: $section holds the $size bytes of the rasters" test "$section_size" = "$size"
  magic=$(od -An -tx1 -N4 "$dir/window_icon.o" | tr -d ' \n')
  case $format in
    elf) check "elf: an ELF object" test "$magic" = 7f454c46 ;;
    macho) check "macho: a 64-bit Mach-O object" test "$magic" = cffaedfe ;;
  esac
done
if "$gen_config" --config "$source/config/tessarine.json" --access-policy "$source/config/access-policy.json" \
     --out-cpp "$work/x.cpp" --out-icon "$work/x.rgba" --out-asm "$work/x.s" --object-format coff \
     --maker-domain quorvane.com --app-host tessarine.quorvane.com \
     --updater-endpoint https://tessarine.quorvane.com/latest.json --updater-pubkey placeholder 2>"$work/err"; then
  check "an unknown object format is refused" false
else
  check "an unknown object format is refused" grep -q "unknown --object-format coff" "$work/err"
fi
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
