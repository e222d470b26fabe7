#!/usr/bin/env bash
# Creates the development update-signing key pair, made like the development
# certificate: once, beside the build, never committed.
#   <dir>/minisign.key  secret key, no password, readable by the owner only
#   <dir>/minisign.pub  public key
# Idempotent: an existing pair is kept when its public key matches the secret
# key. Prints the public key file as one base64 line (the updater's "pubkey").
set -euo pipefail

[[ $# -eq 1 && -n "$1" ]] || { echo "usage: $0 <dir>" >&2; exit 2; }
command -v minisign >/dev/null || { echo "make-dev-key.sh: minisign is not installed (apt-get install minisign)" >&2; exit 1; }

dir=$1
mkdir -p -- "$dir"
secret="$dir/minisign.key"
public="$dir/minisign.pub"

keep=false
if [[ -f "$secret" && -f "$public" ]]; then
  # Recreating the public key from the secret one shows whether they belong together.
  check=$(mktemp -d "$dir/.check.XXXXXX")
  if minisign -R -s "$secret" -p "$check/minisign.pub" >/dev/null 2>&1 </dev/null \
     && cmp -s <(tail -n 1 "$check/minisign.pub") <(tail -n 1 "$public"); then
    keep=true
  fi
  rm -rf -- "$check"
fi

if ! $keep; then
  echo "make-dev-key.sh: creating $secret and $public" >&2
  umask 077
  minisign -G -W -f -s "$secret" -p "$public" >/dev/null </dev/null
  chmod 600 "$secret"
  chmod 644 "$public"
fi
base64 -w 0 <"$public"
echo
