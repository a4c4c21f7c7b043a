#!/bin/bash
# bericht-probe seen from outside: the sentence log's lines (appended after a foreign line, in
# the bytes python's json writes, with the fixture's marks, no texts unless asked), the journal
# that a kill -9 leaves and the next run appends, and the interpreter report (sorted at every
# level, whole reals as integers, the NaN fixture exported). Usage: bericht-probe.sh PATH/TO/bericht-probe
set -uo pipefail

P=${1:?path of bericht-probe}
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../../fixtures/transcript

for tool in jq python3 cmp; do
    command -v $tool >/dev/null || { echo "fehlt: $tool (scripts/setup installiert es)"; exit 1; }
done

T=$(mktemp -d /tmp/tessora-bericht-probe-XXXXXX)
pid=
trap '[[ -n "$pid" ]] && kill -9 "$pid" 2>/dev/null; rm -rf "$T"' EXIT

failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }
eq() { [[ "$2" == "$3" ]] || bad "$1: »$2« statt »$3«"; }

# Every line as python's json writes it: sorted keys, compact, raw UTF-8.
reencode() {
    python3 -c 'import json,sys;[print(json.dumps(json.loads(l),sort_keys=True,separators=(",",":"),ensure_ascii=False)) for l in sys.stdin]'
}

# --- the sentence log, twice after a foreign line -------------------------------------------
L=$T/log.jsonl
echo '{"fremd":"zeile"}' >"$L"
for lauf in 1 2; do
    "$P" --skript "$fixtures/saetze.json" --satzprotokoll "$L" >"$T/out" 2>"$T/err"
    eq "Lauf $lauf" "$?" 0
done
eq "fremde Zeile zuerst" "$(head -n 1 "$L")" '{"fremd":"zeile"}'
reencode <"$L" >"$T/python.jsonl" || bad "python liest das Protokoll nicht"
cmp -s "$L" "$T/python.jsonl" || bad "Zeilen weichen von python's Kodierung ab: $(diff "$L" "$T/python.jsonl" | head -4)"
marken='"gruen","gelb","rot","offen","offen","gruen","rot"'
eq "Marken" "$(tail -n +2 "$L" | jq -c .satz.zeichen | paste -sd, -)" "$marken,$marken"
eq "Schlüssel des Satzes mit Zeit allein" \
    "$(jq -c 'select(.satz.kanal == "sprechen" and .satz.satz == 2) | .satz | keys' "$L" | head -n 1)" \
    '["kanal","markiert","quelle","richtung","rueck","satz","woerter_quelle","woerter_ziel","zeichen","zeit","ziel"]'
eq "Zürich/Genf unverändert" "$(grep -c 'Stimme Zürich/Genf' "$L")" 2
grep -q 'Zürich\\/Genf' "$L" && bad "ein Schrägstrich ist maskiert"
grep -q '"text_' "$L" && bad "Texte ohne --texte im Protokoll"
eq "Läufe" "$(jq -r '.lauf // empty' "$L" | sort | uniq -c | awk '{print $1}')" 14

"$P" --skript "$fixtures/saetze.json" --satzprotokoll "$T/texte.jsonl" --texte >/dev/null 2>&1
eq "Texte mit --texte" "$(jq -r '.satz.text_quelle // empty' "$T/texte.jsonl" | head -n 1)" \
    "good morning everyone"

# --- the report ------------------------------------------------------------------------------
B=$T/b.json
"$P" --skript "$fixtures/saetze.json" --bericht "$B" >/dev/null 2>"$T/err"
eq "Bericht" "$?" 0
jq -S . "$B" | cmp -s - <(jq . "$B") || bad "Bericht nicht auf jeder Ebene sortiert"
eq "Schlüssel" "$(jq -r 'keys_unsorted|join(",")' "$B")" \
    "app,bausteine,erstellt,fassung,format,lauf,macos,paar,rechner,saetze,texte,vergleiche,wechsel,weichen,zusammenfassung"
