#!/usr/bin/env bash
# The feedback tools from outside: tessora-feedbackctl against fake-feedback over TLS in a
# private session with its own gnome-keyring, a display of its own with dunst as the
# notification server, and dbus-monitor reading the notification calls. A new user sends, the
# token lands in the Secret Service only, a support reply arrives on a later check and is
# announced, the click opens it, the receipt and an answer go out, the client batches ticket
# updates, and hostile answers change nothing. Failed sends say why without the token, an edit
# after a time-out goes out under a new key, unreadable records are skipped and the file is set
# aside, and clearing removes file and tokens.
#   tests/session/run --keyring bash tests/NorvFeedbackKit/session/feedbackctl.sh <build dir>
# Every wait is a generous bound for a broken run, never a measurement.
set -euo pipefail

build="$(cd "${1:?usage: feedbackctl.sh <build dir>}" && pwd)"
[ -n "${XDG_RUNTIME_DIR:-}" ] || { echo "feedbackctl: run me inside tests/session/run --keyring" >&2; exit 2; }
F="$build/tools/fake-feedback/fake-feedback"
C="$build/tools/feedbackctl/tessora-feedbackctl"
export TESSORA_LOG=stderr LANG=C.UTF-8
unset TESSORA_TEST_HOST

T="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$T"
}
trap cleanup EXIT
fail() {
  echo "feedbackctl: FAILED: $*" >&2
  for f in out log fake.err; do [ -f "$T/$f" ] && { echo "--- $f" >&2; tail -n 20 "$T/$f" >&2; }; done
  exit 1
}
step() { echo "feedbackctl: $*"; }
# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local tenths=$1; shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  "$@"
}
expect() { [ "$1" = "$2" ] || fail "expected '$2', got '$1'"; }
expect_match() { [[ "$1" =~ $2 ]] || fail "'$1' does not match '$2'"; }

# A fake service; prints its port into $1.
start_fake() {
  local port_file=$1; shift
  "$F" --print-port "$@" >"$port_file" 2>>"$T/fake.err" &
  pids+=($!)
  wait_for 100 test -s "$port_file" || fail "fake-feedback did not start"
}
start_fake "$T/port" --tls-dir "$T/tls" --log "$T/req.jsonl"
P=$(cat "$T/port")
fake() { curl -sS --fail --cacert "$T/tls/ca.pem" "https://127.0.0.1:$P/_fake/$1" "${@:2}"; }
S=(--support "https://127.0.0.1:$P/api/support/")
O=(--base "https://127.0.0.1:$P/api/desktop-licenses/" "${S[@]}" --ca "$T/tls/ca.pem" --data "$T/d")
ctl() { "$C" "${O[@]}" "$@" 2>>"$T/log"; }
H="$T/d/feedback-history.json"
requests() { jq -c "select(.method == \"$1\" and (.target | startswith(\"$2\")))" "$T/req.jsonl"; }

Xvfb -displayfd 3 -nolisten tcp 3>"$T/display" 2>"$T/xvfb.err" &
pids+=($!)
wait_for 100 test -s "$T/display" || fail "Xvfb did not start"
export DISPLAY=":$(cat "$T/display")"
dunst >"$T/dunst.err" 2>&1 &
pids+=($!)
wait_for 100 busctl --user status org.freedesktop.Notifications >/dev/null 2>&1 || fail "dunst owns no name"
dbus-monitor --session "interface='org.freedesktop.Notifications'" >"$T/bus.txt" 2>/dev/null &
pids+=($!)
sleep 0.5

no_token_anywhere() {
  local found
  found=$(grep -rlF "$TOK" "$T/d" "${XDG_CONFIG_HOME:-$HOME/.config}" "$T/log" "$T/out" 2>/dev/null || true)
  [ -z "$found" ] || fail "the token is in $found"
}

step "send as a new user would"
out=$(umask 000; ctl send bug 'Kamera/Bild friert ein' --email a@b.example)
expect "$out" "sent ticket=1 replyAddress=true"
sent=$(requests POST /api/desktop-licenses/feedback)
expect "$(wc -l <<<"$sent")" 1
expect "$(jq -c '[.headers[][0]] | sort' <<<"$sent")" \
  '["Accept","Content-Length","Content-Type","Host","Idempotency-Key","X-Norv-Client"]'
expect "$(jq -r '.headers[] | select(.[0] == "Accept" or .[0] == "Content-Type" or .[0] == "X-Norv-Client") | .[1]' <<<"$sent" | sort | tr '\n' ' ')" \
  "application/json application/json linux "
expect_match "$(jq -r '.headers[] | select(.[0] == "Idempotency-Key") | .[1]' <<<"$sent")" \
  '^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$'
