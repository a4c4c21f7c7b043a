#!/bin/bash
# tessora-backdrop cloud against fake-http and its request log: a picture arrives as a new
# "<UUID>.png" with the service's bytes after exactly one exact request, a busy service gives the
# user's text and no file, and without a service address nothing is sent.
# Usage: cloud.sh PATH/TO/tessora-backdrop PATH/TO/fake-http
set -uo pipefail

B=${1:?path of tessora-backdrop}
F=${2:?path of fake-http}
T=$(mktemp -d /tmp/tessora-cloud-XXXXXX)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$T"' EXIT
failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }

png=/usr/lib/python3/dist-packages/skimage/data/coffee.png
# The first request gets the picture, every later one "busy".
base64 -w0 "$png" >"$T/picture.b64"
jq -n --rawfile picture "$T/picture.b64" '{routes: [
  {method: "POST", path: "/credits/ai/image", status: 200, once: true,
   headers: {"Content-Type": "application/json"}, body: ({image_png_base64: $picture} | tojson)},
  {method: "POST", path: "/credits/ai/image", status: 409, body: "{}"}]}' >"$T/routes.json"
"$F" --script "$T/routes.json" --log "$T/log.jsonl" >"$T/port" 2>"$T/fake-http.err" &
server=$!
for _ in $(seq 100); do grep -q '^port ' "$T/port" && break; sleep 0.1; done
port=$(sed -n 's/^port //p' "$T/port")
[ -n "$port" ] || { echo "FEHLER: fake-http startet nicht: $(cat "$T/fake-http.err")"; exit 1; }
basis="http://127.0.0.1:$port"

out=$("$B" cloud --basis "$basis" --quality best --into "$T/bilder" "  Ein helles Atelier " 2>"$T/err"); rc=$?
if [[ $rc -eq 0 && $out =~ ^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.png$ ]]; then
  cmp -s "$png" "$T/bilder/$out" || bad "cloud: $out hat nicht die Bytes des Dienstes"
  [ "$(ls "$T/bilder")" = "$out" ] || bad "cloud: mehr als das Bild im Ordner: $(ls "$T/bilder")"
else
  bad "cloud: Ende $rc, »$out«, $(cat "$T/err")"
fi

[ "$(wc -l <"$T/log.jsonl")" -eq 1 ] || bad "Protokoll: $(wc -l <"$T/log.jsonl") Anfragen statt 1"
line=$(head -n1 "$T/log.jsonl")
[ "$(jq -r '.method + " " + .target' <<<"$line")" = "POST /credits/ai/image" ] || bad "Anfrage: $line"
# Beside ours, the HTTP client adds only Host and Content-Length.
headers=$(jq -c '[.headers[] | .[0]]' <<<"$line")
[ "$headers" = '["Host","Accept","Content-Type","Idempotency-Key","Content-Length"]' ] ||
  bad "Kopfzeilen: $headers"
[ "$(jq -r '[.headers[] | select(.[0] == "Accept" or .[0] == "Content-Type") | .[1]] | unique | .[]' <<<"$line")" = application/json ] ||
  bad "Accept und Content-Type nicht application/json: $line"
jq -r '.headers[] | select(.[0] == "Idempotency-Key") | .[1]' <<<"$line" |
  grep -Eqx '[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}' || bad "Idempotency-Key: $line"
# The log keeps the body's size: exactly the compact JSON of the trimmed prompt and "best".
body=$(jq -cn --arg p "Ein helles Atelier. Empty room or scene without any people, calm and uncluttered in the middle, background for a video call, photographic quality, no text, no logos." \
  '{prompt: $p, quality: "best"}')
[ "$(jq '.bodySize' <<<"$line")" -eq "${#body}" ] || bad "Körper: $(jq '.bodySize' <<<"$line") Bytes statt ${#body} ($body)"

out=$("$B" cloud --basis "$basis" --into "$T/bilder" "Ein helles Atelier" 2>/dev/null); rc=$?
[ $rc -eq 1 ] && [ "$out" = "Dieses Bild entsteht schon. Bitte einen Moment warten." ] ||
  bad "cloud 409: Ende $rc, »$out«"
[ "$(ls "$T/bilder" | wc -l)" -eq 1 ] || bad "cloud 409: eine Datei geschrieben"

out=$("$B" cloud --basis "" --quality best --into "$T/leer" "Ein helles Atelier" 2>/dev/null); rc=$?
[ $rc -eq 1 ] && [ "$out" = "Die Cloud ist gerade nicht erreichbar." ] || bad "cloud ohne Basis: Ende $rc, »$out«"
[ ! -e "$T/leer" ] || bad "cloud ohne Basis: Ordner angelegt"
[ "$(wc -l <"$T/log.jsonl")" -eq 2 ] || bad "cloud ohne Basis: es ging etwas hinaus"

"$B" cloud --basis "$basis" --quality beste --into "$T/bilder" "Ein Büro" >/dev/null 2>&1; rc=$?
[ $rc -eq 2 ] || bad "cloud --quality beste: Ende $rc statt 2"

[ $failures -eq 0 ] && echo "cloud: alles gut" || exit 1
