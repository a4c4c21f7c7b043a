#!/usr/bin/env bash
# Draws the interpreter badge's icon, a black "AI" in a black ring on a transparent square, into
# resources/LABEL_AI_black.png. Run once by hand when the icon should change; the PNG is committed.
set -euo pipefail
cd "$(dirname "$0")/../.."
font=/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf
# The ring keeps the letters inside the badge's round ground once the icon is cut to its pixels.
convert -size 128x128 xc:none -fill none -stroke black -strokewidth 9 -draw "circle 64,64 64,5" \
  -stroke none -fill black -font "$font" -pointsize 54 -gravity center -annotate +0+2 AI \
  -strip PNG32:resources/LABEL_AI_black.png
