#!/usr/bin/env bash
# Draws the interpreter badge's icon, black "AI" on a transparent square, into
# resources/LABEL_AI_black.png. Run once by hand when the icon should change; the PNG is committed.
set -euo pipefail
cd "$(dirname "$0")/../.."
font=/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf
convert -size 128x128 xc:none -font "$font" -pointsize 84 -fill black -gravity center \
  -annotate +0+4 AI -strip PNG32:resources/LABEL_AI_black.png
