#!/usr/bin/env bash
# faults-fifo.sh BUILD_DIR TESSORA_BACKDROP: background files that are no regular files. In a
# throw-away home, a FIFO without a writer stands under the picture's name and a link to
# /dev/zero under the logo's: the render finishes at once with the built-in gradient and no
# logo. A FIFO as the background video plays no frame and holds nothing up.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: faults-fifo.sh BUILD_DIR TESSORA_BACKDROP" >&2; exit 2; }
build_dir=$1
B=$2
name=hintergrund-fifo
# shellcheck source=../../support/wegwerf-home.sh
. "$(dirname "$0")/../../support/wegwerf-home.sh"

mkdir -p "$T/files"
mkfifo "$T/files/warten.png" "$T/warten.mp4"
ln -s /dev/zero "$T/files/null.png"
printf '{"fill":{"image":{"_0":"warten.png"}},"blur":0,"logo":"null.png","videos":[]}' >"$T/bild.json"
timeout 60 "$B" render --backdrop "$T/bild.json" --size 640x360 --folder "$T/files" -o "$T/r.png" \
  2>"$T/render.err" || fail "render ended with $? (124: it hung): $(cat "$T/render.err")"
[ "$(identify -format '%wx%h' "$T/r.png")" = 640x360 ] || fail "no picture of 640x360"
# The first built-in gradient: slate blue, lighter at the top.
oben=$(convert "$T/r.png" -crop 1x1+320+0 -depth 8 txt:- | grep -oE '#[0-9A-F]{6}')
[ "$oben" = "#5C6B80" ] || [ "$oben" = "#5C6B7F" ] || [ "$oben" = "#5D6B80" ] ||
  fail "the top is $oben, not the fallback gradient"
ok "a FIFO picture and a device logo: rendered with the fallback gradient"

printf '{"fill":{"video":{}},"videos":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":"%s"}]}' \
  "$T/warten.mp4" >"$T/video.json"
set +e
out=$(timeout 60 "$B" video --backdrop "$T/video.json" --seconds 0.5 2>"$T/video.err")
rc=$?
set -e
[ "$rc" -eq 1 ] && grep -qx "framesPerSecond 0" <<<"$out" ||
  fail "video from a FIFO: rc $rc (124: it hung), »$out«"
ok "a FIFO video: no frame, no hang"
bestanden=1
