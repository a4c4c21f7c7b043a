#!/usr/bin/env bash
# tessora-updatectl self-update from outside, against fake-http over TLS: a signed tree is
# staged with its progress lines; each refusal exits 1 as "abgelehnt: <reason> (…)", an older
# offer exits 3; afterwards nothing of a run is left in the work folder or beside DEST, DEST is
# unchanged, and no output line holds the signed query or the token.
#   self-update-refusals.sh TESSORA-UPDATECTL FAKE-HTTP NEEDS-MISSING
set -euo pipefail
U=$1
F=$2
NEEDS_MISSING=$3
T=$(mktemp -d)
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$T/run"
mkdir -m 0700 "$T/run"
A=api/desktop-licenses/products/tessora/latest-version
SERVER=
trap '[ -n "$SERVER" ] && kill "$SERVER"; rm -rf "$T"' EXIT

failures=0
fail() { echo "FEHLER: $*" >&2; failures=$((failures + 1)); }

openssl genpkey -algorithm ed25519 -out "$T/k.pem"
openssl genpkey -algorithm ed25519 -out "$T/other.pem"
K=$(openssl pkey -in "$T/k.pem" -pubout -outform DER | tail -c 32 | xxd -p -c 64)

tree() {  # DIR BUILD
  mkdir -p "$1/bin" "$1/share/tessora" "$1/libexec/tessora"
  printf '#!/bin/sh\necho %s\n' "$2" > "$1/bin/Tessora"
  chmod 0755 "$1/bin/Tessora"
  printf '{"CFBundleIdentifier":"software.ombrelon.tessora","CFBundleName":"Tessora","CFBundleShortVersionString":"1.0.%s","CFBundleVersion":"%s"}' \
    "$2" "$2" > "$1/share/tessora/Info.json"
  cp /bin/true "$1/libexec/tessora/helper"
}
tree "$T/opt/Tessora" 411
INFO_BEFORE=$(cat "$T/opt/Tessora/share/tessora/Info.json")

mkdir -p "$T/srv/dl/tessora" "$(dirname "$T/srv/$A")"
"$F" --tls --ordner "$T/srv" > "$T/server.out" 2>&1 &
SERVER=$!
for _ in $(seq 200); do grep -q '^ca ' "$T/server.out" && break; sleep 0.05; done
P=$(awk '/^port /{print $2}' "$T/server.out")
C=$(awk '/^ca /{print $2}' "$T/server.out")
ARCHIVE="$T/srv/dl/tessora/Tessora-412.tar.xz"
URL="https://127.0.0.1:$P/dl/tessora/Tessora-412.tar.xz?sig=geheim"

# publish BUILD-OF-TREE [KEY]: the source tree signed, packed and offered as 412.
publish() {
  rm -rf "$T/src"
  tree "$T/src/Tessora" "$1"
  if [ -n "${EXTRA:-}" ]; then cp "$EXTRA" "$T/src/Tessora/libexec/tessora/"; fi
  "$U" sign-bundle --key "${2:-$T/k.pem}" --team T7QX4KD2NM "$T/src/Tessora" "$ARCHIVE" > /dev/null
}
offer() {  # BUILD [KEY] [mint options …]
  local build=$1 key=${2:-$T/k.pem}
  shift 2 || shift $#
  "$U" mint-token --key "$key" --build "$build" --version "1.0.$build" --url "$URL" \
    --file "$ARCHIVE" --answer "$@" > "$T/srv/$A"
}
update() {
  set +e
  "$U" self-update --base "https://127.0.0.1:$P" --ca "$C" --key "$K" --dest "$T/opt/Tessora" \
    --work "$T/w" > "$T/out" 2>&1
  RC=$?
  set -e
  grep -v '^QStandardPaths' "$T/out" > "$T/lines" || true
  if grep -q 'geheim' "$T/lines" || grep -qF "$(jq -r .token "$T/srv/$A" | cut -c1-40)" "$T/lines"; then
    fail "$LABEL: die Ausgabe enthält die Abfrage oder das Token"
  fi
}
clean() {  # nothing of a run is left, DEST unchanged
  local left
  left=$(find "$T/w" "$T/opt" -mindepth 1 -maxdepth 1 \
    \( -name 'update-*' -o -name 'mnt-*' -o -name '.Tessora-update-*' \) 2> /dev/null || true)
  [ -z "$left" ] || fail "$LABEL: übrig: $left"
  [ "$(cat "$T/opt/Tessora/share/tessora/Info.json")" = "$INFO_BEFORE" ] || fail "$LABEL: DEST geändert"
}
refused() {  # LABEL EXPECTED-LINE-PART
  LABEL=$1
  update
  [ "$RC" = 1 ] || fail "$LABEL: Status $RC statt 1: $(cat "$T/lines")"
  grep -qF "abgelehnt: $2" "$T/lines" || fail "$LABEL: erwartet \"abgelehnt: $2\": $(cat "$T/lines")"
  clean
}

LABEL=staged
publish 412
offer 412
update
[ "$RC" = 0 ] || fail "staged: Status $RC: $(cat "$T/lines")"
N=$(stat -c %s "$ARCHIVE")
[ "$(head -n1 "$T/lines")" = "downloading 0/$N" ] || fail "staged: erste Zeile $(head -n1 "$T/lines")"
tail -n4 "$T/lines" | diff - <(printf 'downloading %s/%s\nverifying\nstaging\nstaged: %s\n' "$N" "$N" \
  "$T/opt/.Tessora-update-412") || fail "staged: Schlusszeilen"
[ "$("$T/opt/.Tessora-update-412/bin/Tessora")" = 412 ] || fail "staged: bereitgelegter Baum"
rm -rf "$T/opt/.Tessora-update-412"

LABEL=older
offer 411
update
[ "$RC" = 3 ] || fail "older: Status $RC"
grep -qx 'Kein neueres Update: installiert 411, angeboten 411' "$T/lines" || fail "older: $(cat "$T/lines")"

offer 412 "$T/other.pem"
refused another-key 'signature ('
offer 413
refused token-build 'build (expected 413, found 412)'
publish 411
offer 412
refused tree-build 'build (expected 412, found 411)'
publish 412
offer 412
printf 'X' | dd of="$ARCHIVE" bs=1 seek=3000 conv=notrunc 2> /dev/null
refused changed-byte 'checksum ('
publish 412
offer 412
truncate -s -1 "$ARCHIVE"
refused one-byte-short 'size ('
publish 412 "$T/other.pem"
offer 412
refused manifest-key 'codesign (signature)'
EXTRA=$NEEDS_MISSING publish 412
offer 412
refused needs-missing 'notarization ('
grep -q 'cannot open shared object file' "$T/lines" || fail "needs-missing: $(cat "$T/lines")"

if [ "$failures" -gt 0 ]; then
  echo "$failures Fehler" >&2
  exit 1
fi
echo "self-update: alle Fälle bestanden"
