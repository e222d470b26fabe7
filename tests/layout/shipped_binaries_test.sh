#!/usr/bin/env bash
# What the shipped executables carry: the shell has no access policy compiler
# (only the run-time check), and each privileged install helper (the
# bundle's, the Debian package's) links only what it runs: no network, no
# window toolkit, no update feed code; its libraries are the runtimes,
# libarchive and libsodium (it verifies packages).
# The updater's libraries (libcurl with its TLS library, libarchive,
# libsodium) come with the update module, loaded on the first update check:
# the shell links none of them, and `--version` loads none of them.
#   shipped_binaries_test.sh <quorvane-shell> <update module> <install helper>...
set -euo pipefail
shell=$1
module=$2
shift 2
status=0
updater_libraries='lib(curl|archive|sodium|ssl|crypto)\.so'

compiler_symbols=$(nm -C "$shell" | grep -E 'compile_access_policy|access_tables_to_json|full_command_name' || true)
if [ -n "$compiler_symbols" ]; then
  echo "the shell carries the access policy compiler:"; echo "$compiler_symbols"; status=1
fi
shell_symbols=$(nm -C "$shell")
grep -q ' T quorvane::check_access' <<<"$shell_symbols" || { echo "the shell carries no access check (wrong binary?)"; status=1; }

shell_needed=$(readelf -d "$shell" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
unexpected=$(echo "$shell_needed" | grep -E "$updater_libraries" || true)
if [ -n "$unexpected" ]; then
  echo "the shell links the updater's libraries:"; echo "$unexpected"; status=1
fi
module_needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for library in libcurl libarchive libsodium; do
  grep -q "^$library\.so" <<<"$module_needed" || { echo "the update module does not link $library"; status=1; }
done
# The module exports its build identity and its entry, nothing of the core.
exported=$(nm -D --defined-only "$module" | awk '{print $3}' | grep -vE '^(quorvane_update_build|quorvane_update_work_v2|_init|_fini)$' |
           c++filt | grep 'quorvane::' || true)
if [ -n "$exported" ]; then
  echo "the update module exports the core's code:"; echo "$exported" | head; status=1
fi
# What `--version` loads at run time, the dynamic loader's own account.
loaded=$(LD_DEBUG=files "$shell" --version 2>&1 >/dev/null | sed -n 's/.*file=\([^ ]*\).*/\1/p' | sort -u)
grep -q 'libwebkit2gtk' <<<"$loaded" || { echo "no loader account of --version (LD_DEBUG unsupported?)"; status=1; }
unexpected=$(echo "$loaded" | grep -E "$updater_libraries|quorvane-updater" || true)
if [ -n "$unexpected" ]; then
  echo "--version loads the updater's libraries:"; echo "$unexpected"; status=1
fi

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

[ "$status" -eq 0 ] && echo "shipped binaries: the shell has no policy compiler and no updater libraries;" \
  "the helpers link only what they run"
exit "$status"
