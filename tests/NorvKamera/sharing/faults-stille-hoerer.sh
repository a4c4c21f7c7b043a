#!/usr/bin/env bash
# faults-stille-hoerer.sh BUILD_DIR SAETZE: listener sockets that never finish the key exchange
# must not fill the room. With two real listeners in, ten bare sockets join the room and say
# nothing: the relay gives eight of them the remaining places and tells two "voll". While all
# ten stay open, the host drops the eight after its bound, each with its reason in the log, and
# a third listener with the right code gets in. Then four more bare sockets send a first frame
# of a kind we do not have (ff, 00, 02, 04): each is dropped with that reason.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: faults-stille-hoerer.sh BUILD_DIR SAETZE" >&2; exit 2; }
build_dir=$1
saetze=$2
name=stille-hoerer
# shellcheck source=faults-common.sh
. "$(dirname "$0")/faults-common.sh"

hoerer h1
warte_auf "$T/anbieter.out" '^mithoerer 1$'
hoerer h2
warte_auf "$T/anbieter.out" '^mithoerer 2$'

socks=()
for _ in $(seq 10); do
  nackt fd
  socks+=("$fd")
done
# Every socket had its answer from the relay: a place or "voll".
for _ in $(seq 1200); do
  platz=$(($(zaehle "$T/relay.out" '"ereignis":"hoerer"') - 2))
  voll=$(zaehle "$T/relay.out" '"ereignis":"voll"')
  [ $((platz + voll)) -ge 10 ] && break
  sleep 0.1
done
[ $((platz + voll)) -eq 10 ] || fail "the relay answered $((platz + voll)) of ten sockets"
ok "ten silent sockets: $platz got a place, $voll were told \"voll\""

# Each one with a place is dropped by the host after the bound, with its reason.
warte_bis_anzahl "$T/relay.out" '"ereignis":"hoerer-weg"' "$platz"
still='Schlüsseltausch nicht in [0-9]+ s abgeschlossen, entfernt'
warte_bis_anzahl "$T/anbieter.err" "$still" "$platz"
[ "$(zaehle "$T/anbieter.err" "$still")" -eq "$platz" ] || fail "the host logged other drops than $platz"
ok "the host dropped the $platz, each with its reason"

hoerer h3
warte_auf "$T/anbieter.out" '^mithoerer 3$'
warte_auf "$T/h3.jsonl" '"phase":"hoert"'
ok "a listener with the right code got in while the ten sockets stayed open"
for h in h1 h2; do
  if grep -q '"phase":"beendet"' "$T/$h.jsonl"; then fail "$h stopped listening"; fi
done

# The relay closed every socket it had given a place; the client side never closed one.
geschlossen=0
for fd in "${socks[@]}"; do
  if timeout 20 cat <&"$fd" >/dev/null; then geschlossen=$((geschlossen + 1)); fi
done
[ "$geschlossen" -eq 10 ] || fail "only $geschlossen of the ten sockets were closed by the relay"

# A first frame of no kind of ours ends its sender with that reason.
weg=$(zaehle "$T/relay.out" '"ereignis":"hoerer-weg"')
for erster in ff 00 02 04; do
  nackt fd
  rahmen "$fd" "$erster"
  timeout 20 cat <&"$fd" >/dev/null || fail "the socket that sent $erster stayed open"
done
warte_bis_anzahl "$T/relay.out" '"ereignis":"hoerer-weg"' $((weg + 4))
[ "$(zaehle "$T/anbieter.err" 'erster Rahmen ungültig \(unbekannte Art\)')" -eq 4 ] ||
  fail "not four \"unbekannte Art\" drops: $(grep 'erster Rahmen' "$T/anbieter.err")"
if grep -q 'Fehlversuch' "$T/anbieter.err"; then fail "a bare socket counted as a wrong guess"; fi
[ "$(tail -n 1 < <(grep -E '^mithoerer ' "$T/anbieter.out"))" = "mithoerer 3" ] ||
  fail "the real listeners were touched"
ok "ff, 00, 02 and 04 as first frames: each sender dropped with its reason"

echo beende >&7
for h in h1 h2 h3; do warte_auf "$T/$h.out" '^Mithören beendet: anbieter$'; done
ok "all three listeners heard the host's end"
bestanden=1
