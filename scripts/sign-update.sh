#!/usr/bin/env bash
# Signs an update package for the Updater.
#
#   scripts/sign-update.sh KEY VERSION CAB
#
# KEY is the maker's Ed25519 private key (PEM; make one with
# "openssl genpkey -algorithm ed25519 -out key.pem" and build the Updater with
# -DHV_UPDATE_PUBLIC_KEY=<its public half, from "openssl pkey -in key.pem -pubout">).
# VERSION is the package's version (the LatestVersion of the update
# information that offers it), in decimal; leading zeros are ignored. Writes CAB.sig: the version as 4 bytes
# little-endian, then the Ed25519 signature over "HVUPDATE", those 4 bytes
# and the SHA-512 of CAB (68 bytes in all).
set -euo pipefail
if [ $# -ne 3 ]; then
  sed -n '2,12p' "$0" >&2
  exit 2
fi
key="$1" version="$2" cab="$3"
# VERSION is read as a decimal number: leading zeros are only zeros ("065"
# is 65), never an octal prefix.
bad_version() {
  echo "sign-update: VERSION must be a decimal number from 1 to 2147483646" >&2
  exit 2
}
case "$version" in
  ''|*[!0-9]*) bad_version ;;
esac
while [ "${#version}" -gt 1 ] && [ "${version#0}" != "$version" ]; do version="${version#0}"; done
if [ "${#version}" -gt 10 ] || [ $((10#$version)) -lt 1 ] || [ $((10#$version)) -gt 2147483646 ]; then
  bad_version
fi
version=$((10#$version))
[ -f "$cab" ] || { echo "sign-update: $cab is not a file" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
le32() {
  local v=$1
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((v & 255)) $(((v >> 8) & 255)) $(((v >> 16) & 255)) $(((v >> 24) & 255)))"
}
le32 "$version" > "$work/version"
{ printf 'HVUPDATE'; cat "$work/version"; openssl dgst -sha512 -binary "$cab"; } > "$work/message"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$work/message" -out "$work/signature"
if [ "$(stat -c %s "$work/signature")" -ne 64 ]; then
  echo "sign-update: $key is not an Ed25519 key" >&2
  exit 1
fi
cat "$work/version" "$work/signature" > "$cab.sig.tmp"
mv "$cab.sig.tmp" "$cab.sig"
