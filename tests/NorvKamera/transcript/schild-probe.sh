#!/bin/bash
# schild-probe and camctl seen from outside: a 1280x720 PNG with the badge at (189, 29) on the
# left, 189 px from the right edge on the right, and camctl's frames all showing the plate.
# Usage: schild-probe.sh PATH/TO/schild-probe PATH/TO/camctl
set -uo pipefail

P=${1:?path of schild-probe}
C=${2:?path of camctl}
T=$(mktemp -d /tmp/tessora-schild-probe-XXXXXX)
trap 'rm -rf "$T"' EXIT

failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }
eq() { [[ "$2" == "$3" ]] || bad "$1: »$2« statt »$3«"; }
# "R G B" of one pixel, through ImageMagick.
px() { convert "$1" -format "%[fx:int(255*p{$2,$3}.r)] %[fx:int(255*p{$2,$3}.g)] %[fx:int(255*p{$2,$3}.b)]" info:; }
# The plate lets 28 % of what lies under it through: dark over any picture.
dunkel() { read -r r g b <<<"$(px "$1" "$2" "$3")"; ((r < 80 && g < 80 && b < 80)); }

"$P" --groesse 1280x720 --seite links "$T/s.png"
eq "Ende" "$?" 0
eq "Größe" "$(identify -format '%w %h' "$T/s.png")" "1280 720"
eq "grau links daneben" "$(px "$T/s.png" 188 50)" "128 128 128"
eq "grau darüber" "$(px "$T/s.png" 260 28)" "128 128 128"
dunkel "$T/s.png" 240 32 || bad "keine Platte bei 240,32: $(px "$T/s.png" 240 32)"

"$P" --groesse 1280x720 --seite rechts "$T/r.png"
eq "grau rechts daneben" "$(px "$T/r.png" 1091 50)" "128 128 128"
dunkel "$T/r.png" 1075 60 || bad "keine Platte am rechten Rand: $(px "$T/r.png" 1075 60)"

"$P" --groesse 0x720 --seite links "$T/x.png" 2>/dev/null
eq "falsche Größe" "$?" 2

# Through the frame pipeline: every written frame shows the plate at (189, 29).
TESSORA_CAMERA=test "$C" run --camera test:muster --output 1280x720@30 --seconds 1 --png "$T/f" \
    --every 10 --stats "$T/stats.jsonl" --transkript-schild >/dev/null 2>&1
eq "camctl" "$?" 0
n=0
for bild in "$T"/f/*.png; do
    [[ -f "$bild" ]] || continue
    n=$((n + 1))
    dunkel "$bild" 240 32 || bad "$(basename "$bild"): keine Platte bei 240,32"
    dunkel "$bild" 188 50 && bad "$(basename "$bild"): Platte reicht links über 189 hinaus"
done
((n > 0)) || bad "camctl schrieb keine Bilder"

[[ $failures == 0 ]] && echo "schild-probe: alles gut"
exit $((failures > 0))
