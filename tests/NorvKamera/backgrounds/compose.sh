#!/bin/bash
# tessora-backdrop compose seen from outside, as a new user blurs the room: the portrait's own
# photo as a picture fill with blur 1 behind the person. The face stays sharp, the flag and the
# wall with the model shuttle go soft; without a model the picture comes out as it went in.
# Usage: compose.sh PATH/TO/tessora-backdrop SOURCE_DIR
set -uo pipefail

B=${1:?path of tessora-backdrop}
S=${2:?source folder}
A=/usr/lib/python3/dist-packages/skimage/data/astronaut.png
PY=/usr/bin/python3
T=$(mktemp -d /tmp/tessora-compose-XXXXXX)
trap 'rm -rf "$T"' EXIT
failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }

mkdir "$T/f" "$T/leer"
cp "$A" "$T/f/raum.png"
backdrop="$S/tests/fixtures/backgrounds/raum-unscharf.json"

out=$("$B" compose --in "$A" --backdrop "$backdrop" --folder "$T/f" \
  --probe 0,0,64,64 --probe 448,0,64,64 -o "$T/a.png" 2>"$T/err"); rc=$?
[ $rc -eq 0 ] || bad "compose: Ende $rc: $(cat "$T/err")"
[ -s "$T/a.png" ] || bad "kein Bild geschrieben"
face=$(printf '%s\n' "$out" | sed -n 's/^Gesicht [0-9,]* Schärfe \([0-9.]*\)$/\1/p')
probes=$(printf '%s\n' "$out" | sed -n 's/^Probe [0-9,]* Schärfe \([0-9.]*\)$/\1/p')
[ -n "$face" ] || bad "kein Gesicht: $out"
[ "$(printf '%s\n' "$probes" | grep -c .)" -eq 2 ] || bad "nicht zwei Proben: $out"
if [ -n "$face" ]; then
  awk -v r="$face" 'BEGIN { exit !(r >= 0.8) }' || bad "Gesicht unscharf: $face"
fi
for ratio in $probes; do
  awk -v r="$ratio" 'BEGIN { exit !(r <= 0.15) }' || bad "Probe zu scharf: $ratio"
done

# No model: the camera picture itself, neither background nor badge.
"$B" compose --in "$A" --backdrop "$backdrop" --folder "$T/f" --models "$T/leer" \
  -o "$T/b.png" >/dev/null 2>"$T/err2"; rc=$?
[ $rc -eq 0 ] || bad "compose ohne Modell: Ende $rc: $(cat "$T/err2")"
grep -q "Freistellung nicht verfügbar" "$T/err2" || bad "kein Hinweis auf das fehlende Modell"
"$PY" - "$A" "$T/b.png" <<'PYTHON' || bad "ohne Modell weicht das Bild vom Eingang ab"
import sys
import numpy as np
from PIL import Image
given = np.asarray(Image.open(sys.argv[1]).convert("RGB")).astype(int)
made = np.asarray(Image.open(sys.argv[2]).convert("RGB")).astype(int)
sys.exit(0 if given.shape == made.shape and np.abs(given - made).max() <= 1 else 1)
PYTHON

"$B" compose --in "$A" --backdrop "$backdrop" --folder "$T/f" --probe 1,2,3 -o "$T/c.png" \
  >/dev/null 2>&1; rc=$?
[ $rc -eq 2 ] || bad "--probe 1,2,3: Ende $rc statt 2"
"$B" compose --in "$T/fehlt.png" --backdrop "$backdrop" --folder "$T/f" -o "$T/c.png" \
  >/dev/null 2>&1; rc=$?
[ $rc -eq 1 ] || bad "fehlendes Bild: Ende $rc statt 1"

[ $failures -eq 0 ] && echo "compose: alles gut"
exit $((failures > 0))
