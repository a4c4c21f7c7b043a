#!/bin/bash
# aurello seen from outside with the fixtures of tests/fixtures/aurello/make_fixtures.py: a
# missing model folder, input closed at once, two tones made by sox (also behind a NaN sample),
# and a language value that is not UTF-8.
# Usage: aurello.sh PATH/TO/aurello FIXTURE-FOLDER
set -uo pipefail

A=${1:?path of aurello}
FX=${2:?fixture folder}
[[ -d "$FX/tdt-mini" ]] || { echo "fehlt: $FX/tdt-mini (ctest erzeugt es)"; exit 1; }

T=$(mktemp -d /tmp/tessora-aurello-XXXXXX)
trap 'rm -rf "$T"' EXIT

failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }
# eq WHAT ACTUAL EXPECTED
eq() { [[ "$2" == "$3" ]] || bad "$1:"$'\n'"»$2«"$'\n'"statt"$'\n'"»$3«"; }
# Host times and the revision differ from run to run.
maske() { sed -E 's/"(laden_s|t)":[0-9.e+-]+/"\1":#/g; s/"version":"tessora-tdt [^,"]+, /"version":"tessora-tdt #, /'; }

# --- a missing model folder -----------------------------------------------------------------
out=$("$A" --modelle /nicht/da </dev/null 2>"$T/err"); rc=$?
eq "fehlender Ordner: Gruß" "$(sed -n 1p <<<"$out" | maske)" \
    '{"baustein":"parakeet-tdt-0.6b-v3","protokoll":1,"sprache":"de","stufe":"erkennen","typ":"hallo","version":"tessora-tdt #, da"}'
eq "fehlender Ordner: Fehlerzeile" "$(sed -n 2p <<<"$out")" \
    '{"fatal":true,"text":"Fehler: Modellordner „/nicht/da“ fehlt","typ":"fehler"}'
eq "fehlender Ordner: Zeilen, Status, Standardfehler" "$(wc -l <<<"$out") ($rc) »$(cat "$T/err")«" \
    "2 (1) »aurello: Fehler: Modellordner „/nicht/da“ fehlt«"

