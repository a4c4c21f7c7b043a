#!/bin/bash
# The interpreter end to end on the system engines, no scripted engine: the sentences of
# tests/fixtures/systemsprache/saetze-en.txt spoken by espeak-ng's Klatt voice and joined with
# 0.8 s gaps, heard by zudadavizer-probe through pocketsphinx, Apertium and espeak-ng into
# Spanish and measured against the spoken text. Checked are what holds however loaded the machine
# is: the word error rate, the direction's engines and readiness lines, one sentence record naming
# the three engines, the lead-in before the first sentence's voice and the voice file. The words
# themselves are never compared: a single synthetic sentence is misheard now and then.
# Usage: zudadavizer-probe-system.sh PATH/TO/zudadavizer-probe
set -uo pipefail

P=${1:?path of zudadavizer-probe}
here=$(cd "$(dirname "$0")" && pwd)
F=$here/../../../fixtures/systemsprache

for tool in espeak-ng sox soxi jq awk; do
    command -v $tool >/dev/null || { echo "fehlt: $tool (scripts/setup installiert es)"; exit 1; }
done
# Without the engines' data there is nothing to run end to end.
[[ -f /usr/share/pocketsphinx/model/en-us/en-us.lm.bin ]] ||
    { echo "übersprungen: pocketsphinx-en-us fehlt"; exit 77; }
[[ -f /usr/share/apertium/modes/eng-spa.mode ]] ||
    { echo "übersprungen: apertium-eng-spa fehlt"; exit 77; }

T=$(mktemp -d /tmp/tessora-systemsprache-XXXXXX)
trap 'rm -rf "$T"' EXIT

. "$here/../../../lib/pruefen.sh"

# The spoken meeting: each sentence, then 0.8 s of silence; the last gap is longer so the
# recogniser hears the last sentence end before the file does.
n=0
teile=()
while IFS= read -r satz; do
    [[ -n $satz ]] || continue
    n=$((n + 1))
    espeak-ng -v en-us+klatt -w "$T/satz$n.wav" "$satz" || { echo "espeak-ng scheitert: $satz"; exit 1; }
    teile+=("$T/satz$n.wav" "$T/pause.wav")
done <"$F/saetze-en.txt"
sox -n -r "$(soxi -r "$T/satz1.wav")" -c 1 -b 16 "$T/pause.wav" trim 0 0.8
sox "${teile[@]}" "$T/pause.wav" "$T/en.wav" || { echo "sox scheitert"; exit 1; }

"$P" --katalog "$F/katalog.json" --ein "$T/en.wav" --aus "$T/aus.wav" --stimme "$T/es.wav" \
    --saetze "$T/s.jsonl" --texte --referenz "$F/saetze-en.txt" >"$T/log" 2>"$T/err"
eq "Ende" "$?" 0

hat "Richtung" "notice hoeren: en→es systemerkennung › systemuebersetzung › systemstimme"
grep -qE "^notice systemerkennung: bereit nach [0-9]+\.[0-9] s \(Systemerkennung en-US\)$" "$T/log" ||
    bad "systemerkennung nicht bereit"
grep -qE "^notice systemuebersetzung: bereit nach [0-9]+\.[0-9] s \(Systemübersetzung en→es\)$" \
    "$T/log" || bad "systemuebersetzung nicht bereit"

# "WER: 5.1 % (2/39)": every reference word counted, at most a quarter of them wrong.
wer=$(grep -E '^WER: ' "$T/log" | tail -1)
if [[ $wer =~ ^WER:\ [0-9]+\.[0-9]\ %\ \(([0-9]+)/([0-9]+)\)$ ]]; then
    fehler=${BASH_REMATCH[1]}
    woerter=${BASH_REMATCH[2]}
    eq "Referenzwörter" "$woerter" "$(tr -d '[:punct:]' <"$F/saetze-en.txt" | wc -w)"
    ((fehler * 4 <= woerter)) || bad "zu viele Fehler: $wer"
else
    bad "keine WER-Zeile: »$wer«"
fi

# Each recognised sentence is printed with its texts and latencies.
erkannt=$(grep -c '^  erkannt: ' "$T/log")
((erkannt >= 1)) || bad "kein Satz erkannt"
eq "Übersetzungen" "$(grep -c '^  übersetzt: ' "$T/log")" "$erkannt"
eq "Satzende → Ton" "$(grep -cE '^  Satzende → Ton: [0-9]+\.[0-9]{2} s$' "$T/log")" "$erkannt"
eq "hörbar nach" "$(grep -cE '^  hörbar nach: -?[0-9]+\.[0-9]{2} s$' "$T/log")" "$erkannt"
# The first voice follows an empty output: the 2 s lead-in comes first (a stalled output thread
# may stamp it up to a second early).
erstes=$(grep -m1 -E '^  hörbar nach: ' "$T/log" | awk '{ print $3 }')
[[ $(rechne "${erstes:-0} >= 1.0") == 1 ]] || bad "erste Stimme ohne Vorlauf: ${erstes:-–} s"

drei=$(jq -c 'select(.satz.erkennen == "systemerkennung" and .satz.uebersetzen == "systemuebersetzung"
                     and .satz.vorlesen == "systemstimme") | .satz' "$T/s.jsonl" | wc -l)
((drei >= 1)) || bad "kein Satzeintrag der drei Systembausteine"

eq "Stimme Rate" "$(soxi -r "$T/es.wav")" 48000
eq "Stimme Kanäle" "$(soxi -c "$T/es.wav")" 1
spitze=$(sox "$T/es.wav" -n stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }')
[[ $(rechne "${spitze:-0} > 0.05") == 1 ]] || bad "Stimme zu leise: ${spitze:-–}"

if ((failures > 0)); then
    echo "--- Protokoll"; cat "$T/log"; echo "--- stderr"; cat "$T/err"
    exit 1
fi
grep -E '^(Satz |  |WER: )' "$T/log"
echo "zudadavizer-probe auf den Systembausteinen: alles gut"
