#!/bin/bash
# kanal-probe seen from outside: one direction over scripted engines plays two sentences into a
# WAV file; the lead-in, the tone, the log lines and the sentence records are checked with sox
# and jq. Usage: kanal-probe.sh PATH/TO/kanal-probe
set -uo pipefail

P=${1:?path of kanal-probe}
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../../fixtures/interpreter

for tool in sox soxi jq; do
    command -v $tool >/dev/null || { echo "fehlt: $tool (scripts/setup installiert es)"; exit 1; }
done

T=$(mktemp -d /tmp/tessora-kanal-probe-XXXXXX)
trap 'rm -rf "$T"' EXIT

failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }
eq() { [[ "$2" == "$3" ]] || bad "$1: »$2« statt »$3«"; }

# awk for arithmetic on decimals: bc is not everywhere.
rechne() { awk "BEGIN { print ($1) ? 1 : 0 }"; }

start=$(date +%s.%N)
"$P" --skript "$fixtures/zwei-saetze.json" --aus "$T/k.wav" --saetze "$T/k.jsonl" >"$T/log" 2>"$T/err"
rc=$?
dauer=$(awk "BEGIN { printf \"%.1f\", $(date +%s.%N) - $start }")
eq "Ende" "$rc" 0
[[ $(rechne "$dauer < 20") == 1 ]] || bad "dauerte ${dauer} s"

eq "Rate" "$(soxi -r "$T/k.wav")" 48000
eq "Kanäle" "$(soxi -c "$T/k.wav")" 1
amplitude() { sox "$T/k.wav" -n trim "$1" "$2" stat 2>&1 | awk '/^Maximum amplitude/ {print $3}'; }
eq "Vorlauf still" "$(amplitude 0 1.95)" "0.000000"
# The voice starts with the end of the lead-in on an idle machine, later on a loaded one: its
# level is measured in the 0.1 s from 0.05 s after it starts (what is left once sox has cut the
# silence before it tells where that is).
rest=$(sox "$T/k.wav" -n trim 1.95 silence 1 1s 0.01 stat 2>&1 | awk '/^Length/ {print $3}')
beginn=$(awk "BEGIN { print $(soxi -D "$T/k.wav") - ${rest:-0} }")
ton=$(amplitude "$(awk "BEGIN { print $beginn + 0.05 }")" 0.1)
[[ $(rechne "$ton > 0.45 && $ton < 0.55") == 1 ]] || bad "Ton nach dem Vorlauf: $ton"

for zeile in "hoeren en→de erkennen: – → A (Start)" "hoeren: en→de A › B › C" "hoeren: gestoppt"; do
    grep -qxF "$zeile" "$T/log" || bad "Logzeile fehlt: $zeile"
done
grep -qE '^hoeren: rueckstand=.* bereit=2/2( |$)' "$T/log" || bad "keine Statistikzeile mit bereit=2/2"

eq "Sätze" "$(wc -l <"$T/k.jsonl")" 2
eq "Bausteine" "$(jq -c '[.satz.erkennen, .satz.uebersetzen, .satz.vorlesen]' "$T/k.jsonl" | sort -u)" \
    '["A","B","C"]'
eq "Stimmbeginn" "$(jq -r '.satz.stimme_beginn | test("^[0-9T:-]+Z$")' "$T/k.jsonl" | sort -u)" true

if (( failures > 0 )); then
    echo "--- Log"; cat "$T/log" "$T/err"
    exit 1
fi
echo "kanal-probe: alles gut (${dauer} s)"
