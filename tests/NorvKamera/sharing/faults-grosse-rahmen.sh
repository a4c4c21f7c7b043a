#!/usr/bin/env bash
# faults-grosse-rahmen.sh BUILD_DIR SAETZE: one listener's oversized frame must cost only that
# listener. While the host plays four sentences (12 s of voice) to two real listeners, the relay
# stand-in hands the host a frame of 70000 bytes "from listener 3" every 0.3 s (/_test/gross),
# and a bare listener socket sends one of 70000 bytes itself. Both real listeners get every
# sentence's final line, the host's connection never drops, the host names listener 3 in its
# log, and the relay closes the bare socket with 1009.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: faults-grosse-rahmen.sh BUILD_DIR SAETZE" >&2; exit 2; }
build_dir=$1
saetze=$2
name=grosse-rahmen
# shellcheck source=faults-common.sh
. "$(dirname "$0")/faults-common.sh"

hoerer h1
warte_auf "$T/anbieter.out" '^mithoerer 1$'
hoerer h2
warte_auf "$T/anbieter.out" '^mithoerer 2$'
for h in h1 h2; do warte_auf "$T/$h.jsonl" '"phase":"hoert"'; done

# A frame of 70000 bytes from a bare socket: 127 and a 64-bit length, zero mask key.
nackt gross_fd
# The relay may close while the rest is still on its way: that is the point, not a failure.
(
  trap '' PIPE
  printf '\x82\xff\x00\x00\x00\x00\x00\x01\x11\x70\x00\x00\x00\x00'
  head -c 70000 /dev/zero | tr '\0' '\003'
) >&"$gross_fd" 2>/dev/null || true
warte_auf "$T/relay.out" '"ereignis":"hoerer-zu-gross"'
ok "the relay closed the bare socket's 70000-byte frame with 1009"

for i in 0 1 2 3; do echo "satz $i" >&7; done
(
  for _ in $(seq 40); do
    curl -fsS -X POST "$basis/_test/gross?nr=anbieter&bytes=70000" >/dev/null || exit 1
    sleep 0.3
  done
) &
schuesse=$!
pids+=("$schuesse")
wait "$schuesse" || fail "the relay refused /_test/gross"
ok "40 oversized frames reached the host, one every 0.3 s"

warte_auf "$T/anbieter.out" '^satz 3 gespielt$'
for h in h1 h2; do
  for _ in $(seq 600); do [ "$(endgueltige_saetze "$h")" -ge 4 ] && break; sleep 0.1; done
  n=$(endgueltige_saetze "$h")
  [ "$n" -eq 4 ] || fail "$h got the final lines of $n of 4 sentences"
done
ok "both listeners got all 4 sentences"

gemeldet=$(zaehle "$T/anbieter.err" 'Mithörer 3: Rahmen zu groß \([0-9]+ Bytes\), entfernt')
[ "$gemeldet" -ge 40 ] || fail "the host named listener 3 for $gemeldet of 40 frames"
if grep -qE 'Verbindung weg|Nachricht zu groß' "$T/anbieter.err"; then
  fail "the host's relay connection dropped: $(grep -E 'Verbindung weg|Nachricht zu groß' "$T/anbieter.err" | head -n 3)"
fi
if grep -q '^phase neuVerbinden' "$T/anbieter.out"; then fail "the host went to neuVerbinden"; fi
[ "$(zaehle "$T/relay.out" '"ereignis":"anbieter"')" -eq 1 ] || fail "the host connected more than once"
ok "the host kept its one connection and named listener 3 each time"

echo beende >&7
for h in h1 h2; do warte_auf "$T/$h.out" '^Mithören beendet: anbieter$'; done
bestanden=1
