#!/bin/bash
# The camera pipeline end to end with a background: a clip of the astronaut photo played as a
# camera through camctl run with the "Nacht" gradient behind the person, marked as AI picture,
# then with a video backdrop and a title. Positions and colours are checked on every picture
# sent after the first mask; the mask rate only as "masks arrive", since a loaded machine
# computes fewer of them and sends fewer frames. A mask that comes more than a second after its
# frame is not used, and a frame without a usable mask shows the backdrop alone, never the room:
# on a loaded machine (the first mask, with the runtime's warm-up, most of all) some pictures
# after the first mask show the gradient where the face is, so the face is asked of one of them.
# Usage: camctl-backdrop.sh PATH/TO/camctl PATH/TO/tessora-backdrop
set -uo pipefail

C=${1:?path of camctl}
B=${2:?path of tessora-backdrop}
A=/usr/lib/python3/dist-packages/skimage/data/astronaut.png
[ -r "$A" ] || { echo "FEHLER: $A fehlt (scripts/setup installiert python3-skimage)"; exit 1; }
T=$(mktemp -d /tmp/camctl-backdrop-XXXXXX)
trap 'rm -rf "$T"' EXIT
fixtures=$(cd "$(dirname "$0")/../../fixtures/backgrounds" && pwd)
failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }

