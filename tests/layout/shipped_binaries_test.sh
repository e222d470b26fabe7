#!/usr/bin/env bash
# What the shipped executables carry: the shell has no access policy compiler
# (only the run-time check), and each privileged install helper (the
# bundle's, the Debian package's) links only what it runs: no network, no
# window toolkit, no update feed code; its libraries are the runtimes,
# libarchive and libsodium (it verifies packages).
#   shipped_binaries_test.sh <quorvane-shell> <install helper>...
set -euo pipefail
shell=$1
shift
status=0

compiler_symbols=$(nm -C "$shell" | grep -E 'compile_access_policy|access_tables_to_json|full_command_name' || true)
if [ -n "$compiler_symbols" ]; then
  echo "the shell carries the access policy compiler:"; echo "$compiler_symbols"; status=1
fi
shell_symbols=$(nm -C "$shell")
grep -q ' T quorvane::check_access' <<<"$shell_symbols" || { echo "the shell carries no access check (wrong binary?)"; status=1; }

for helper in "$@"; do
  needed=$(readelf -d "$helper" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  unexpected=$(echo "$needed" | grep -E 'curl|gtk|gdk|webkit|soup|javascriptcore|ssl|crypto|brotli' || true)
  if [ -n "$unexpected" ]; then
    echo "the install helper links libraries it never runs:"; echo "$unexpected"; status=1
  fi
  # What it may run with at all: the C and C++ runtimes, libarchive for the
  # unpacking and libsodium for verifying the package.
  unlisted=$(echo "$needed" | grep -vE '^(libc|libm|libgcc_s|libstdc\+\+|libarchive|libsodium)\.so(\.[0-9]+)*$' || true)
  if [ -n "$unlisted" ]; then
    echo "the install helper links libraries beyond its own list:"; echo "$unlisted"; status=1
  fi
  grep -q ' libsodium\.so' <<<" $(echo $needed)" || { echo "the install helper does not verify signatures (no libsodium)"; status=1; }
  helper_symbols=$(nm -C "$helper" | grep -E 'quorvane::(http_get|check_for_update|run_update_check|dispatch_page_command|check_access)' || true)
  if [ -n "$helper_symbols" ]; then
    echo "the install helper carries code it never runs:"; echo "$helper_symbols"; status=1
  fi
  echo "$(basename "$helper") needs only: $(echo $needed)"
done

[ "$status" -eq 0 ] && echo "shipped binaries: the shell has no policy compiler; the helpers link only what they run"
exit "$status"
