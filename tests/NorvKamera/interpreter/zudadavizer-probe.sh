#!/bin/bash
# The interpreter end to end: zudadavizer-probe runs a real run over aurello, lingrel and
# vocelle on their test models, fed from tests/fixtures/interpreter/e2e/ein.wav; the helpers'
# greeting and ready lines, the direction's start line, the sentence record and both WAV files
# are checked with grep, jq and sox, and no helper may outlive the probe.
# Usage: zudadavizer-probe.sh PATH/TO/zudadavizer-probe
set -uo pipefail

P=${1:?path of zudadavizer-probe}
here=$(cd "$(dirname "$0")" && pwd)
e2e=$here/../../fixtures/interpreter/e2e
build=$(cd "$(dirname "$P")/.." && pwd)
helfer=$build/libexec/tessora

for tool in sox soxi jq; do
    command -v $tool >/dev/null || { echo "fehlt: $tool (scripts/setup installiert es)"; exit 1; }
done
# Without a helper's models there is nothing to run end to end.
for modell in aurello/tdt-mini lingrel/echo-modell vocelle/tts-demo/onnx; do
    [[ -d $build/fixtures/$modell ]] || { echo "übersprungen: Testmodell ${modell%%/*} fehlt"; exit 77; }
done

T=$(mktemp -d /tmp/tessora-zudadavizer-probe-XXXXXX)
trap 'rm -rf "$T"' EXIT

. "$here/../../lib/pruefen.sh"
# The largest amplitude of a file, after the effects that follow it (trim).
maximum() {
    local datei=$1
    shift
    sox "$datei" -n "$@" stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }'
}

# In a session of its own, so that its helpers can be told from those of other tests running
# at the same time.
setsid --wait bash -c 'echo $$ >"$1/sid"; shift; exec "$@"' sitzung "$T" \
    "$P" --katalog "$e2e/katalog.json" --ein "$e2e/ein.wav" --aus "$T/aus.wav" \
    --stimme "$T/stimme.wav" --saetze "$T/saetze.jsonl" --texte >"$T/log" 2>"$T/err"
eq "Ende" "$?" 0
sid=$(cat "$T/sid")

hat "Erkenner" "parakeet de→en: hallo parakeet-tdt-0.6b-v3 tessora-tdt"
hat "Übersetzer" "opus de→en: hallo opus-ct2-nativ echo-modell, Protokoll 1"
hat "Stimme" "supertonic de→en: hallo supertonic-3 Supertonic 3"
for name in parakeet opus supertonic; do
    grep -qE "^notice $name de→en: bereit nach [0-9]+\.[0-9] s$" "$T/log" || bad "$name nicht bereit"
done
hat "Richtung" "notice hoeren: de→en parakeet › opus › supertonic"

# One heard sentence through the three helpers: the model's word, echoed, spoken.
satz=$(jq -c 'select(.satz.erkennen == "parakeet" and .satz.uebersetzen == "opus"
                     and .satz.vorlesen == "supertonic") | .satz' "$T/saetze.jsonl" | head -1)
[[ -n $satz ]] || bad "kein Satzeintrag der drei Helfer"
eq "textQuelle" "$(jq -r .text_quelle <<<"$satz")" "hallo"
eq "textZiel" "$(jq -r .text_ziel <<<"$satz")" "hallo"
[[ $(jq '.tts_ms > 0' <<<"$satz") == true ]] || bad "tts_ms nicht über 0: $satz"
[[ $(jq 'has("stimme_beginn")' <<<"$satz") == true ]] || bad "stimme_beginn fehlt: $satz"

for datei in aus stimme; do
    eq "$datei Rate" "$(soxi -r "$T/$datei.wav")" 48000
    eq "$datei Kanäle" "$(soxi -c "$T/$datei.wav")" 1
done
# The lead-in: nothing of the voice for the first 1.9 s, then vocelle's speech.
eq "Stimme im Vorlauf" "$(maximum "$T/stimme.wav" trim 0 1.9)" "0.000000"
[[ $(rechne "$(maximum "$T/stimme.wav" trim 1.9) > 0.01") == 1 ]] || bad "keine Stimme nach dem Vorlauf"
# The original plays through while the voice is silent.
[[ $(rechne "$(maximum "$T/aus.wav" trim 1.5 0.6) > 0.6") == 1 ]] || bad "Original nicht zu hören"

# No helper of the probe's session outlives the run.
for exe in /proc/[0-9]*/exe; do
    ziel=$(readlink "$exe" 2>/dev/null) || continue
    [[ $ziel == "$helfer"/* ]] || continue
    stat=$(cat "${exe%/exe}/stat" 2>/dev/null) || continue
    read -r _ _ _ sitzung _ <<<"${stat##*) }"
    [[ $sitzung == "$sid" ]] && bad "Helfer läuft noch: $ziel (${exe%/exe})"
done

if ((failures > 0)); then
    echo "--- Protokoll"; cat "$T/log"; echo "--- stderr"; cat "$T/err"
    exit 1
fi
echo "zudadavizer-probe: alles gut"
