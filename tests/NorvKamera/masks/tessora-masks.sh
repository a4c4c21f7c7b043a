#!/bin/bash
# tessora-masks from outside: the placeholder against its golden, masks applied to the sample
# photo (a circle, narrow blurred edges with their layers, a refused picture name), the baked
# circle and oval against ImageMagick's drawings, and camctl run with a mask through the real
# pipeline.
# Usage: tessora-masks.sh PATH/TO/tessora-masks PATH/TO/camctl
set -uo pipefail

S=${1:?path of tessora-masks}
C=${2:?path of camctl}
M=/usr/share/doc/opencv-doc/examples/data/messi5.jpg
[ -r "$M" ] || { echo "FEHLER: $M fehlt (scripts/setup installiert opencv-doc)"; exit 1; }
T=$(mktemp -d /tmp/tessora-masks-XXXXXX)
trap 'rm -rf "$T"' EXIT
fixtures=$(cd "$(dirname "$0")/../../fixtures/masks" && pwd)
failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }

. "$(dirname "$0")/../../lib/pixels.sh"
# The largest difference of any channel between two pictures, 0…255.
maxdiff() { convert "$1" "$2" -compose difference -composite -separate -evaluate-sequence max \
  -format "%[fx:round(maxima*255)]" info:; }
size() { identify -format "%wx%h" "$1"; }

# The placeholder against its golden, within ±1 per channel.
"$S" placeholder -o "$T/p.png" || bad "placeholder: Ende $?"
[ "$(size "$T/p.png")" = 640x360 ] || bad "placeholder ist $(size "$T/p.png")"
d=$(maxdiff "$T/p.png" "$fixtures/golden/placeholder.png")
[ "${d:-99}" -le 1 ] || bad "placeholder weicht um $d vom Golden ab"

# The input as the tool scales it: a mask that is off leaves it as it is.
echo '{}' >"$T/off.json"
"$S" apply --in "$M" --mask "$T/off.json" --size 1280x720 -o "$T/in720.png" ||
  bad "apply off: Ende $?"
# The blur fill as ImageMagick draws it: a quarter, sigma 720 × 0.25 / 28, four times again.
convert "$T/in720.png" -resize 320x180! -gaussian-blur 0x6.43 -resize 1280x720! "$T/blur720.png"

# A centred circle of 720: inside the input, outside the blurred frame.
"$S" apply --in "$M" --mask "$fixtures/circle.json" --size 1280x720 -o "$T/circle.png" ||
  bad "apply circle: Ende $?"
for xy in "640 360" "640 8" "290 360" "990 360" "400 200"; do
  read -r x y <<<"$xy"
  near "$T/circle.png" "$x" "$y" "$(pixel "$T/in720.png" "$x" "$y")" 0 "im Kreis"
done
for xy in "20 20" "1260 700" "100 650" "1200 100"; do
  read -r x y <<<"$xy"
  near "$T/circle.png" "$x" "$y" "$(pixel "$T/blur720.png" "$x" "$y")" 12 "außerhalb des Kreises"
done

# Narrow edges at 1920 × 1080: soft bands of 0.04, the layers at 960 × 540.
"$S" apply --in "$M" --mask "$fixtures/narrow-edges.json" --size 1920x1080 --bake-dir "$T/b" \
  -o "$T/edges.png" || bad "apply narrow-edges: Ende $?"
[ "$(size "$T/b/layer-0.png")" = 960x540 ] || bad "Ebene ist $(size "$T/b/layer-0.png")"
"$S" apply --in "$M" --mask "$T/off.json" --size 1920x1080 -o "$T/in1080.png"
near "$T/edges.png" 960 540 "$(pixel "$T/in1080.png" 960 540)" 0 "Mitte ohne Rand"
near "$T/edges.png" 960 200 "$(pixel "$T/in1080.png" 960 200)" 0 "innen am Rand"
# The band's border (0.04 × 540 = 21.6 rows) is soft, its outside covered.
read -r v _ <<<"$(pixel "$T/b/layer-0.png" 480 21)"
[ "${v:-0}" -gt 60 ] && [ "${v:-255}" -lt 200 ] || bad "Rand bei Zeile 21 ist $v, nicht weich"
near "$T/b/layer-0.png" 480 2 "255 255 255" 1 "Rand oben"
near "$T/b/layer-0.png" 2 270 "255 255 255" 1 "Rand links"
near "$T/b/layer-0.png" 480 270 "0 0 0" 0 "Mitte der Ebene"

# A picture name that leaves the folder counts as missing: the placeholder fills the area.
"$S" apply --in "$M" --mask "$fixtures/picture-outside.json" --size 1280x720 -o "$T/outside.png" ||
  bad "apply ../x.png: Ende $?"
near "$T/outside.png" 640 360 "$(pixel "$T/p.png" 320 180)" 3 "Platzhalter in der Fläche"
near "$T/outside.png" 100 100 "$(pixel "$T/in720.png" 100 100)" 0 "außerhalb der Fläche"

# The baked shapes against ImageMagick: they differ only along the edge.
"$S" apply --in "$M" --mask "$fixtures/circle.json" --size 1280x720 --bake-dir "$T/c" -o "$T/c.png"
"$S" apply --in "$M" --mask "$fixtures/oval.json" --size 1280x720 --bake-dir "$T/o" -o "$T/o.png"
convert -size 960x540 xc:white -fill black -draw "circle 480,270 480,0" "$T/im-circle.png"
convert -size 960x540 xc:white -fill black -draw "ellipse 480,270 480,270 0,360" "$T/im-oval.png"
for shape in "circle 1696" "oval 2402"; do
  read -r kind outline <<<"$shape"
  [ "$(size "$T/${kind:0:1}/shape-$kind.png")" = 960x540 ] || bad "$kind: Ebene nicht 960x540"
  n=$(compare -metric AE -fuzz 2% "$T/${kind:0:1}/shape-$kind.png" "$T/im-$kind.png" null: 2>&1)
  [ "${n%.*}" -lt $((3 * outline)) ] 2>/dev/null ||
    bad "$kind: $n Pixel weichen ab, erlaubt < $((3 * outline))"
done

# camctl run with a mask, through the real pipeline: night outside the circle, the picture in it.
ffmpeg -loglevel error -y -loop 1 -i "$M" -t 2 -r 30 -vf scale=1280:720,format=yuv420p \
  -c:v libx264 "$T/c.mp4" && ffmpeg -loglevel error -y -i "$T/c.mp4" -frames:v 1 "$T/frame.png" ||
  { echo "FEHLER: ffmpeg macht keinen Clip"; exit 1; }
TESSORA_CAMERA="file:$T/c.mp4" "$C" run --camera "file:$T/c.mp4" --output 1280x720@30 \
  --framing off --mask "$fixtures/circle-color.json" --seconds 2 --png "$T/run" --every 30 \
  --stats "$T/s.jsonl" 2>"$T/err" || bad "camctl run: Ende $?: $(tail -3 "$T/err")"
pictures=0
for f in "$T"/run/*.png; do
  [ -e "$f" ] || continue
  pictures=$((pictures + 1))
  near "$f" 20 20 "29 36 48" 2 "Nachtblau außerhalb"
  near "$f" 640 360 "$(pixel "$T/frame.png" 640 360)" 8 "Bildmitte"
done
[ $pictures -gt 0 ] || bad "camctl schrieb keine Bilder"

[ $failures -eq 0 ] && echo "tessora-masks: alles gut"
exit $((failures > 0))
