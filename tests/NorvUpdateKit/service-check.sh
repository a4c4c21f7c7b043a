#!/bin/bash
# The update request and the check from outside: tessora-updatectl against fake-http.
#   service-check.sh UPDATECTL FAKE_HTTP FIXTURES
# Each scenario runs its own server; the request log shows what arrived.
set -euo pipefail

U=$1
F=$2
FIX=$3
A=api/desktop-licenses/products/tessora/latest-version
T=$(mktemp -d)
SERVER_PID=
trap 'stop_server; rm -rf "$T"' EXIT

fail() {
  echo "FEHLER: $*" >&2
  exit 1
}

stop_server() {
  if [ -n "$SERVER_PID" ]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=
  fi
}

# start_server NAME ARGS…: fake-http on a free port with a request log $T/NAME.jsonl; sets P.
start_server() {
  local name=$1
  shift
  stop_server
  "$F" --port 0 --log "$T/$name.jsonl" "$@" > "$T/$name.out" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 1 200); do
    P=$(awk '/^port /{print $2}' "$T/$name.out")
    [ -n "$P" ] && return 0
    sleep 0.05
  done
  fail "fake-http meldet keinen Port"
}

# answer_folder NAME FILE: a folder that serves FILE as the latest-version answer.
answer_folder() {
  mkdir -p "$T/$1/$(dirname "$A")"
  cp "$2" "$T/$1/$A"
}

# script_route NAME STATUS BODY [DELAY_MS]: a script with one answer for the latest-version path.
script_route() {
  jq -n --arg path "/$A" --argjson status "$2" --arg body "$3" --argjson delay "${4:-0}" \
    '{routes: [{method: "GET", path: $path, status: $status, body: $body, delayMs: $delay}]}' \
    > "$T/$1.json"
}

expect_line() {  # expect_line FILE TEXT
  grep -qxF -- "$2" "$1" || { cat "$1" >&2; fail "»$2« fehlt in $(basename "$1")"; }
}

export TESSORA_LOG=stderr

# --- Request: exactly Host, Accept and the weighted Accept-Language ---
answer_folder srv "$FIX/latest-412.json"
start_server req --ordner "$T/srv"
"$U" latest --base "http://127.0.0.1:$P" --lang de-DE,en-US,fr > "$T/latest.out"
expect_line "$T/latest.out" "build: 412"
expect_line "$T/latest.out" "token: 52 Zeichen"
grep -q "eyJ" "$T/latest.out" && fail "das Token steht in der Ausgabe"
[ "$(jq -c 'select(.method == "GET") | .target' "$T/req.jsonl")" = "\"/$A\"" ] || fail "Pfad"
[ "$(jq -c '.headers' "$T/req.jsonl")" = \
  "[[\"Host\",\"127.0.0.1:$P\"],[\"Accept\",\"application/json\"],[\"Accept-Language\",\"de-DE,en-US;q=0.9,fr;q=0.8\"]]" ] \
  || fail "Kopfzeilen: $(cat "$T/req.jsonl")"
LC_ALL=de_DE.UTF-8 "$U" latest --base "http://127.0.0.1:$P" --lang '' > /dev/null
[ "$(tail -n 1 "$T/req.jsonl" | jq -c '[.headers[][0]]')" = '["Host","Accept"]' ] \
  || fail "leeres --lang schickt Accept-Language: $(tail -n 1 "$T/req.jsonl")"

# Over TLS the service is trusted through --ca only.
start_server tls --tls --ordner "$T/srv"
CA=
for _ in $(seq 1 200); do
  CA=$(awk '/^ca /{print $2}' "$T/tls.out")
  [ -n "$CA" ] && break
  sleep 0.05
done
[ -n "$CA" ] || fail "fake-http meldet keine CA"
"$U" latest --base "https://127.0.0.1:$P" --ca "$CA" > "$T/tls-latest.out"
expect_line "$T/tls-latest.out" "build: 412"
if "$U" latest --base "https://127.0.0.1:$P" > "$T/untrusted.out"; then fail "fremde CA gelingt"; fi
grep -q '^networkError(' "$T/untrusted.out" || fail "$(cat "$T/untrusted.out")"