body=$(jq -r .body <<<"$sent")
expect "$(jq -c 'keys' <<<"$body")" \
  '["app_version","body","build","category","channel","email","os_version","platform","product_id"]'
expect "$(jq -r '.platform + " " + .channel' <<<"$body")" "linux direct"
expect "$(stat -c %a "$H")" 600
expect "$(jq -r '.entries[0].body' "$H")" "Kamera/Bild friert ein"
grep -qF 'Kamera\/Bild' "$H" || fail "the file does not escape the slash"
jq -S . "$H" | cmp -s - <(jq . "$H") || fail "the file's keys are not sorted"
expect "$(jq .version "$H")" 2

step "the token is in the Secret Service only"
TOK=$(secret-tool lookup service software.ombrelon.tessora.feedback account ticket-1)
expect "$TOK" "$(fake state | jq -r '.tickets[0].token')"
no_token_anywhere

step "a reply on a later check"
expect_match "$(ctl check manual)" ' result=ok unread=0 '
no_token_anywhere
fake tickets/1/agent -d '{"body":"Danke, wir schauen nach."}' >/dev/null
: >"$T/out"
ctl check manual --notify --stay >"$T/out" &
checker=$!
pids+=("$checker")
wait_for 300 test -s "$T/out" || fail "the check printed nothing"
expect_match "$(head -n 1 "$T/out")" \
  '^replies\.check trigger=manual state=waiting tickets=1 result=ok unread=1 next=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z pollAfterS=-$'
# Key orders carry no meaning.
expect "$(requests POST /api/support/tickets/updates | tail -n 1 | jq -cS '.body | fromjson')" \
  "$(jq -cS . <<<"{\"tickets\":[{\"id\":1,\"access_token\":\"$TOK\"}]}")"
[ -n "$(requests GET "/api/support/tickets/1/messages?access_token=")" ] || fail "no messages read"
wait_for 100 jq -e '.entries[0].replies[] | select(.body == "Danke, wir schauen nach.")' "$H" >/dev/null ||
  fail "the reply is not in the file"
no_token_anywhere

step "the notification, and a click on it"
wait_for 100 grep -q 'member=Notify' "$T/bus.txt" || fail "no Notify on the bus"
call=$(awk '/member=Notify/{on=1} on{print} /member=/{if (!/member=Notify/) on=0}' "$T/bus.txt")
expect "$(grep -c 'member=Notify' "$T/bus.txt")" 1
for text in '"Tessora"' '"Reply from support"' '"Tessora · Ticket #1 · Bug"' '"default"' '"software.ombrelon.tessora"'; do
  grep -qF -- "$text" <<<"$call" || fail "Notify lacks $text"
done
grep -qF '"desktop-entry"' <<<"$call" || fail "Notify lacks desktop-entry"
displayed() { [ "$(dunstctl count displayed)" = "$1" ]; }
wait_for 50 displayed 1 || fail "dunst shows $(dunstctl count displayed)"
dunstctl action 0
wait_for 100 grep -q 'member=ActionInvoked' "$T/bus.txt" || fail "no ActionInvoked on the bus"
wait "$checker" || fail "the waiting check ended with $?"
expect "$(sed -n 2p "$T/out")" \
  "open entry=$(jq -r '.entries[0].id' "$H") reply=$(jq -r '.entries[0].replies[0].id' "$H")"
no_token_anywhere

step "read receipt and answer"
expect "$(ctl seen 1 all)" "seen replies=1 pending=0"
read=$(requests POST /api/support/tickets/1/read | tail -n 1 | jq -c '.body | fromjson')
expect "$(jq -r .access_token <<<"$read")" "$TOK"
expect "$(jq -c .message_ids <<<"$read")" "[$(jq -r '.entries[0].replies[0].id' "$H")]"
expect_match "$(jq -r .read_at <<<"$read")" '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$'
expect "$(fake state | jq '.tickets[0].receipts | length')" 1
expect "$(jq '.entries[0].pendingReadReceipts // [] | length' "$H")" 0
before=$(wc -l <"$T/req.jsonl")
expect "$(ctl reply 1 'Noch eine Frage')" "replied"
expect "$(tail -n +"$((before + 1))" "$T/req.jsonl" | jq -r '.method + " " + (.target | sub("\\?.*"; "?"))' | tr '\n' ',')" \
  "POST /api/support/tickets/1/messages?,GET /api/support/tickets/1?,GET /api/support/tickets/1/messages?,"
