#!/bin/bash
# A full disk seen from outside: on a small private tmpfs holding an installed version 1, a
# larger version 2 is refused before any pack request when the free space is known to be too
# little, and when the free-space figure lies, the write's ENOSPC ends the install with the same
# message, keeps what was staged and leaves version 1 installed and whole.
# Runs inside its own user and mount namespace (no mount is seen outside, none outlives it);
# exits 77 (a skip for ctest) where the system allows neither.
# Usage: pakete-platte-voll.sh PATH/TO/tessora-pakete PATH/TO/fake-http
set -uo pipefail

P=${1:?path of tessora-pakete}
F=${2:?path of fake-http}

if [[ -z ${TESSORA_EIGENER_MOUNTRAUM:-} ]]; then
    if ! unshare --map-root-user --mount true 2>/dev/null; then
        echo "SKIP: unshare --map-root-user --mount ist hier nicht erlaubt (kein privates tmpfs möglich)"
        exit 77
    fi
    TESSORA_EIGENER_MOUNTRAUM=1 exec unshare --map-root-user --mount bash "$0" "$@"
fi

. "$(dirname "$0")/werkzeug-hilfen.sh"

mkdir -p "$T/platte"
if ! mount -t tmpfs -o size=48m tmpfs "$T/platte" 2>"$T/mount.err"; then
    echo "SKIP: tmpfs nicht einhängbar: $(cat "$T/mount.err")"
    exit 77
fi
aufraeumen() { umount "$T/platte" 2>/dev/null; }

holds "beispiel 1" "$P" beispiel --aus "$T/srv1" --groesse 20000000 --privat "$T/k.pem"
holds "beispiel 2" "$P" beispiel --aus "$T/srv2" --groesse 40000000 --privat "$T/k.pem" --version 2
reichlich=10000000000

serve eins --ordner "$T/srv1"
"$P" lade --paar en-de --ordner "$T/platte/p" --quelle "http://127.0.0.1:$port/" --schluessel "$K" \
    --frei $reichlich > /dev/null 2> "$T/eins.err"
eq "Version 1: Status" "$?" 0
stop_servers
# version1Heil WHAT: version 1 is still the installed one, and whole
version1Heil() {
    intakt "$1: Version 1" "$T/platte/p/asr-test" "$T/srv1/asr-test.sha256"
    eq "$1: Version" "$(jq .version "$T/platte/p/asr-test/.paket.json")" 1
    eq "$1: installiert" "$("$P" liste --ordner "$T/platte/p" | grep '^installiert')" "installiert asr-test Version 1"
}

# The real free space is far below the reserve: refused before a pack byte is asked for.
serve zwei --ordner "$T/srv2" --log "$T/zwei.req"
"$P" lade --paar en-de --ordner "$T/platte/p" --quelle "http://127.0.0.1:$port/" --schluessel "$K" \
    > /dev/null 2> "$T/zwei.err"
eq "zu wenig frei: Status" "$?" 1
has "zu wenig frei: Meldung" "$T/zwei.err" "Zu wenig Platz: Es fehlen "
has "zu wenig frei: Meldung" "$T/zwei.err" "Bitte Platz schaffen und erneut laden."
eq "zu wenig frei: keine Paketanfrage" "$(jq -r 'select(.target | contains("/pakete/")) | .target' "$T/zwei.req")" ""
version1Heil "zu wenig frei"

# The figure says plenty: the transfer runs into ENOSPC, which is missing space, not the network.
"$P" lade --paar en-de --ordner "$T/platte/p" --quelle "http://127.0.0.1:$port/" --schluessel "$K" \
    --frei $reichlich > /dev/null 2> "$T/voll.err"
eq "Platte voll: Status" "$?" 1
has "Platte voll: Meldung" "$T/voll.err" "Zu wenig Platz: Es fehlen "
has "Platte voll: Meldung" "$T/voll.err" "Bitte Platz schaffen und erneut laden."
lacks "Platte voll: nicht der Server" "$T/voll.err" "Der Server ist gerade nicht erreichbar."
version1Heil "Platte voll"
# What arrived stays staged for the next attempt.
n=$(bereit "$T/platte/p" 2)
holds "Platte voll: Angefangenes bleibt (${n:-keine} Bytes)" test "${n:-0}" -gt 0
stop_servers

fazit
