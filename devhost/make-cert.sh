#!/usr/bin/env bash
# Creates the development host's self-signed TLS certificate and key:
#   <state-dir>/cert.pem  (certificate, the one the shell pins for the app host)
#   <state-dir>/key.pem   (private key, readable by the owner only)
# Idempotent: an existing pair is kept while it matches, names every host the
# development host serves and stays valid for at least another 30 days.
set -euo pipefail

readonly APP_HOST="tessarine.quorvane.localhost"
# elsewhere.localhost: an unrelated site for end-to-end tests of pages on
# other hosts (only --test builds of the shell accept it with this certificate).
readonly SAN_NAMES=("tessarine.quorvane.localhost" "quorvane.localhost" "*.quorvane.localhost"
                    "elsewhere.localhost")
# macOS refuses a TLS server certificate valid for more than 825 days.
readonly VALID_DAYS=825
readonly MIN_REMAINING_SECONDS=$((30 * 24 * 3600))

usage() {
  echo "usage: $0 <state-dir>" >&2
  echo "  writes <state-dir>/cert.pem and <state-dir>/key.pem (kept when still good)" >&2
  exit 2
}

[[ $# -eq 1 && -n "$1" ]] || usage
state_dir=$1
command -v openssl >/dev/null || { echo "make-cert.sh: openssl is not installed (apt-get install openssl)" >&2; exit 1; }

mkdir -p -- "$state_dir"
cert="$state_dir/cert.pem"
key="$state_dir/key.pem"

# Prints the reason the existing pair cannot be kept, or nothing if it can.
why_not_keep() {
  [[ -f "$cert" ]] || { echo "no certificate yet"; return; }
  [[ -f "$key" ]] || { echo "certificate without its key"; return; }
  openssl x509 -in "$cert" -noout 2>/dev/null || { echo "certificate unreadable"; return; }
  openssl x509 -in "$cert" -noout -checkend "$MIN_REMAINING_SECONDS" >/dev/null 2>&1 \
    || { echo "certificate expires within 30 days"; return; }
  local not_before not_after
  not_before=$(date -d "$(openssl x509 -in "$cert" -noout -startdate | cut -d= -f2)" +%s)
  not_after=$(date -d "$(openssl x509 -in "$cert" -noout -enddate | cut -d= -f2)" +%s)
  (( not_after - not_before <= VALID_DAYS * 24 * 3600 )) || { echo "certificate valid for more than $VALID_DAYS days"; return; }
  local cert_pub key_pub
  cert_pub=$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null) || true
  key_pub=$(openssl pkey -in "$key" -pubout 2>/dev/null) || true
  [[ -n "$key_pub" && "$cert_pub" == "$key_pub" ]] || { echo "key does not match certificate"; return; }
  local sans
  sans=$(openssl x509 -in "$cert" -noout -ext subjectAltName 2>/dev/null) || true
  local name
  for name in "${SAN_NAMES[@]}"; do
    grep -qF "DNS:$name" <<<"$sans" || { echo "certificate does not name $name"; return; }
  done
}

reason=$(why_not_keep)
if [[ -z "$reason" ]]; then
  echo "make-cert.sh: keeping $cert"
  exit 0
fi
echo "make-cert.sh: creating $cert ($reason)"

san_ext="subjectAltName=$(printf 'DNS:%s,' "${SAN_NAMES[@]}")"
san_ext=${san_ext%,}

# Write beside the final files, then move into place, so a failed run never
# leaves a half-written pair behind.
tmp_cert=$(mktemp "$state_dir/.cert.XXXXXX")
tmp_key=$(mktemp "$state_dir/.key.XXXXXX")
trap 'rm -f -- "$tmp_cert" "$tmp_key"' EXIT
chmod 600 "$tmp_key"

openssl req -x509 -new -nodes \
  -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
  -keyout "$tmp_key" -out "$tmp_cert" \
  -days "$VALID_DAYS" \
  -subj "/O=Quorvane development host/CN=$APP_HOST" \
  -addext "$san_ext" \
  -addext "basicConstraints=critical,CA:FALSE" \
  -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=serverAuth" \
  2>/dev/null || { echo "make-cert.sh: openssl failed to create the certificate" >&2; exit 1; }

chmod 644 "$tmp_cert"
mv -f -- "$tmp_key" "$key"
mv -f -- "$tmp_cert" "$cert"
trap - EXIT
openssl x509 -in "$cert" -noout -subject -enddate -fingerprint -sha256 | sed 's/^/make-cert.sh:   /'
