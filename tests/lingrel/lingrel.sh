#!/bin/bash
# lingrel seen from outside, with the fixtures of tests/fixtures/lingrel/make_fixtures.py: the
# command-line texts (checked against python3's argparse) and statuses, the load failures, the
# echo model under wait2 and ganz, sentence requests, and what malformed input leaves behind.
# Usage: lingrel.sh PATH/TO/lingrel FIXTURE-FOLDER
set -uo pipefail

L=${1:?path of lingrel}
FX=${2:?fixture folder}
[[ -d "$FX/echo-modell" && -d "$FX/tokenizer" ]] || { echo "fehlt: $FX (ctest erzeugt es)"; exit 1; }

T=$(mktemp -d /tmp/tessora-lingrel-XXXXXX)
trap 'rm -rf "$T"' EXIT

failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }
# eq WHAT ACTUAL EXPECTED
eq() { [[ "$2" == "$3" ]] || bad "$1:"$'\n'"»$2«"$'\n'"statt"$'\n'"»$3«"; }
# Times differ from run to run: every float after these keys becomes #.
maske() { sed -E 's/"(laden_s|mt_ms|t_mt|t)": [0-9.e+-]+/"\1": #/g'; }

usage='usage: lingrel [-h] --modell MODELL --tokenizer TOKENIZER [--marke MARKE] [--strategie STRATEGIE] [--stabil STABIL] [--threads THREADS] [--ziel ZIEL] [--ohne-sperre]'

# --- command line ---------------------------------------------------------------------------
out=$("$L" 2>"$T/err"); rc=$?
eq "ohne Argumente: Ausgabe und Status" "$out ($rc)" " (2)"
eq "ohne Argumente: Fehlertext" "$(cat "$T/err")" "$usage"$'\n'"lingrel: error: the following arguments are required: --modell, --tokenizer"
# the same parser written with the reference library gives the same two lines
COLUMNS=1000 /usr/bin/python3 - 2>"$T/argparse" <<'PY'
import argparse
p = argparse.ArgumentParser(prog="lingrel", allow_abbrev=False)
p.add_argument("--modell", required=True)
p.add_argument("--tokenizer", required=True)
p.add_argument("--marke", default="")
p.add_argument("--strategie", default="wait4")
p.add_argument("--stabil", type=float, default=0.25)
p.add_argument("--threads", type=int, default=4)
p.add_argument("--ziel", default="")
p.add_argument("--ohne-sperre", action="store_true")
p.parse_args([])
PY
eq "gegen argparse" "$(cat "$T/err")" "$(cat "$T/argparse")"

out=$("$L" --modell /m --tokenizer /t -h 2>"$T/err"); rc=$?
eq "Hilfe: Ausgabe und Status" "$out ($rc)" " (0)"
eq "Hilfe: Fehlertext" "$(cat "$T/err")" "$usage"

out=$("$L" --modell=/m --tok /t 2>"$T/err"); rc=$?
eq "abgekürzte Option: Ausgabe und Status" "$out ($rc)" " (2)"
eq "abgekürzte Option: Fehlertext" "$(cat "$T/err")" "$usage"$'\n'"lingrel: error: unrecognized arguments: --tok"

# --- load failures: greeting, one fatal line, nothing on stderr, status 1 ---------------------
out=$("$L" --modell /nicht/da/ --tokenizer /nicht/da </dev/null 2>"$T/err"); rc=$?
eq "nicht ladbar: Gruß" "$(sed -n 1p <<<"$out")" '{"typ": "hallo", "protokoll": 1, "stufe": "uebersetzen", "baustein": "opus-ct2-nativ", "version": "da"}'
[[ "$(sed -n 2p <<<"$out")" == '{"typ": "fehler", "text": "Modell nicht ladbar: SentencePiece /nicht/da/source.spm: '* ]] \
    || bad "nicht ladbar: $(sed -n 2p <<<"$out")"
eq "nicht ladbar: Zeilen, Status, Fehlertext" "$(wc -l <<<"$out") ($rc) »$(cat "$T/err")«" "2 (1) »«"

# a vocabulary with a nested object is corrupt, not short
mkdir -p "$T/verschachtelt" "$T/anders"
cp "$FX/tokenizer/source.spm" "$FX/tokenizer/target.spm" "$T/verschachtelt/"
echo '{"</s>": 0, "<unk>": 1, "b": {"c": 2}, "<pad>": 3}' >"$T/verschachtelt/vocab.json"
out=$("$L" --modell "$FX/echo-modell" --tokenizer "$T/verschachtelt" </dev/null 2>"$T/err"); rc=$?
eq "verschachteltes Vokabular" "$(sed -n 2p <<<"$out") ($rc)" '{"typ": "fehler", "text": "Modell nicht ladbar: vocab.json: nur {Zeichenfolge: Zahl} erwartet", "fatal": true} (1)'

