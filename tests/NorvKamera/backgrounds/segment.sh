#!/bin/bash
# tessora-backdrop segment seen from outside: the person mask of a real portrait at the default
# quality (the landscape model), its repeatability, a flat picture without a person, and a
# missing or truncated model.
# Usage: segment.sh PATH/TO/tessora-backdrop MODELS_DIR
set -uo pipefail

B=${1:?path of tessora-backdrop}
M=${2:?folder of the model files}
A=/usr/lib/python3/dist-packages/skimage/data/astronaut.png
PY=/usr/bin/python3
T=$(mktemp -d /tmp/tessora-segment-XXXXXX)
trap 'rm -rf "$T"' EXIT
failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }

out=$("$B" segment --in "$A" --models "$M" -o "$T/m.png" 2>"$T/err"); rc=$?
[ $rc -eq 0 ] || bad "segment: Ende $rc: $(cat "$T/err")"
first=$(printf '%s\n' "$out" | head -n1)
[ "$first" = "selfie_segmentation_landscape.tflite 144x256" ] || bad "Modellzeile »$first«"
printf '%s\n' "$out" | grep -Eq '^Modell [0-9]+\.[0-9] ms$' || bad "keine Modell-Millisekunden"
printf '%s\n' "$out" | grep -Eq '^Maske [0-9]+\.[0-9] ms$' || bad "keine Masken-Millisekunden"
face=$(printf '%s\n' "$out" | sed -n 's/^Gesicht \([0-9]*,[0-9]*,[0-9]*,[0-9]*\)$/\1/p')
[ -n "$face" ] || bad "kein Gesicht gefunden: $out"

# The face is person: its box without the outer tenth nearly everywhere, the whole box a little
# less, since its lower corners show the wall beside the chin; the flag and the wall with the model shuttle are not.
if [ -n "$face" ] && [ $rc -eq 0 ]; then
  "$PY" - "$T/m.png" "$face" <<'PYTHON' || bad "Maske passt nicht zum Bild"
import sys
import numpy as np
from PIL import Image
mask = np.asarray(Image.open(sys.argv[1]))
assert mask.shape == (512, 512), mask.shape
x, y, w, h = map(int, sys.argv[2].split(","))
dx, dy = w // 10, h // 10
face = mask[y + dy:y + h - dy, x + dx:x + w - dx]
whole = mask[y:y + h, x:x + w]
# name: (share that holds, share needed)
checks = {
    "Gesicht >= 200": ((face >= 200).mean(), 0.95),
    "Gesicht mit Rand >= 200": ((whole >= 200).mean(), 0.94),
    "Flagge <= 30": ((mask[0:64, 0:64] <= 30).mean(), 0.95),
    "Wand und Modell <= 30": ((mask[0:64, 448:512] <= 30).mean(), 0.95),
}
failed = [f"{name}: {share:.3f}" for name, (share, needed) in checks.items() if share < needed]
if failed:
    print("\n".join(failed))
sys.exit(1 if failed else 0)
PYTHON
fi

"$B" segment --in "$A" --models "$M" -o "$T/m2.png" >/dev/null 2>&1 || bad "zweiter Lauf"
cmp -s "$T/m.png" "$T/m2.png" || bad "zwei Läufe geben verschiedene Masken"

# A flat grey picture holds no person.
"$PY" -c "from PIL import Image; Image.new('RGB', (512, 512), (128, 128, 128)).save('$T/grau.png')"
"$B" segment --in "$T/grau.png" --models "$M" -o "$T/g.png" >/dev/null 2>&1 || bad "graues Bild"
"$PY" -c "
import sys; import numpy as np; from PIL import Image
sys.exit(0 if np.asarray(Image.open('$T/g.png')).max() <= 30 else 1)" ||
  bad "graues Bild: Maske über 30"

# No model, or a truncated one: exit 1 with the reason, no mask.
mkdir "$T/leer" "$T/kurz"
model=selfie_segmentation_landscape.tflite
head -c 4096 "$M/$model" >"$T/kurz/$model"
for folder in leer kurz; do
  "$B" segment --in "$A" --models "$T/$folder" -o "$T/$folder.png" >/dev/null 2>"$T/err"
  rc=$?
  [ $rc -eq 1 ] || bad "Modell $folder: Ende $rc statt 1"
  grep -q "Freistellung nicht verfügbar: .*$model.*; das Kamerabild bleibt ohne Hintergrund" \
    "$T/err" ||
    bad "Modell $folder: keine Zeile »Freistellung nicht verfügbar« ($(cat "$T/err"))"
  [ ! -e "$T/$folder.png" ] || bad "Modell $folder: trotzdem eine Maske geschrieben"
done

"$B" segment --in "$A" --quality Fast -o "$T/x.png" >/dev/null 2>&1; rc=$?
[ $rc -eq 2 ] || bad "--quality Fast: Ende $rc statt 2"

[ $failures -eq 0 ] && echo "segment: alles in Ordnung"
exit $((failures > 0))
