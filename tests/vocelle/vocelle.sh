#!/bin/bash
# vocelle seen from outside, with the model sets of tests/fixtures/vocelle/make_fixtures.py:
# speaking and decoding the samples, request errors, dropped lines, the silence retry, the base
# tempo 0 and NaN, an undecodable model path and an operator the interpreter lacks.
# Usage: vocelle.sh PATH/TO/vocelle FIXTURE-FOLDER
set -uo pipefail

V=${1:?path of vocelle}
FX=${2:?fixture folder}
[[ -d "$FX/tts-demo/onnx" && -d "$FX/tts-stumm/onnx" ]] || { echo "fehlt: $FX (ctest erzeugt es)"; exit 1; }

T=$(mktemp -d /tmp/tessora-vocelle-XXXXXX)
trap 'rm -rf "$T"' EXIT

failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }
# eq WHAT ACTUAL EXPECTED
eq() { [[ "$2" == "$3" ]] || bad "$1:"$'\n'"»$2«"$'\n'"statt"$'\n'"»$3«"; }
# like WHAT ACTUAL PATTERN (bash glob)
like() { [[ "$2" == $3 ]] || bad "$1:"$'\n'"»$2«"$'\n'"passt nicht zu"$'\n'"»$3«"; }

DEMO=(--modelle "$FX/tts-demo/onnx" --stimmen "$FX/tts-demo/voice_styles")
STUMM=(--modelle "$FX/tts-stumm/onnx" --stimmen "$FX/tts-stumm/voice_styles")
ZAHL='[0-9]*([0-9.e+-])'
shopt -s extglob

# --- speaking a text as a new user would ----------------------------------------------------
echo '{"typ":"sprich","id":1,"text":"Hallo Welt.","sprache":"de"}' | "$V" "${DEMO[@]}" >"$T/o.txt" 2>"$T/e.txt"
eq "sprechen: Status" "$?" 0
eq "sprechen: Zeilen" "$(wc -l <"$T/o.txt")" 4
like "sprechen: Gruß" "$(sed -n 1p "$T/o.txt")" '{"baustein":"supertonic-3",*"version":"Supertonic 3 aafc6e3, Tessora-ONNX 0.1, 8 Schritte, 3 Fäden"}'
eq "sprechen: Gruß ganz" "$(sed -n 1p "$T/o.txt")" '{"baustein":"supertonic-3","protokoll":1,"stufe":"vorlesen","typ":"hallo","version":"Supertonic 3 aafc6e3, Tessora-ONNX 0.1, 8 Schritte, 3 Fäden"}'
like "sprechen: bereit" "$(sed -n 2p "$T/o.txt")" '{"laden_s":'"$ZAHL"',"typ":"bereit"}'
like "sprechen: ton" "$(sed -n 3p "$T/o.txt")" '{"hz":24000,"id":1,"pcm":"+([A-Za-z0-9+/=])","rechen_ms":'"$ZAHL"',"typ":"ton"}'
eq "sprechen: ende" "$(sed -n 4p "$T/o.txt")" '{"typ":"ende"}'
eq "sprechen: Standardfehler" "$(cat "$T/e.txt")" ""

# 20 scalars of "<de>Hallo Welt.</de>" at 0.01 s, kept at speed 1.05
grep -o '"pcm":"[^"]*"' "$T/o.txt" | cut -d'"' -f4 | base64 -d >"$T/t.f32" \
    && sox -t f32 -r 24000 -c 1 "$T/t.f32" "$T/t.wav" \
    && eq "Dauer der Samples" "$(soxi -D "$T/t.wav")" 0.200000 \
    || bad "Samples nicht dekodierbar"
# a sine of amplitude 0.5
like "Spitze" "$(sox "$T/t.wav" -n stat 2>&1 | sed -n 's/^Maximum amplitude: *//p')" '0.5000*'

# --- request errors and dropped lines --------------------------------------------------------
{
    echo '{"typ":"sprich","id":2,"text":"Hallo.","sprache":"DE"}'
    echo '{"typ":"sprich","id":3,"text":"Hallo.","stimme":"../F2"}'
    echo '{"typ":"sprich","id":4,"text":"Hallo.","stimme":"X9"}'
    echo 'kein json'
    echo '[]'
    echo '{"x":1}'
    echo '{"typ":"ende"}'
    echo '{"typ":"sprich","id":5,"text":"Hallo.","stimme":"M1"}'
} | "$V" "${DEMO[@]}" >"$T/o.txt" 2>"$T/e.txt"
eq "Fehler: Status" "$?" 0
eq "Fehler: Zeilen" "$(wc -l <"$T/o.txt")" $((2 + 6 + 1 + 1))
eq "Sprache" "$(sed -n 3p "$T/o.txt")" '{"fatal":false,"id":2,"text":"Sprache „DE“ kann Supertonic nicht","typ":"fehler"}'
like "Sprache: ton" "$(sed -n 4p "$T/o.txt")" '{"hz":24000,"id":2,"pcm":"","rechen_ms":*,"typ":"ton"}'
eq "Stimme ungültig" "$(sed -n 5p "$T/o.txt")" '{"fatal":false,"id":3,"text":"Stimme „../F2“ ungültig","typ":"fehler"}'
eq "Stimme fehlt" "$(sed -n 7p "$T/o.txt")" '{"fatal":false,"id":4,"text":"Stimme „X9“ fehlt ('"$FX"'/tts-demo/voice_styles/X9.json)","typ":"fehler"}'
like "M1 spricht" "$(sed -n 9p "$T/o.txt")" '{"hz":24000,"id":5,"pcm":"+([A-Za-z0-9+/=])",*'
eq "ende" "$(sed -n 10p "$T/o.txt")" '{"typ":"ende"}'
eq "Fehler auf Standardfehler" "$(cat "$T/e.txt")" "vocelle: Sprache „DE“ kann Supertonic nicht
vocelle: Stimme „../F2“ ungültig
vocelle: Stimme „X9“ fehlt ($FX/tts-demo/voice_styles/X9.json)"

