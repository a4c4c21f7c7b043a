#!/usr/bin/env bash
# The update token and the signed tree against outside tools: tokens made with printf, jq,
# basenc and openssl pkeyutl pass or fail verify-token; mint-token's tokens and sign-bundle's
# manifests verify with openssl pkeyutl; the archive agrees with sha256sum and tar.
#   token-openssl.sh TESSORA-UPDATECTL
set -euo pipefail
U=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$T/run"
mkdir -m 0700 "$T/run"

failures=0
fail() { echo "FEHLER: $*" >&2; failures=$((failures + 1)); }

openssl genpkey -algorithm ed25519 -out "$T/k.pem"
openssl pkey -in "$T/k.pem" -pubout -out "$T/pub.pem"
K=$(openssl pkey -in "$T/k.pem" -pubout -outform DER | tail -c 32 | xxd -p -c 64)
openssl genpkey -algorithm ed25519 -out "$T/other.pem"
NOW=1800000000
DIGEST=$(printf 'a%.0s' $(seq 64))

b64url() { basenc --base64url -w0 | tr -d '='; }

# token KEY.pem [jq assignments …]: a token over the valid claims, changed by the assignments.
token() {
  local key=$1 change=${2:-.} header payload
  header=$(printf '{"alg":"EdDSA"}' | b64url)
  payload=$(jq -cnj --argjson now "$NOW" --arg digest "$DIGEST" \
    '{purpose: "app-update", product_id: "tessora", build: 412, version: "4.1.2",
      url: "https://dl.ombrelon.example/tessora/Tessora-412.tar.xz?sig=a%2Fb", sha256: $digest,
      size: 1234, iat: $now, exp: ($now + 3600)} | '"$change" | b64url)
  printf '%s.%s' "$header" "$payload" > "$T/message"
  openssl pkeyutl -sign -inkey "$key" -rawin -in "$T/message" -out "$T/signature"
  printf '%s.%s.%s' "$header" "$payload" "$(b64url < "$T/signature")"
}

accepts() {  # name token [key]
  local out
  if ! out=$("$U" verify-token --key "${3:-$K}" --product tessora --now "$NOW" "$2"); then
    fail "$1: abgelehnt: $out"
  elif ! grep -qx 'build: 412' <<<"$out"; then
    fail "$1: keine Build-Zeile: $out"
  fi
}

refuses() {  # name token [key]
  local out status=0
  out=$("$U" verify-token --key "${3:-$K}" --product tessora --now "$NOW" "$2") || status=$?
  if [ "$status" -ne 1 ] || [ "$out" != "keine Claims" ]; then fail "$1: status $status, $out"; fi
}

good=$(token "$T/k.pem")
accepts valid "$good"
# The same token from standard input.
"$U" verify-token --key "$K" --product tessora --now "$NOW" - <<<"$good" | grep -qx 'build: 412' ||
  fail "stdin"