# --- Errors: closed port, time-out, 500, a build as text ---
stop_server
if "$U" latest --base "http://127.0.0.1:$P" > "$T/closed.out"; then fail "geschlossener Port gelingt"; fi
grep -q '^networkError("Der Server ist nicht erreichbar\.' "$T/closed.out" || fail "$(cat "$T/closed.out")"
grep -q "127.0.0.1" "$T/closed.out" && fail "die Adresse steht im Fehler"

script_route slow 200 "$(cat "$FIX/latest-412.json")" 3000
start_server slow --script "$T/slow.json"
if "$U" latest --base "http://127.0.0.1:$P" --timeout 1 > "$T/slow.out"; then fail "langsam gelingt"; fi
expect_line "$T/slow.out" "timeout"

script_route boom 500 boom
start_server boom --script "$T/boom.json"
if "$U" latest --base "http://127.0.0.1:$P" > "$T/boom.out"; then fail "500 gelingt"; fi
expect_line "$T/boom.out" 'serverError(statusCode: 500, message: "boom")'

jq '.build = "412"' "$FIX/latest-412.json" > "$T/text-build.json"
answer_folder textbuild "$T/text-build.json"
start_server textbuild --ordner "$T/textbuild"
if "$U" latest --base "http://127.0.0.1:$P" > "$T/text.out"; then fail "build als Text gelingt"; fi
grep -q '^decodingError("Failed to decode version response: build' "$T/text.out" || fail "$(cat "$T/text.out")"

# --- Check: the offered link byte for byte plus the tag, then the quit ---
export TESSORA_OPENER_LOG="$T/opened.txt"
start_server check --ordner "$T/srv"
"$U" check --manual --base "http://127.0.0.1:$P" --answer download --opener "$FIX/log-opener" \
  --defaults "$T/d.json" > "$T/check.out"
expect_line "$T/check.out" "offered(download)"
expect_line "$T/check.out" "Beenden angefragt"
expect_line "$T/opened.txt" "$(jq -r .download_url "$FIX/latest-412.json")&src=updater"

# A link of another scheme opens the store page instead.
jq '.download_url = "file:///etc/passwd"' "$FIX/latest-412.json" > "$T/file-link.json"
answer_folder filelink "$T/file-link.json"
start_server filelink --ordner "$T/filelink"
: > "$T/opened.txt"
"$U" check --manual --base "http://127.0.0.1:$P" --answer download --opener "$FIX/log-opener" \
  --defaults "$T/d.json" > "$T/file.out" 2> "$T/file.err"
grep -q "Download-Link verworfen: Schema file$" "$T/file.err" || fail "$(cat "$T/file.err")"
[ "$(wc -l < "$T/opened.txt")" -eq 1 ] || fail "$(cat "$T/opened.txt")"
grep -q '^https://[^/]*/apps/tessora?mtm_source=app&.*&src=updater$' "$T/opened.txt" \
  || fail "kein Store-Link: $(cat "$T/opened.txt")"
grep -q "etc/passwd" "$T/opened.txt" && fail "file-Link geöffnet"

# Nothing opened: no quit.
start_server noopen --ordner "$T/srv"
"$U" check --manual --base "http://127.0.0.1:$P" --answer download --opener /bin/false \
  --defaults "$T/d.json" > "$T/false.out" 2> "$T/false.err"
expect_line "$T/false.out" "offered(download)"
expect_line "$T/false.out" "nicht beendet"
grep -q "Download nicht geöffnet" "$T/false.err" || fail "$(cat "$T/false.err")"

# --- A second automatic run is throttled and asks nothing ---
start_server auto --ordner "$T/srv"
"$U" check --base "http://127.0.0.1:$P" --answer later --opener "$FIX/log-opener" \
  --defaults "$T/auto.json" > "$T/auto1.out"
expect_line "$T/auto1.out" "offered(later)"
"$U" check --base "http://127.0.0.1:$P" --answer later --opener "$FIX/log-opener" \
  --defaults "$T/auto.json" > "$T/auto2.out"
expect_line "$T/auto2.out" "throttled"
[ "$(wc -l < "$T/auto.jsonl")" -eq 1 ] || fail "die zweite Prüfung fragte: $(cat "$T/auto.jsonl")"

echo "service-check: alles bestanden"