# input closed at once
out=$("$V" "${DEMO[@]}" </dev/null); rc=$?
eq "ohne Eingabe" "$(sed -n 3p <<<"$out") $(wc -l <<<"$out") ($rc)" '{"typ":"ende"} 3 (0)'

# --- silence retry: the fehler line has the text, standard error does not ---------------------
echo '{"typ":"sprich","id":6,"text":"Hallo Welt."}' | "$V" "${STUMM[@]}" >"$T/o.txt" 2>"$T/e.txt"
eq "still: Status" "$?" 0
eq "still: fehler" "$(sed -n 3p "$T/o.txt")" '{"fatal":false,"id":6,"text":"Stück stumm, neu im Grundtempo: Hallo Welt.","typ":"fehler"}'
like "still: ton" "$(sed -n 4p "$T/o.txt")" '{"hz":1000,"id":6,"pcm":"+([A-Za-z0-9+/=])",*"typ":"ton"}'
eq "still: nur ein ton" "$(grep -c '"typ":"ton"' "$T/o.txt")" 1
eq "still: Standardfehler" "$(cat "$T/e.txt")" "vocelle: Stück stumm, neu im Grundtempo"

# --- base tempo 0 and NaN reach "bereit" and answer ----------------------------------------
for tempo in 0 nan inf -1; do
    out=$(echo '{"typ":"sprich","id":7,"text":"Hallo.","tempo":1e39}' | "$V" "${DEMO[@]}" --grundtempo "$tempo"); rc=$?
    like "Grundtempo $tempo: bereit" "$(sed -n 2p <<<"$out")" '{"laden_s":*,"typ":"bereit"}'
    like "Grundtempo $tempo: ton" "$(sed -n 3p <<<"$out")" '{"hz":24000,"id":7,"pcm":"+([A-Za-z0-9+/=])",*'
    eq "Grundtempo $tempo: Status" "$rc" 0
done

# --- an undecodable model path and an operator we lack: fatal, exit 1, no abort --------------
out=$("$V" --modelle "$(printf '/tmp/\377')" </dev/null 2>"$T/e.txt"); rc=$?
eq "Pfad 0xFF: Status" "$rc" 1
eq "Pfad 0xFF: Zeilen" "$(wc -l <<<"$out")" 2
like "Pfad 0xFF: hallo" "$(sed -n 1p <<<"$out")" '{"baustein":"supertonic-3",*"typ":"hallo",*'
like "Pfad 0xFF: fehler" "$(sed -n 2p <<<"$out")" '{"fatal":true,"text":"Modell nicht ladbar (/tmp/�): *","typ":"fehler"}'

out=$("$V" --modelle "$FX/unbekannt/onnx" --stimmen "$FX/tts-mini/voice_styles" </dev/null 2>"$T/e.txt"); rc=$?
eq "Det: Status" "$rc" 1
like "Det: hallo" "$(sed -n 1p <<<"$out")" '{"baustein":"supertonic-3",*'
eq "Det: fehler" "$(sed -n 2p <<<"$out")" '{"fatal":true,"text":"Modell nicht ladbar ('"$FX"'/unbekannt/onnx): '"$FX"'/unbekannt/onnx/duration_predictor.onnx: Operator „Det“ (Opset 17) wird nicht unterstützt","typ":"fehler"}'
eq "Det: Standardfehler" "$(cat "$T/e.txt")" "vocelle: Modell nicht ladbar ($FX/unbekannt/onnx): $FX/unbekannt/onnx/duration_predictor.onnx: Operator „Det“ (Opset 17) wird nicht unterstützt"

# --- a vocoder whose table lies in external data speaks like tts-mini -----------------------
for satz in tts-mini tts-extern; do
    echo '{"typ":"sprich","id":8,"text":"Hallo Welt."}' | "$V" --modelle "$FX/$satz/onnx" --stimmen "$FX/$satz/voice_styles" >"$T/$satz.txt"
    eq "$satz: Status" "$?" 0
    grep -o '"pcm":"[^"]*"' "$T/$satz.txt" | cut -d'"' -f4 | base64 -d | wc -c >"$T/$satz.bytes"
    eq "$satz: Samples" "$(cat "$T/$satz.bytes")" $((200 * 4))
done

if ((failures > 0)); then
    echo "$failures Prüfung(en) fehlgeschlagen"
    exit 1
fi
echo "alle Prüfungen bestanden"