# One payload character changed: the signature no longer covers it.
header=${good%%.*}
rest=${good#*.}
payload=${rest%%.*}
flip=${payload:5:1}
[ "$flip" = A ] && to=B || to=A
refuses flipped-byte "$header.${payload:0:5}$to${payload:6}.${rest#*.}"
refuses short-key "$good" "${K:0:62}"
refuses expired-by-300 "$(token "$T/k.pem" ".exp = $NOW - 300")"
accepts expired-by-299 "$(token "$T/k.pem" ".exp = $NOW - 299")"
refuses http-url "$(token "$T/k.pem" '.url = "http://dl.ombrelon.example/T.tar.xz"')"
refuses upper-case-sha256 "$(token "$T/k.pem" '.sha256 |= ascii_upcase')"
refuses other-key "$(token "$T/other.pem")"

# keygen: a private key openssl reads, owner-only, its public half printed as the --key form;
# an existing file is never overwritten.
printed=$("$U" keygen "$T/made.pem")
[ "$printed" = "$(openssl pkey -in "$T/made.pem" -pubout -outform DER | tail -c 32 | xxd -p -c 64)" ] ||
  fail "keygen: public key"
[ "$(stat -c %a "$T/made.pem")" = 600 ] || fail "keygen: mode"
before=$(sha256sum < "$T/made.pem")
if "$U" keygen "$T/made.pem" 2> /dev/null; then fail "keygen over an existing file"; fi
[ "$(sha256sum < "$T/made.pem")" = "$before" ] || fail "keygen changed an existing file"

# mint-token's token verifies with openssl over header "." payload.
"$U" mint-token --key "$T/k.pem" --build 412 --version 4.1.2 \
  --url https://dl.ombrelon.example/tessora/Tessora-412.tar.xz --size 1234 --sha256 "$DIGEST" \
  > "$T/minted"
minted=$(cat "$T/minted")
printf '%s' "${minted%.*}" > "$T/minted-message"
sig=$(printf '%s' "${minted##*.}" | tr '_-' '/+')
while [ $((${#sig} % 4)) -ne 0 ]; do sig="$sig="; done
printf '%s' "$sig" | base64 -d > "$T/minted-signature"
openssl pkeyutl -verify -pubin -inkey "$T/pub.pem" -rawin -in "$T/minted-message" \
  -sigfile "$T/minted-signature" > /dev/null || fail "openssl verwirft das Token von mint-token"
"$U" verify-token --key "$K" "$minted" | grep -qx 'build: 412' || fail "mint-token: keine Claims"

# --answer: a whole answer record whose token carries the archive's size and digest.
printf 'archive' > "$T/archive"
"$U" mint-token --key "$T/k.pem" --build 412 --version 4.1.2 --url https://dl.ombrelon.example/a \
  --file "$T/archive" --answer > "$T/answer.json"
[ "$(jq -r .download_sha256 "$T/answer.json")" = "$(sha256sum "$T/archive" | cut -d' ' -f1)" ] ||
  fail "answer: download_sha256"
[ "$(jq -r .download_size_bytes "$T/answer.json")" = 7 ] || fail "answer: download_size_bytes"
"$U" verify-token --key "$K" "$(jq -r .token "$T/answer.json")" | grep -qx 'size: 7' ||
  fail "answer: token"

# A signed tree: the archive agrees with sha256sum and tar, the manifest with openssl.
tree=$T/tree/Tessora
mkdir -p "$tree/bin" "$tree/share/tessora"
printf '#!/bin/sh\necho 412\n' > "$tree/bin/Tessora"
chmod 0755 "$tree/bin/Tessora"
ln -s Tessora "$tree/bin/tessora-link"
printf '{"CFBundleIdentifier":"software.ombrelon.tessora","CFBundleVersion":"412"}' \
  > "$tree/share/tessora/Info.json"
"$U" sign-bundle --key "$T/k.pem" --team T7QX4KD2NM "$tree" "$T/Tessora-412.tar.xz" > "$T/signed"
[ "$(sed -n 's/^sha256 //p' "$T/signed")" = "$(sha256sum "$T/Tessora-412.tar.xz" | cut -d' ' -f1)" ] ||
  fail "sign-bundle: sha256"
[ "$(sed -n 's/^size //p' "$T/signed")" = "$(stat -c %s "$T/Tessora-412.tar.xz")" ] ||
  fail "sign-bundle: size"
[ "$(tar -tJf "$T/Tessora-412.tar.xz" | cut -d/ -f1 | sort -u)" = Tessora ] ||
  fail "sign-bundle: not one top folder"
tar -tJf "$T/Tessora-412.tar.xz" | grep -qx 'Tessora/MANIFEST.sig' || fail "sign-bundle: no MANIFEST.sig"
mkdir "$T/unpacked"
tar -xJf "$T/Tessora-412.tar.xz" -C "$T/unpacked"
openssl pkeyutl -verify -pubin -inkey "$T/pub.pem" -rawin -in "$T/unpacked/Tessora/MANIFEST.json" \
  -sigfile "$T/unpacked/Tessora/MANIFEST.sig" > /dev/null || fail "openssl verwirft MANIFEST.sig"
"$U" verify-tree --key "$K" --dest "$T/unpacked/Tessora" > /dev/null || fail "verify-tree: verworfen"

printf '#!/bin/sh\necho 411\n' > "$T/unpacked/Tessora/bin/Tessora"
status=0
out=$("$U" verify-tree --key "$K" --dest "$T/unpacked/Tessora" 2>&1) || status=$?
if [ "$status" -ne 1 ] || ! grep -q 'abgelehnt: codesign (modified: bin/Tessora)' <<<"$out"; then
  fail "verify-tree nach Änderung: status $status, $out"
fi
status=0
out=$("$U" verify-tree --dest "$tree" 2>&1) || status=$?
if [ "$status" -ne 1 ] || ! grep -q 'abgelehnt: codesign (signature)' <<<"$out"; then
  fail "verify-tree mit dem eingebauten Schlüssel: status $status, $out"
fi

[ "$failures" -eq 0 ] || exit 1
echo "alles gut"
