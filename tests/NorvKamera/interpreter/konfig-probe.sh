#!/bin/bash
# konfig-probe seen from outside: the older format's conversion read back with jq, decoding the
# probe's own output, the refused version and direction, and the tempo with non-finite keys.
# Usage: konfig-probe.sh PATH/TO/konfig-probe
set -uo pipefail

P=${1:?path of konfig-probe}
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../../fixtures/interpreter

command -v jq >/dev/null || { echo "fehlt: jq (scripts/setup installiert es)"; exit 1; }

T=$(mktemp -d /tmp/tessora-konfig-probe-XXXXXX)
trap 'rm -rf "$T"' EXIT

failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }
# eq WHAT ACTUAL EXPECTED
eq() { [[ "$2" == "$3" ]] || bad "$1: »$2« statt »$3«"; }
# run EXPECTED-EXIT OUTFILE ARGS…
run() {
    local want=$1 out=$2; shift 2
    "$P" "$@" >"$out" 2>"$T/err"
    local rc=$?
    [[ $rc == "$want" ]] || bad "konfig-probe $*: Ende $rc statt $want ($(cat "$T/err"))"
}

# The older format becomes blocks and a standard switch of the current one.
run 0 "$T/v1" decode "$fixtures/v1.json"
eq "opus-Argumente" "$(jq -c .bausteine.opus.argumente "$T/v1")" \
    '["-u","/opt/helfer/uebersetzer.py","--modell","{modell}","--tokenizer","{tokenizer}","--marke","{marke}","--strategie","wait4","--stabil","0.25","--threads","4"]'
eq "Fassung" "$(jq .fassung "$T/v1")" 2
eq "Vorlesen" "$(jq -c .weichen.standard.vorlesen "$T/v1")" '["apple-stimme"]'
eq "keine alten Schlüssel" "$(jq -c '[has("asr_helfer","python","modelle","uebersetzer")]' "$T/v1")" \
    '[false,false,false,false]'
eq "Schlüssel sortiert" "$(jq -cS . "$T/v1")" "$(cat "$T/v1")"

# Decoding its own output, from a file and from stdin, gives the same bytes.
run 0 "$T/v1b" decode "$T/v1"
cmp -s "$T/v1" "$T/v1b" || bad "Wiedergelesenes weicht ab: $(diff "$T/v1" "$T/v1b" | head -3)"
"$P" decode - <"$T/v1" >"$T/v1c" 2>/dev/null || bad "decode - schlägt fehl"
cmp -s "$T/v1" "$T/v1c" || bad "decode - weicht ab"

run 1 "$T/f3" decode "$fixtures/fassung3.json"
eq "Fassung 3" "$(cat "$T/f3")" \
    "Zudadavizer-Einstellung: Fassung 3 ist neuer als diese App (kann bis 2)"
run 1 "$T/hd" decode "$fixtures/hoeren-de.json"
eq "hoeren de" "$(cat "$T/hd")" \
    "Zudadavizer-Einstellung: Richtung „de“: erwartet „quelle-ziel“ oder „aus“"

run 0 "$T/t" tempo "$fixtures/tempo-nan.json" 0.5
eq "Tempo bei 0.5 s" "$(cat "$T/t")" 1.12
run 0 "$T/t" tempo "$fixtures/tempo-nan.json" 100
eq "Tempo bei 100 s" "$(cat "$T/t")" 1.24
run 0 "$T/t" tempo "$fixtures/tempo-nan.json" 0.1
eq "Tempo bei 0.1 s" "$(cat "$T/t")" 1.0

run 1 "$T/x" decode "$T/gibt-es-nicht.json"
run 2 "$T/x" tempo "$fixtures/tempo-nan.json" schnell

if ((failures > 0)); then
    echo "$failures Fehler"
    exit 1
fi
echo "konfig-probe: alles in Ordnung"
