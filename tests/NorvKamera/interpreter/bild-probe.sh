#!/bin/bash
# bild-probe seen from outside: the badge's circle and the subtitle box measured in the PNG for
# 1280x720 and 1920x1080 frames, and its refusals.
# Usage: bild-probe.sh PATH/TO/bild-probe
set -uo pipefail

P=${1:?path of bild-probe}
command -v convert >/dev/null || { echo "fehlt: convert (imagemagick, scripts/setup installiert es)"; exit 1; }

T=$(mktemp -d /tmp/tessora-bild-probe-XXXXXX)
trap 'rm -rf "$T"' EXIT

failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }
eq() { [[ "$2" == "$3" ]] || bad "$1: »$2« statt »$3«"; }

# The red values of a row (y, x from, count) or a column (x, y from, count), one per line.
row() { convert "$1" -crop "${4}x1+${3}+${2}" +repage -depth 8 txt:- | sed -n 's/^[0-9]*,0: (\([0-9]*\),.*/\1/p'; }
col() { convert "$1" -crop "1x${4}+${2}+${3}" +repage -depth 8 txt:- | sed -n 's/^0,[0-9]*: (\([0-9]*\),.*/\1/p'; }
# Offset of the last / first value passing an awk test, plus the start of the scan.
last() { awk -v from="$2" "$1 { at = NR - 1 } END { print (at == \"\") ? \"keins\" : at + from }"; }
first() { awk -v from="$2" "$1 && at == \"\" { at = NR - 1 } END { print (at == \"\") ? \"keins\" : at + from }"; }

draw() {
    local out=$1; shift
    "$P" "$@" "$out" 2>"$T/err" || bad "bild-probe $*: $(cat "$T/err")"
}

text="Guten Morgen, wir fangen gleich mit dem ersten Punkt an"

# 1280x720: circle 58 across ending at x 1158, top 22; box 116 high, 36 above the bottom.
draw "$T/720.png" --groesse 1280x720 --hoehe 0.08 --rand 0.03 --sicher 1.5 --ecke obenRechts \
    --untertitel "$text"
eq "720 Kreis rechts" "$(row "$T/720.png" 51 1090 100 | last '$1 > 200' 1090)" 1157
eq "720 Kreis oben" "$(col "$T/720.png" 1129 0 60 | first '$1 > 200' 0)" 22
eq "720 Kreis unten" "$(col "$T/720.png" 1129 0 100 | last '$1 > 200' 0)" 79
eq "720 Kasten oben" "$(col "$T/720.png" 400 500 220 | first '$1 < 60' 500)" 568
eq "720 Kasten unten" "$(col "$T/720.png" 400 500 220 | last '$1 < 60' 500)" 683

# 1920x1080 with a safe area of 2 heights: top right ends 32 from the right edge, bottom right
# 142 from it with its top at 962, and the subtitles then start 140 above the bottom edge.
draw "$T/oben.png" --groesse 1920x1080 --hoehe 0.08 --rand 0.03 --sicher 2 --ecke obenRechts
eq "1080 oben rechts" "$(row "$T/oben.png" 75 1800 120 | last '$1 > 200' 1800)" 1887
eq "1080 oben Kreis oben" "$(col "$T/oben.png" 1845 0 80 | first '$1 > 200' 0)" 32
draw "$T/unten.png" --groesse 1920x1080 --hoehe 0.08 --rand 0.03 --sicher 2 --ecke untenRechts \
    --untertitel "$text"
eq "1080 unten rechts" "$(row "$T/unten.png" 1005 1700 120 | last '$1 > 200' 1700)" 1777
eq "1080 unten Kreis oben" "$(col "$T/unten.png" 1735 900 180 | first '$1 > 200' 900)" 962
eq "1080 Kasten unten" "$(col "$T/unten.png" 700 700 380 | last '$1 < 60' 700)" 939

# Refusals: a bad command line is 2, an icon that cannot be read is 1 with the badge's text.
"$P" --groesse 12 "$T/x.png" 2>/dev/null; eq "Größe ohne x" $? 2
"$P" --groesse 1280x720 --ecke mitte "$T/x.png" 2>/dev/null; eq "unbekannte Ecke" $? 2
"$P" --groesse 1280x720 2>/dev/null; eq "ohne Ausgabe" $? 2
"$P" --groesse 1280x720 --kennzeichen "$T/fehlt.png" "$T/x.png" 2>"$T/err"; eq "ohne Kennzeichen" $? 1
grep -q "Kennzeichen $T/fehlt.png nicht lesbar" "$T/err" || bad "Meldung: $(cat "$T/err")"
[[ ! -e "$T/x.png" ]] || bad "bei einem Fehler entsteht kein Bild"

if ((failures)); then
    echo "$failures Fehler"
    exit 1
fi
echo "bild-probe: alles wie erwartet"
