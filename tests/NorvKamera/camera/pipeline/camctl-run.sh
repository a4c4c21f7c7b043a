#!/bin/bash
# camctl run seen from outside: the street clip of opencv-doc through the capture and the frame
# pipeline, its PNGs and statistics lines, black pictures in privacy mode black, usage errors.
# Usage: camctl-run.sh PATH/TO/camctl
set -uo pipefail

C=${1:?path of camctl}
failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

clip=/usr/share/doc/opencv-doc/examples/data/vtest.avi
export TESSORA_CAMERA="file:$clip"
run() { "$C" run --camera "file:$clip" --output 640x360@30 --seconds 2 --every 5 "$@"; }

run --framing off --png "$work/live" --stats "$work/live.jsonl" 2>"$work/live.log" ||
    bad "run scheiterte: $(cat "$work/live.log")"
grep -qF "Kamera läuft: file:$clip 768x576@10" "$work/live.log" || bad "kein »Kamera läuft«"
pngs=("$work"/live/*.png)
[[ ${#pngs[@]} -ge 2 ]] || bad "zu wenige PNG: ${#pngs[@]}"
for png in "${pngs[@]}"; do
    [[ $(identify -format '%wx%h' "$png") == 640x360 ]] || bad "$png ist nicht 640x360"
done
lines=$(wc -l <"$work/live.jsonl")
[[ $lines -ge 4 ]] || bad "nur $lines Statistikzeilen"
# the clip runs at 10 frames a second, and every frame is sent
fps=$(tail -n 1 "$work/live.jsonl" | jq '.fps')
[[ $(jq -n "$fps >= 7") == true ]] || bad "fps zuletzt $fps"
crop=$(tail -n 1 "$work/live.jsonl" | jq -c '.crop')
[[ $crop == '[0,72,768,432]' ]] || bad "Ausschnitt ohne Rahmung: $crop"

run --privacy black --png "$work/black" --stats "$work/black.jsonl" 2>/dev/null ||
    bad "run --privacy black scheiterte"
for png in "$work"/black/*.png; do
    [[ $(convert "$png" -format '%[fx:maxima]' info:) == 0 ]] || bad "$png ist nicht schwarz"
done

"$C" run --camera "file:$clip" --output gross --seconds 1 --png "$work/x" --every 1 \
    --stats "$work/x.jsonl" 2>/dev/null
[[ $? -eq 2 ]] || bad "--output gross endet nicht mit 2"
"$C" run --output 640x360@30 --seconds 1 --png "$work/x" --every 1 --stats "$work/x.jsonl" \
    2>/dev/null
[[ $? -eq 2 ]] || bad "fehlende --camera endet nicht mit 2"
"$C" run --camera gibtsnicht --output 640x360@30 --seconds 1 --png "$work/x" --every 1 \
    --stats "$work/x.jsonl" 2>/dev/null
[[ $? -eq 1 ]] || bad "unbekannte Kamera endet nicht mit 1"

[[ $failures -eq 0 ]] && echo "camctl run: alles in Ordnung"
exit $((failures > 0))