expect "$(jq -r '.method + " " + (.target | sub("\\?.*"; "") | sub("/[0-9]+"; "/N"))' "$T/req.jsonl" | sort -u | tr '\n' ',')" \
  "GET /api/support/tickets/N,GET /api/support/tickets/N/messages,POST /api/desktop-licenses/feedback,POST /api/support/tickets/N/messages,POST /api/support/tickets/N/read,POST /api/support/tickets/updates,"
fake poll-after -d '{"values":[30,null,90]}' >/dev/null
before=$(wc -l <"$T/req.jsonl")
expect_match "$(ctl updates 1-120)" ' pollAfter=90$'
batches=$(tail -n +"$((before + 1))" "$T/req.jsonl")
expect "$(jq -r '.body | fromjson | .tickets | length' <<<"$batches" | tr '\n' ' ')" "50 50 20 "
jq -s -e '. as $b | all(range(1; $b | length); $b[.].start > $b[. - 1].end)' <<<"$batches" >/dev/null ||
  fail "a batch started before the previous answer ended"
no_token_anywhere

step "hostile answers change nothing"
start_fake "$T/port2" --tls-dir "$T/tls" --log "$T/req2.jsonl"
P2=$(cat "$T/port2")
cp "$H" "$T/before.json"
script() { fake script -d "{\"method\":\"GET\",\"path\":\"/api/support/tickets/1\",$1}" >/dev/null; }
script '"body":{"id":1,"subject":5,"status":"open"}'
expect "$(ctl refresh 1)" "failed unknown(Unreadable response)"
script '"status":200,"headers":{"Content-Type":"text/html"},"body":"<html><body>hi</body></html>"'
expect "$(ctl refresh 1)" "failed unknown(Unreadable response)"
script '"bodyBytes":2097152'
expect "$(ctl refresh 1)" "failed unknown(Die Antwort des Servers ist zu groß.)"
script '"raw":"SSH-2.0-OpenSSH_9.2\r\n"'
expect "$(ctl refresh 1)" "failed unknown(Invalid response)"
script "\"status\":302,\"headers\":{\"Location\":\"https://localhost:$P2/api/support/tickets/1\"}"
expect "$(ctl refresh 1)" "failed unknown(302)"
cmp -s "$H" "$T/before.json" || fail "a hostile answer changed the history file"
[ ! -s "$T/req2.jsonl" ] || fail "the redirect was followed"
fake script -d '{"method":"POST","path":"/api/support/tickets/updates","body":{"tickets":[{"id":1,"status":"escalated"},{"id":"x"}]}}' >/dev/null
expect_match "$(ctl check manual)" ' result=ok '
grep -q 'status=escalated' <<<"$(ctl history)" || fail "history does not show the new status"
: >"$T/out"
no_token_anywhere
if grep -qF access_token "$T/log"; then fail "a log line names access_token"; fi

# An outcome line never carries the token or the query that holds it.
clean() {
  case "$1" in *"$TOK"* | *access_token*) fail "an outcome names the token: $1" ;; esac
}
# The outcome of a command that may fail; set -e must not end the script on it.
outcome() { ctl "$@" || true; }
entries() { jq '.entries | length' "$H"; }
script_send() { fake script -d "{\"method\":\"POST\",\"path\":\"/api/desktop-licenses/feedback\",$1}" >/dev/null; }
posted() { [ "$(requests POST /api/desktop-licenses/feedback | wc -l)" -eq "$1" ]; }
keys() {
  requests POST /api/desktop-licenses/feedback | jq -r '.headers[] | select(.[0] == "Idempotency-Key") | .[1]'
}

step "send failures"
script_send '"status":503'
out=$(outcome send bug 'Dienst weg'); clean "$out"
expect "$out" "failed serverUnavailable(503)"
grep -q ' delivery=failed ticket=- failureStatus=503 .* body="Dienst weg"$' <<<"$(ctl history)" ||
  fail "history shows no failed entry with 503"
script_send '"status":429,"headers":{"Retry-After":"31536000"}'
# A folder of its own: the rate limit would hold back the sends below.
out=$("$C" "${O[@]}" --data "$T/r" send bug 'zu oft' 2>>"$T/log" || true); clean "$out"
expect "$out" "failed rateLimited(retryIn=86400)"
before=$(entries)
script_send '"status":422,"body":{"detail":[{"msg":"a"},{"msg":"b"}]}'
out=$(outcome send bug 'abgelehnt'); clean "$out"
expect "$out" "failed invalid(422, a b)"
expect "$(entries)" "$before"
closed=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
out=$("$C" --base "https://127.0.0.1:$closed/api/desktop-licenses/" "${S[@]}" --ca "$T/tls/ca.pem" \
  --data "$T/o" send bug 'geschlossen' 2>>"$T/log" || true); clean "$out"