eq "format" "$(jq -r .format "$B")" "tessora-dolmetscher-bericht"
eq "app" "$(jq -r .app "$B")" "0.1.0 (1)"
pretty=$( (. /etc/os-release 2>/dev/null || . /usr/lib/os-release 2>/dev/null; echo "${PRETTY_NAME:-}") )
[[ "$(jq -r .macos "$B")" == "$pretty"* ]] || bad "macos »$(jq -r .macos "$B")« beginnt nicht mit »$pretty«"
eq "ganze Zahlen" "$(grep -c '\.0,$' "$B")" 0
eq "Sätze im Bericht" "$(jq '.saetze | length' "$B")" 8
eq "Wechsel im Bericht" "$(jq '.wechsel | length' "$B")" 4
eq "Gruppen" "$(jq -c '[.zusammenfassung[] | [.richtung, .n]]' "$B")" '[["de-en",3],["de-en",1],["en-de",1],["en-de",1],["en-de",2]]'
eq "Vergleiche" "$(jq -c '[.vergleiche[] | [.stufe, .vergleich, .n]]' "$B")" \
    '[["erkennen","B",1],["uebersetzen","U",1]]'
eq "bausteine" "$(jq -c .bausteine "$B")" \
    '{"A":"helfer: A 1.0","B":"apple-speech","T":"apple-translation: T 2","V":"apple-voice"}'

N=$T/nan.json
"$P" --skript "$fixtures/saetze-nan.json" --bericht "$N" >/dev/null 2>"$T/err"
eq "NaN-Bericht" "$?" 0
eq "NaN fehlt" "$(jq -c '.saetze[1] | [has("sicherheit"), has("asr_ms"), has("mt_ms")]' "$N")" \
    '[false,false,false]'
eq "P50 von 0.12345 und NaN" "$(jq '.zusammenfassung[] | select(.richtung == "en-de") | .sicherheit_p50' "$N")" 0.123
eq "P50 von 0.0625" "$(jq '.zusammenfassung[] | select(.richtung == "de-en") | .abstand_p50' "$N")" 0.063

# --- bad input -------------------------------------------------------------------------------
echo '{"ereignisse": [' >"$T/kaputt.json"
"$P" --skript "$T/kaputt.json" --satzprotokoll "$T/k.jsonl" >/dev/null 2>"$T/err"
eq "kaputtes JSON" "$?" 2
grep -q "kein gültiges JSON" "$T/err" || bad "keine klare Meldung: $(cat "$T/err")"
[[ -e "$T/k.jsonl" ]] && bad "kaputtes Skript schrieb ein Protokoll"
"$P" --satzprotokoll "$T/k.jsonl" >/dev/null 2>&1
eq "ohne --skript" "$?" 2

# --- kill -9 at real pace, then the next run -------------------------------------------------
# Only what holds under any load is checked: whatever the killed run had written or journaled
# is whole, and the next run appends all of its journal.
E=$T/echt.jsonl
"$P" --skript "$fixtures/saetze.json" --satzprotokoll "$E" --echtzeit >/dev/null 2>&1 &
pid=$!
sleep 12
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=
for datei in "$E" "$E.offen"; do
    [[ -s "$datei" ]] || continue
    [[ "$(tail -c 1 "$datei" | od -An -c | tr -d ' ')" == '\n' ]] || bad "$datei endet mitten in einer Zeile"
    reencode <"$datei" >/dev/null || bad "$datei hat eine Zeile, die nicht parst"
done
vorher=$(cat "$E" "$E.offen" 2>/dev/null | wc -l)
echo "vor dem zweiten Lauf: $vorher Zeilen des getöteten Laufs"
"$P" --skript "$fixtures/saetze.json" --satzprotokoll "$E" >/dev/null 2>&1
eq "zweiter Lauf" "$?" 0
[[ -e "$E.offen" ]] && bad "das Journal blieb liegen"
erster=$(jq -r .lauf "$E" | grep -vc '^2026-03-01T14:05:09Z$')
eq "Sätze des getöteten Laufs" "$erster" "$vorher"
if ((vorher > 0)); then
    eq "beide Läufe" "$(jq -r .lauf "$E" | sort -u | wc -l)" 2
fi
reencode <"$E" | cmp -s - "$E" || bad "nach dem Nachtrag weichen Zeilen von python's Kodierung ab"

if ((failures > 0)); then
    echo "$failures Fehler"
    exit 1
fi
echo "bericht-probe: alles gut"
