#!/bin/bash
# camctl seen from outside: the made-up cameras TESSORA_CAMERA adds, listed after the real ones
# (none on a machine without a camera), and the usage errors.
# Usage: camctl.sh PATH/TO/camctl
set -uo pipefail

C=${1:?path of camctl}
failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }

picture=/usr/share/doc/opencv-doc/examples/data/messi5.jpg
listed=$(TESSORA_CAMERA="test,file:$picture" "$C" list) || bad "list scheiterte"
line=$(grep -P '^test:muster\t' <<<"$listed")
[[ "$line" == $'test:muster\tTestbild\tintern\t1920x1080@30 1280x720@60 640x480@30' ]] ||
    bad "Testbild-Zeile: »$line«"
line=$(grep -P "^file:$picture\t" <<<"$listed")
[[ "$line" == "file:$picture"$'\tDatei messi5.jpg\tintern\t548x342@30' ]] || bad "Datei-Zeile: »$line«"
# the made-up cameras come last, in the variable's order
[[ $(tail -n 2 <<<"$listed" | cut -f1) == "test:muster"$'\n'"file:$picture" ]] ||
    bad "Reihenfolge: »$listed«"

"$C" list extra 2>/dev/null
[[ $? -eq 2 ]] || bad "list mit Argument endet nicht mit 2"
"$C" gibtsnicht 2>/dev/null
[[ $? -eq 2 ]] || bad "unbekannter Unterbefehl endet nicht mit 2"

[[ $failures -eq 0 ]] && echo "camctl: alles in Ordnung"
exit $((failures > 0))
