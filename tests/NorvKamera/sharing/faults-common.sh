# shellcheck shell=bash disable=SC2034,SC2154 # the sourcing script sets and uses these
# What the sharing fault tests share; source it after setting `name`, `build_dir` and `saetze`
# (the host's sentences). It starts teilen-relay (its base address in `basis`, its port in
# `port`) and a host probe reading commands from $T/anbieter.in (fd 7), waits for its code
# (`raum`, `geheim`), and offers real listener probes and bare listener sockets.

# shellcheck source=../../support/wegwerf-home.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../support/wegwerf-home.sh"

probe="$build_dir/tools/teilen-probe"
relay="$build_dir/tools/teilen-relay"

"$relay" --port 0 --token "faults-$RANDOM$RANDOM" >"$T/relay.out" 2>"$T/relay.err" &
pids+=("$!")
warte_auf "$T/relay.out" '^teilen-relay: '
basis=$(sed -n 's/^teilen-relay: //p' "$T/relay.out" | head -n 1)
port=$(sed -E 's#^[a-z]+://127\.0\.0\.1:([0-9]+)/.*#\1#' <<<"$basis")
pfad=$(sed -E 's#^[a-z]+://127\.0\.0\.1:[0-9]+##' <<<"$basis")

mkfifo "$T/anbieter.in"
"$probe" anbieter --basis "$basis" --name Anna --paar de en --saetze "$saetze" \
  <"$T/anbieter.in" >"$T/anbieter.out" 2>"$T/anbieter.err" &
pids+=("$!")
exec 7>"$T/anbieter.in"
warte_auf "$T/anbieter.out" '^code [0-9]{3} [0-9]{3}$'
read -r _ raum geheim < <(grep -E '^code ' "$T/anbieter.out" | head -n 1)

# hoerer NAME: a real listener with the right code; its states in $T/NAME.jsonl.
hoerer() {
  "$probe" hoeren --basis "$basis" --code "$raum$geheim" --zeilen "$T/$1.jsonl" \
    >"$T/$1.out" 2>"$T/$1.err" &
  pids+=("$!")
}

# nackt VAR: a bare listener socket on the room, past the web-socket handshake, that says
# nothing; its descriptor goes into VAR. The relay gives it a place (or says "voll").
nackt() {
  local nfd zeile
  exec {nfd}<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET %s/hoeren/%s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n' \
    "$pfad" "$raum" "$port" >&"$nfd"
  IFS= read -r -t 30 -u "$nfd" zeile || fail "no handshake answer on a bare socket"
  [[ $zeile == "HTTP/1.1 101"* ]] || fail "handshake refused: $zeile"
  while IFS= read -r -t 30 -u "$nfd" zeile && [ "$zeile" != $'\r' ]; do :; done
  printf -v "$1" '%s' "$nfd"
}

# rahmen FD HEX: one binary frame from a bare socket (masked with a zero key, as a client must).
rahmen() {
  local fd=$1 hex=$2
  local laenge=$((${#hex} / 2))
  [ "$laenge" -lt 126 ] || fail "rahmen: only short frames"
  printf '82%02x00000000%s' $((laenge | 0x80)) "$hex" | xxd -r -p >&"$fd"
}

# Final lines (distinct sentence ids) a listener has shown.
endgueltige_saetze() {
  jq -r '.zeilen[]? | select(.endgueltig) | .satz' "$T/$1.jsonl" 2>/dev/null | sort -u | wc -l
}