expect "$out" "failed offline"
out=$("$C" --base "https://127.0.0.1:$P/api/desktop-licenses/" "${S[@]}" --data "$T/o" \
  send bug 'ohne CA' 2>>"$T/log" || true); clean "$out"
expect "$out" "failed offline"
posts=$(requests POST /api/desktop-licenses/feedback | wc -l)
out=$("$C" --base "http://192.0.2.1/api/desktop-licenses/" "${S[@]}" --data "$T/o" \
  send bug 'unsicher' 2>>"$T/log" || true); clean "$out"
expect "$out" "failed unknown(Insecure address)"
fake script -d '{"method":"GET","path":"/api/support/tickets/1","resetAfter":0}' >/dev/null
# The failed sends come first in the listing now.
out=$(outcome refresh "$(ctl history | awk '/ ticket=1 / {print $1}')"); clean "$out"
expect "$out" "failed offline"

step "an edited text after a time-out goes out under a new key"
script_send '"delayMs":3000'
out=$(outcome --timeout 1 send bug 'erster Text'); clean "$out"
expect "$out" "failed offline"
first=$(fake state | jq '.tickets[-1].id')
expect "$(fake state | jq -r '.tickets[-1].messages[0].body')" "erster Text"
# The fake logs a request once its answer went out.
wait_for 100 posted $((posts + 1)) || fail "the delayed send is not in the log"
expect_match "$(outcome send bug 'korrigiert')" "^sent ticket=$((first + 1)) "
expect "$(fake state | jq -r '.tickets[-1].messages[0].body')" "korrigiert"
mapfile -t key < <(keys | tail -n 2)
[ "${key[0]}" != "${key[1]}" ] || fail "the edit went out under the old key"
listing=$(ctl history)
grep -q ' delivery=failed .* body="erster Text"$' <<<"$listing" || fail "the failed entry is gone"
grep -q " delivery=sent ticket=$((first + 1)) .* body=\"korrigiert\"$" <<<"$listing" || fail "the edit is not kept"
failed=$(awk '/ delivery=failed .* body="erster Text"$/ {print $1}' <<<"$listing")
expect_match "$(outcome retry "$failed")" "^sent ticket=$first "
expect "$(keys | tail -n 1)" "${key[0]}"
expect "$(fake state | jq .duplicates)" 1
no_token_anywhere

step "unreadable records are skipped and the file is set aside"
mkdir -p "$T/e"
jq '{version: 2,
     entries: [.entries[-1],
               (.entries[-1] | .id = "6F2C1B0A-3D4E-4F5A-8B6C-7D8E9F0A1B2C" | .delivery = "later"),
               (.entries[] | select(.body == "Dienst weg"))],
     draft: {id: "0B1C2D3E-4F5A-4B6C-8D7E-9F0A1B2C3D4E", category: "bug", body: "Entwurf"}}' \
  "$H" >"$T/e/feedback-history.json"
chmod 644 "$T/e/feedback-history.json"
cp "$T/e/feedback-history.json" "$T/prepared.json"
E=(--base "https://127.0.0.1:$P/api/desktop-licenses/" "${S[@]}" --ca "$T/tls/ca.pem" --data "$T/e")
listing=$("$C" "${E[@]}" history 2>>"$T/log")
expect "$(grep -c '^[0-9]' <<<"$listing")" 2
if grep -q '^draft' <<<"$listing"; then fail "an unreadable draft is listed"; fi
grep -qF 'Eintraege unlesbar, uebersprungen' "$T/log" || fail "the skipped records are not logged"
expect_match "$("$C" "${E[@]}" send bug 'nach dem Verlauf' 2>>"$T/log")" '^sent ticket='
aside=("$T"/e/feedback-history-unlesbar-*.json)
[ "${#aside[@]}" = 1 ] && [ -f "${aside[0]}" ] || fail "no copy set aside: $(ls "$T/e")"
cmp -s "${aside[0]}" "$T/prepared.json" || fail "the copy differs from the prepared file"
expect "$(stat -c %a "${aside[0]}")" 600
expect "$(jq '.entries | length' "$T/e/feedback-history.json")" 3
grep -qF 'Feedback-Verlauf beiseitegelegt: ' "$T/log" || fail "the copy is not logged"

step "clear"
expect "$(ctl clear)" "cleared"
[ ! -e "$H" ] || fail "the history file is still there"
expect "$(ctl history)" ""
status=0
secret-tool lookup service software.ombrelon.tessora.feedback account ticket-1 >/dev/null || status=$?
expect "$status" 1
no_token_anywhere
if grep -qF access_token "$T/log"; then fail "a log line names access_token"; fi

step "passed"