# a tokenizer whose id table does not match the model's target vocabulary
cp "$FX/tokenizer/source.spm" "$FX/tokenizer/target.spm" "$T/anders/"
sed 's/"▁test": 10,/"▁Test": 10,/' "$FX/tokenizer/vocab.json" >"$T/anders/vocab.json"
if ! cmp -s "$FX/tokenizer/vocab.json" "$T/anders/vocab.json"; then
    out=$("$L" --modell "$FX/echo-modell" --tokenizer "$T/anders" </dev/null 2>"$T/err"); rc=$?
    eq "fremdes Vokabular" "$(sed -n 2p <<<"$out") ($rc)" '{"typ": "fehler", "text": "Modell nicht ladbar: Vokabular von Modell und Tokenizer passen nicht zusammen: Id 10 „▁test“ ≠ „▁Test“", "fatal": true} (1)'
else
    bad "fremdes Vokabular: ▁test steht nicht unter Id 10 der Fixtur"
fi

# --- the echo model ---------------------------------------------------------------------------
WOERTER='[{"w":"das","e":0.5,"eu":10.5},{"w":"ist","e":1.0,"eu":11.0},{"w":"ein","e":1.5,"eu":11.5},{"w":"test","e":2.0,"eu":12.0}]'
TEIL='{"typ":"teil","satz":0,"bis":3.0,"t":20.0,"rechen":0.05,"woerter":'$WOERTER'}'
FINAL='{"typ":"final","satz":0,"t":20.0,"rechen":0.05,"woerter":'$WOERTER'}'
echo_run() { "$L" --modell "$FX/echo-modell" --tokenizer "$FX/tokenizer" "$@"; }

out=$( (echo "$TEIL"; sleep 1; echo "$FINAL") | echo_run --strategie wait2 2>"$T/err"); rc=$?
eq "wait2" "$(maske <<<"$out")" '{"typ": "hallo", "protokoll": 1, "stufe": "uebersetzen", "baustein": "opus-ct2-nativ", "version": "echo-modell"}
{"typ": "bereit", "laden_s": #}
{"typ": "stueck", "satz": 0, "seg": 0, "woerter": ["das", "ist", "ein"], "letztes": false, "quelle_n": 4, "quelle_eu": 12.0, "t_asr": 20.0, "asr_ms": 50.0, "mt_ms": #, "t_mt": #}
{"typ": "stueck", "satz": 0, "seg": 0, "woerter": ["test"], "letztes": true, "quelle_n": 4, "quelle_eu": 12.0, "t_asr": 20.0, "asr_ms": 50.0, "mt_ms": #, "t_mt": #}
{"typ": "segende", "satz": 0, "seg": 0, "diag_eu": [10.5, 11.0, 11.5, 12.0], "quelle": "das ist ein test", "ziel": "das ist ein test", "t": #}
{"typ": "ende"}'
eq "wait2: Status und Fehlertext" "$rc »$(cat "$T/err")«" "0 »«"

out=$( (echo "$TEIL"; sleep 1; echo "$FINAL") | echo_run --strategie ganz 2>"$T/err"); rc=$?
eq "ganz: Stücke" "$(grep '"stueck"' <<<"$out" | maske)" '{"typ": "stueck", "satz": 0, "seg": 0, "woerter": ["das", "ist", "ein", "test"], "letztes": true, "quelle_n": 4, "quelle_eu": 12.0, "t_asr": 20.0, "asr_ms": 50.0, "mt_ms": #, "t_mt": #}'
eq "ganz: Status" "$rc" 0

out=$( (echo '{"typ":"satz","id":7,"text":"das ist ein test"}'; sleep 1
        echo '{"typ":"satz","id":7,"text":"das ist ein test","bis":1}'; sleep 1) | echo_run 2>"$T/err"); rc=$?
eq "Satzanfragen" "$(sed -n '3,4p' <<<"$out" | maske)" '{"typ": "satz_ergebnis", "id": 7, "text": "das ist ein test", "mt_ms": #}
{"typ": "satz_verworfen", "id": 7}'
eq "Satzanfragen: Status" "$rc" 0

# --- a malformed relayed line costs only itself -----------------------------------------------
BAD='{"typ":"teil","satz":0,"bis":3.0,"woerter":[{"w":5,"e":0.5}]}'
out=$( (echo "$TEIL"; sleep 1; echo "$BAD"; sleep 1; echo "$FINAL") | echo_run --strategie wait2 2>"$T/err"); rc=$?
eq "falsches Wort: Fehlertext" "$(cat "$T/err")" "lingrel: TypeError: Wort ist kein Text"
eq "falsches Wort: Ziel und Status" "$(grep -o '"ziel": "[^"]*"' <<<"$out") ($rc)" '"ziel": "das ist ein test" (0)'
eq "falsches Wort: letzte Zeile" "$(tail -n 1 <<<"$out")" '{"typ": "ende"}'

if ((failures > 0)); then
    echo "$failures Prüfungen fehlgeschlagen"
    exit 1
fi
echo "lingrel: alle Prüfungen bestanden"