. "$(dirname "$0")/../../lib/pixels.sh"
# The PNGs of DIR sent after the first statistics line that counts a mask (STATS): before that
# the person has no mask yet. The frame number is the count of frames the sink received.
masked() {
  local sent f n
  sent=$(grep -m1 -E '"masksPerSecond":[1-9]' "$2" 2>/dev/null |
    sed -n 's/.*"sentToSink":\([0-9]*\).*/\1/p')
  [ -n "$sent" ] || return
  for f in "$1"/frame-*.png; do
    [ -e "$f" ] || continue
    n=$(basename "$f" .png)
    [ $((10#${n#frame-})) -gt "$sent" ] && echo "$f"
  done
}

ffmpeg -loglevel error -y -loop 1 -i "$A" -t 3 -r 30 \
  -vf "scale=-2:720,pad=1280:720:(ow-iw)/2:0:color=gray,format=yuv420p" -c:v libx264 "$T/a.mp4" &&
  ffmpeg -loglevel error -y -i "$T/a.mp4" -frames:v 1 "$T/input.png" ||
  { echo "FEHLER: ffmpeg macht keinen Clip"; exit 1; }
"$B" render --backdrop "$fixtures/nacht.json" --size 1280x720 --folder "$T" -o "$T/nacht.png" \
  2>/dev/null || { echo "FEHLER: Nacht nicht gezeichnet"; exit 1; }

TESSORA_CAMERA="file:$T/a.mp4" "$C" run --camera "file:$T/a.mp4" --output 1280x720@30 \
  --framing off --backdrop "$fixtures/nacht.json" --ai --seconds 4 --png "$T/out" --every 5 \
  --stats "$T/s.jsonl" 2>"$T/err"
rc=$?
[ $rc -eq 0 ] || bad "camctl run: Ende $rc: $(tail -3 "$T/err")"
grep -E "Freistellung( nicht verfügbar)?:" "$T/err" | sed 's/^/FEHLER: /' | grep . &&
  failures=$((failures + 1))

# Once masks come, the person stands in front of the gradient; a picture whose mask came too
# late has the gradient there instead.
mapfile -t pictures < <(masked "$T/out" "$T/s.jsonl")
[ ${#pictures[@]} -ge 1 ] || bad "kein PNG nach der ersten Maske: $(ls "$T/out" | paste -sd' ')"
face=$(pixel "$T/input.png" 600 172)
night=$(pixel "$T/nacht.png" 600 172)
faces=0
for f in "${pictures[@]}"; do
  got=$(pixel "$f" 600 172)
  if close "$got" "$face" 8; then
    faces=$((faces + 1))
  elif ! close "$got" "$night" 3; then
    bad "Gesicht: (600, 172) in $(basename "$f") ist »$got«, erwartet »$face« ±8 oder »$night« ±3"
  fi
  near "$f" 10 10 "51 41 97" 3 "oberer Nacht-Ton"
  # The plate: dark ground with white letters inside 64 × 32 at (1202, 674), gradient around.
  plate=$(convert "$f" -crop 64x32+1202+674 +repage -colorspace gray \
    -format '%[fx:round(255*minima)] %[fx:round(255*maxima)]' info:)
  read -r darkest brightest <<<"$plate"
  [ "${darkest:-255}" -le 20 ] && [ "${brightest:-0}" -ge 200 ] ||
    bad "KI-Schild fehlt in $(basename "$f"): dunkelstes ${darkest:-–}, hellstes ${brightest:-–}"
  for at in "1196 690" "1230 668" "1270 690" "1230 710"; do
    read -r x y <<<"$at"
    near "$f" "$x" "$y" "$(pixel "$T/nacht.png" "$x" "$y")" 3 "neben dem KI-Schild"
  done
done
[ ${#pictures[@]} -eq 0 ] || [ $faces -ge 1 ] ||
  bad "Gesicht in keinem der ${#pictures[@]} PNG nach der ersten Maske"

last=$(tail -1 "$T/s.jsonl" 2>/dev/null)
[ -n "$last" ] || bad "keine Statistik"
# A machine too slow for balanced masks switches to fast once, and says so. The switch may come
# after the last statistics line, so a line that says balanced fits either log.
switches=$(grep -c "wechsle auf Stufe fast" "$T/err")
[ "$switches" -le 1 ] || bad "$switches Wechsel auf Stufe fast"
if grep -q '"maskQuality":"fast"' <<<"$last"; then
  [ "$switches" -eq 1 ] || bad "maskQuality fast ohne Wechsel im Log: $last"
else
  grep -q '"maskQuality":"balanced"' <<<"$last" || bad "maskQuality weder balanced noch fast: $last"
fi
grep -q '"background":true' <<<"$last" || bad "kein Hintergrund in der Statistik: $last"
rate=$(sed -n 's/.*"masksPerSecond":\([0-9.e+-]*\).*/\1/p' <<<"$last")
awk -v r="${rate:-0}" 'BEGIN { exit !(r > 0) }' || bad "keine Masken: masksPerSecond ${rate:-–}"
echo "masksPerSecond ${rate:-–}"

# A video backdrop: its frames behind the person, the title on the overlay above them.
ffmpeg -loglevel error -y -f lavfi -i "color=c=0x2080C0:s=320x180:r=30:d=1" -c:v libx264 \
  -pix_fmt yuv420p "$T/farbe.mp4" && ffmpeg -loglevel error -y -i "$T/farbe.mp4" -frames:v 1 \
  "$T/farbe.png" || bad "ffmpeg macht keinen Farbclip"
printf '{"fill":{"video":{}},"title":"Ana Ruiz","textCorner":"bottomLeft",
  "videos":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":"%s"}]}' "$T/farbe.mp4" \
  >"$T/video.json"
TESSORA_CAMERA="file:$T/a.mp4" "$C" run --camera "file:$T/a.mp4" --output 1280x720@30 \
  --framing off --backdrop "$T/video.json" --seconds 4 --png "$T/video" --every 10 \
  --stats "$T/video.jsonl" 2>"$T/video.err"
rc=$?
[ $rc -eq 0 ] || bad "camctl run mit Video: Ende $rc: $(tail -3 "$T/video.err")"
clip=$(pixel "$T/farbe.png" 0 0)
mapfile -t pictures < <(masked "$T/video" "$T/video.jsonl")
[ ${#pictures[@]} -ge 1 ] || bad "Video: kein PNG nach der ersten Maske"
for f in "${pictures[@]}"; do
  near "$f" 10 10 "$clip" 6 "Videobild"
  near "$f" 1270 10 "$clip" 6 "Videobild"
  # The title plate darkens the video where it lies.
  read -r r g b <<<"$(pixel "$f" 40 630)"
  read -r cr cg cb <<<"$clip"
  [ $((cr + cg + cb - r - g - b)) -ge 60 ] ||
    bad "Video: kein Titel über dem Video in $(basename "$f")"
done
grep -q '"videoFramesPerSecond":[1-9]' <<<"$(tail -1 "$T/video.jsonl" 2>/dev/null)" ||
  bad "Video: keine Videobilder: $(tail -1 "$T/video.jsonl" 2>/dev/null)"

# A picture fill comes from --folder, drawn as the renderer draws it at the output size.
mkdir -p "$T/f" && cp /usr/lib/python3/dist-packages/skimage/data/coffee.png "$T/f/kaffee.png"
echo '{"fill":{"image":{"_0":"kaffee.png"}},"blur":0.3}' >"$T/bild.json"
"$B" render --backdrop "$T/bild.json" --size 1280x720 --folder "$T/f" -o "$T/bild.png" \
  2>/dev/null ||
  bad "Bild-Hintergrund nicht gezeichnet"
TESSORA_CAMERA="file:$T/a.mp4" "$C" run --camera "file:$T/a.mp4" --output 1280x720@30 \
  --framing off --backdrop "$T/bild.json" --folder "$T/f" --seconds 3 --png "$T/bild" \
  --every 10 --stats "$T/bild.jsonl" 2>"$T/bild.err"
rc=$?
[ $rc -eq 0 ] || bad "camctl run mit Bild: Ende $rc: $(tail -3 "$T/bild.err")"
mapfile -t pictures < <(masked "$T/bild" "$T/bild.jsonl")
[ ${#pictures[@]} -ge 1 ] || bad "Bild: kein PNG nach der ersten Maske"
for f in "${pictures[@]}"; do
  for at in "10 10" "1270 360" "20 700"; do
    read -r x y <<<"$at"
    near "$f" "$x" "$y" "$(pixel "$T/bild.png" "$x" "$y")" 3 "Bild-Hintergrund"
  done
done

# A usage error and a broken backdrop end the run before any frame.
"$C" run --camera "file:$T/a.mp4" --output 1280x720@30 --ai --seconds 1 --png "$T/x" --every 1 \
  --stats "$T/x.jsonl" >/dev/null 2>&1
rc=$?
[ $rc -eq 2 ] && [ ! -e "$T/x" ] || bad "--ai ohne --backdrop: Ende $rc statt 2"
echo 'kein JSON' >"$T/kaputt.json"
TESSORA_CAMERA="file:$T/a.mp4" "$C" run --camera "file:$T/a.mp4" --output 1280x720@30 \
  --backdrop "$T/kaputt.json" --seconds 1 --png "$T/x" --every 1 --stats "$T/x.jsonl" \
  >/dev/null 2>&1
rc=$?
[ $rc -eq 1 ] && [ ! -e "$T/x/frame-000001.png" ] || bad "kaputter Hintergrund: Ende $rc statt 1"

[ $failures -eq 0 ] && echo "camctl mit Hintergrund: alles gut" || exit 1
