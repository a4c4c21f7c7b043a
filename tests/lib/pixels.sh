# Pixel checks shared by the picture scripts (ImageMagick); source it after defining `bad`.
# "R G B" of one pixel.
pixel() { convert "$1" -crop "1x1+$2+$3" +repage -depth 8 txt:- |
  sed -n '2s/^[^(]*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p'; }
# near FILE X Y "R G B" TOLERANCE WHAT
near() {
  local got
  got=$(pixel "$1" "$2" "$3")
  read -r r g b <<<"$got"
  read -r wr wg wb <<<"$4"
  if [ -z "$got" ] || [ $((r > wr ? r - wr : wr - r)) -gt "$5" ] ||
     [ $((g > wg ? g - wg : wg - g)) -gt "$5" ] || [ $((b > wb ? b - wb : wb - b)) -gt "$5" ]; then
    bad "$6: ($2, $3) in $(basename "$1") ist »$got«, erwartet »$4« ±$5"
  fi
}