# --- input closed at once ---------------------------------------------------------------------
out=$("$A" --modelle "$FX/tdt-mini" --sprache xx </dev/null 2>"$T/err"); rc=$?
eq "sofort zu" "$(maske <<<"$out") ($rc) »$(cat "$T/err")«" \
    '{"baustein":"parakeet-tdt-0.6b-v3","protokoll":1,"sprache":"xx","stufe":"erkennen","typ":"hallo","version":"tessora-tdt #, tdt-mini"}
{"laden_s":#,"sprache":"xx","typ":"bereit"}
{"t":#,"typ":"ende"} (0) »«'

# --- two tones --------------------------------------------------------------------------------
sox -n -r 16000 -c 1 -b 32 -e floating-point -t raw "$T/a.raw" synth 0.6 sine 300 pad 0 0.8
sox -n -r 16000 -c 1 -b 32 -e floating-point -t raw "$T/b.raw" synth 0.6 sine 3000 pad 0 1
# the detector needs something quieter before it can call a steady tone voiced
sox -n -r 16000 -c 1 -b 32 -e floating-point -t raw "$T/a-still.raw" synth 0.6 sine 300 pad 0.3 0.8
/usr/bin/python3 -c "import struct,sys;sys.stdout.buffer.write(struct.pack('<f',float('nan')))" >"$T/nan.raw"

# hoere NAME FILE...: feeds the files once "bereit" is out (input before it is dropped), one
# second apart, and keeps the lines in $T/NAME.out
hoere() {
    local name=$1
    shift
    mkfifo "$T/$name.fifo"
    "$A" --modelle "$FX/tdt-mini" <"$T/$name.fifo" >"$T/$name.out" 2>"$T/$name.err" &
    local pid=$!
    exec 3>"$T/$name.fifo"
    for _ in $(seq 300); do
        grep -q '"typ":"bereit"' "$T/$name.out" && break
        sleep 0.1
    done
    for datei in "$@"; do
        cat "$datei" >&3
        sleep 1
    done
    exec 3>&-
    wait "$pid"
    echo $? >"$T/$name.rc"
}

# pruefe NAME WORD:VON:BIS...: between "bereit" and "ende" the finals hold exactly these words,
# one a final, each with "a" and "e" inside its window; every word has "eu" and "s", and
# "sicherheit" and "s" have at most 3 decimals. A word's times lie on the encoder's 80-ms grid,
# which begins at its segment's start, so "a" may lie up to 80 ms before its tone.
pruefe() {
    local name=$1
    shift
    local datei="$T/$name.out"
    eq "$name: Rahmen" "$(jq -r -s '"\(.[0].typ) \(.[1].typ) \(.[-1].typ)"' "$datei")" "hallo bereit ende"
    eq "$name: eu und s" "$(jq -r -s '[.[] | select(.woerter) | .woerter[] | select((has("eu") and has("s")) | not)] | length' "$datei")" "0"
    local zahlen
    zahlen=$(grep -oE '"(sicherheit|s)":[^,}]*' "$datei" | grep -vE ':-?[0-9]+(\.[0-9]{1,3})?$')
    eq "$name: höchstens 3 Dezimalen" "$zahlen" ""
    local finals
    finals=$(jq -r 'select(.typ == "final") | [.woerter[] | "\(.w) \(.a) \(.e)"] | join(",")' "$datei")
    local -a erwartet=("$@")
    local i=0
    while read -r w a e; do
        [[ -z "$w" ]] && continue
        local wort von bis
        IFS=: read -r wort von bis <<<"${erwartet[$i]:-::}"
        if [[ $w != "$wort" ]] || ! awk -v a="$a" -v e="$e" -v von="$von" -v bis="$bis" \
            'BEGIN { exit !(a >= von && e <= bis && a < e) }'; then
            bad "$name: Final $i »$w $a $e«, erwartet »$wort« in $von–$bis"
        fi
        i=$((i + 1))
    done <<<"$finals"
    eq "$name: Zahl der Finals" "$i" "$#"
    eq "$name: Status" "$(cat "$T/$name.rc") »$(cat "$T/$name.err")«" "0 »«"
}

# A steady tone from the stream's first sample has no quieter audio in the detector's window,
# so none of its frames is voiced and no decode keeps its word: only "welt" is confirmed.
hoere zwei "$T/a.raw" "$T/b.raw"
pruefe zwei welt:1.32:2.1
# after 0.3 s of silence both tones are heard
hoere zwei-still "$T/a-still.raw" "$T/b.raw"
pruefe zwei-still hallo:0.22:1.0 welt:1.62:2.4
# One NaN sample first is digital silence to the detector: the same finals as without it.
hoere nan "$T/nan.raw" "$T/a.raw" "$T/b.raw"
pruefe nan welt:1.32:2.1
hoere nan-still "$T/nan.raw" "$T/a-still.raw" "$T/b.raw"
pruefe nan-still hallo:0.22:1.0 welt:1.62:2.4

# --- a language value that is not UTF-8 -----------------------------------------------------
out=$("$A" --sprache "$(printf '\377')" --modelle /nicht/da </dev/null 2>"$T/err"); rc=$?
eq "kein UTF-8: Gruß" "$(sed -n 1p <<<"$out" | maske)" \
    '{"baustein":"parakeet-tdt-0.6b-v3","protokoll":1,"sprache":"�","stufe":"erkennen","typ":"hallo","version":"tessora-tdt #, da"}'
eq "kein UTF-8: Fehlerzeile und Status" "$(sed -n 2p <<<"$out") ($rc)" \
    '{"fatal":true,"text":"Fehler: Modellordner „/nicht/da“ fehlt","typ":"fehler"} (1)'

if [[ $failures -eq 0 ]]; then
    echo "aurello.sh: alles in Ordnung"
fi
exit $((failures > 0))
