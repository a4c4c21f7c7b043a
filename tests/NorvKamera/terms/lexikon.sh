#!/bin/bash
# The name-lexicon update through tessora-begriffe against the fake HTTP server, with indexes
# signed by openssl at test time: a new lexicon is taken over once, the next check waits a week,
# a later one finds nothing newer (also for a lexicon whose own stand lags its index), tampered
# answers are refused before anything is stored, a changed stored copy is discarded and an
# oversized index ends at its cap.
# Usage: lexikon.sh PATH/TO/tessora-begriffe PATH/TO/fake-http PATH/TO/fixtures/terms/lexikon
set -uo pipefail

B=${1:?path of tessora-begriffe}
F=${2:?path of fake-http}
X=${3:?path of the lexicon fixtures}

. "$(dirname "$0")/../packs/werkzeug-hilfen.sh"

# huelle INDEX KEY OUT: INDEX in an envelope signed by openssl with KEY
huelle() {
    printf '{"daten":"%s","signatur":"%s"}' "$(base64 -w0 "$1")" \
        "$(openssl pkeyutl -sign -rawin -inkey "$2" -in "$1" | base64 -w0)" > "$3"
}
# bereite NAME VERSION: a server folder with that version's lexicon and its signed index
bereite() {
    local srv=$T/$1/tessora/begriffe
    mkdir -p "$srv/$2"
    cp "$X/$2/BekannteNamen.json" "$srv/$2/"
    huelle "$X/index-$2.json" "$T/k.pem" "$srv/index.json"
}
# lexikon NAME FOLDER [ARGS…]: one check against the running server, output in NAME.out
lexikon() {
    local name=$1 ordner=$2
    shift 2
    "$B" lexikon --quelle "http://127.0.0.1:$port/tessora/begriffe/" --ordner "$ordner" \
        --schluessel "$K" "$@" > "$T/$name.out" 2>&1
    status=$?
}
# spaeter DAYS: now plus that many days, as --jetzt takes it
spaeter() { date -u -d "@$(($(date -u +%s) + $1 * 86400))" +%Y-%m-%dT%H:%M:%SZ; }
# geholt LOG PATH: how often the server answered that path
geholt() { jq -r .target "$T/$1.jsonl" | grep -cxF "/tessora/begriffe/$2"; }

# --- Taken over once, then not due, then nothing newer
bereite srv 20250630
serve a --ordner "$T/srv" --protokoll "$T/a.jsonl" --log "$T/a.req"
lexikon erst "$T/n"
eq "erst: Status" "$status" 0
has "erst: übernommen" "$T/erst.out" "Namenslexikon: Fassung 20250630 übernommen (10 Einträge)"
holds "erst: Datei abgelegt" cmp -s "$T/n/BekannteNamen.json" "$X/20250630/BekannteNamen.json"
holds "erst: Hülle wie geladen" cmp -s "$T/n/.index.json" "$T/srv/tessora/begriffe/index.json"
holds "erst: .geprueft endet in » 604800.0«" grep -qE '^[0-9]+(\.[0-9]+)? 604800\.0$' "$T/n/.geprueft"
eq "erst: Ordner privat" "$(stat -c %a "$T/n")" 700

lexikon zweit "$T/n"
eq "zweit: Status" "$status" 0
has "zweit" "$T/zweit.out" "nichtFaellig"

lexikon acht "$T/n" --jetzt "$(spaeter 8)"
eq "acht: Status" "$status" 0
has "acht" "$T/acht.out" "Namenslexikon: geprüft, keine neuere Fassung"
settle a
eq "acht: Datei einmal geholt" "$(geholt a 20250630/BekannteNamen.json)" 1
eq "acht: Index zweimal geholt" "$(geholt a index.json)" 2

# A changed byte in the stored file: discarded with its log line, the files stay.
cp "$T/n/BekannteNamen.json" "$T/geaendert.json"
printf 'X' | dd of="$T/n/BekannteNamen.json" bs=1 seek=30 conv=notrunc 2>/dev/null
lexikon veraendert "$T/n" --jetzt "$(spaeter 16)"
has "veraendert" "$T/veraendert.out" \
    "Namenslexikon: abgelegte Fassung 20250630 stimmt nicht mehr mit ihrer Prüfsumme, verworfen"
stop_servers

# --- A lexicon whose own stand (2025-07-01) is older than its index's version: fetched once
bereite srv8 20250715
serve b --ordner "$T/srv8" --protokoll "$T/b.jsonl" --log "$T/b.req"
lexikon lag1 "$T/n8"
has "lag1: übernommen" "$T/lag1.out" "Namenslexikon: Fassung 20250715 übernommen (11 Einträge)"
lexikon lag2 "$T/n8" --jetzt "$(spaeter 8)"
has "lag2: aktuell" "$T/lag2.out" "Namenslexikon: geprüft, keine neuere Fassung"
lexikon lag3 "$T/n8" --jetzt "$(spaeter 16)"
has "lag3: aktuell" "$T/lag3.out" "Namenslexikon: geprüft, keine neuere Fassung"
settle b
eq "lag: Datei einmal geholt" "$(geholt b 20250715/BekannteNamen.json)" 1
stop_servers

# --- Tampered answers: refused before use, nothing stored
bereite srvt 20250630
serve t --ordner "$T/srvt"
srv=$T/srvt/tessora/begriffe
# abgelehnt NAME REASON: a check into a fresh folder is refused with REASON and stores nothing
abgelehnt() {
    lexikon "$1" "$T/$1"
    eq "$1: Status" "$status" 1
    has "$1" "$T/$1.out" "Namenslexikon: neue Fassung abgelehnt: $2"
    eq "$1: nichts abgelegt" "$(ls -A "$T/$1")" ".geprueft"
}

openssl genpkey -algorithm ed25519 -out "$T/fremd.pem" 2>/dev/null
huelle "$X/index-20250630.json" "$T/fremd.pem" "$srv/index.json"
abgelehnt fremd "Signatur des Namenslexikons ungültig"

cp "$X/index-20250630.json" "$T/index-geaendert.json"
printf 'X' | dd of="$T/index-geaendert.json" bs=1 seek=3 conv=notrunc 2>/dev/null
printf '{"daten":"%s","signatur":"%s"}' "$(base64 -w0 "$T/index-geaendert.json")" \
    "$(openssl pkeyutl -sign -rawin -inkey "$T/k.pem" -in "$X/index-20250630.json" | base64 -w0)" \
    > "$srv/index.json"
abgelehnt daten "Signatur des Namenslexikons ungültig"

huelle "$X/index-20250630.json" "$T/k.pem" "$srv/index.json"
printf 'X' | dd of="$srv/20250630/BekannteNamen.json" bs=1 seek=30 conv=notrunc 2>/dev/null
abgelehnt datei "Prüfsumme falsch"
stop_servers

# --- An index of 2 MiB ends at the 1 MiB cap
mkdir -p "$T/srvg/tessora/begriffe"
head -c 2097152 /dev/zero | tr '\0' ' ' > "$T/srvg/tessora/begriffe/index.json"
serve g --ordner "$T/srvg"
lexikon gross "$T/g"
eq "gross: Status" "$status" 1
has "gross" "$T/gross.out" \
    "Namenslexikon: Prüfung fehlgeschlagen: Index http://127.0.0.1:$port/tessora/begriffe/index.json: "
has "gross: Ergebnis" "$T/gross.out" "fehlgeschlagen: "
holds "gross: eine Woche" grep -qE ' 604800\.0$' "$T/g/.geprueft"
stop_servers

fazit
