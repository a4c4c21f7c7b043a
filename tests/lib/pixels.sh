# Pixel checks shared by the picture scripts (ImageMagick); source it after defining `bad`.
# "R G B" of one pixel.
pixel() { convert "$1" -crop "1x1+$2+$3" +repage -depth 8 txt:- |
  sed -n '2s/^[^(]*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p'; }
# close "R G B" "R G B" TOLERANCE: true when each channel differs by at most TOLERANCE.
close() {
  local r g b wr wg wb
  read -r r g b <<<"$1"
  read -r wr wg wb <<<"$2"
  [ -n "$1" ] && [ $((r > wr ? r - wr : wr - r)) -le "$3" ] &&
    [ $((g > wg ? g - wg : wg - g)) -le "$3" ] && [ $((b > wb ? b - wb : wb - b)) -le "$3" ]
}
# near FILE X Y "R G B" TOLERANCE WHAT
near() {
  local got
  got=$(pixel "$1" "$2" "$3")
  close "$got" "$4" "$5" || bad "$6: ($2, $3) in $(basename "$1") ist »$got«, erwartet »$4« ±$5"
}
