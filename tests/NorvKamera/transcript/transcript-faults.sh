#!/bin/bash
# Files someone else planted in the user's transcript folder, met by the recovery of
# `transkript-probe --nachtragen`, by a live transcript and by the real app's start: a journal
# that links to an outside file, a transcript that is such a link, a link under the journal's
# temporary name, a FIFO as a journal and /dev/zero behind one. Every outside file keeps its
# bytes (cmp), nothing blocks, the memory stays small (/usr/bin/time -v) and the app shows its
# panel. HOME and the XDG folders are throw-away folders below the build directory; the app part
# runs inside tests/session/run on a display of its own.
# Usage: transcript-faults.sh <transkript-probe> <build dir>
set -uo pipefail

P=$(realpath "${1:?path of transkript-probe}")
build=$(cd "${2:?build dir}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../../fixtures/transcript
art="$build/test-artefacts/transcript-faults"
rm -rf "$art"
mkdir -p "$art"
T=$(mktemp -d "$art/home-XXXXXX")
kinder=()
trap 'for k in "${kinder[@]}"; do kill -9 "$k" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$T"' EXIT
export HOME=$T/home XDG_CONFIG_HOME=$T/home/.config XDG_DATA_HOME=$T/data XDG_CACHE_HOME=$T/cache
export XDG_STATE_HOME=$T/state TESSORA_LOG=stderr TZ=UTC
mkdir -p "$XDG_CONFIG_HOME" "$HOME/Dokumente" "$XDG_DATA_HOME" "$T/draussen"
echo 'XDG_DOCUMENTS_DIR="$HOME/Dokumente"' >"$XDG_CONFIG_HOME/user-dirs.dirs"
D="$HOME/Dokumente/Tessora Transkripte"
mkdir -p "$D"

failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }
# Polls for up to a minute: a bound for a broken run, not a measurement.
warte() { for _ in $(seq 600); do eval "$1" && return 0; sleep 0.1; done; return 1; }
# Peak memory of the last /usr/bin/time -v run, in kB.
spitze() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }

zeile='{"sprecher":"andere","satz":1,"beginn":"2026-03-01T14:05:01.250Z","text":"geheim","quelle":1}'
# Outside files whose bytes must never change, and copies to compare them with.
printf '%s\n' "$zeile" >"$T/draussen/journal.txt"
printf 'fremde Datei\n' >"$T/draussen/ziel.txt"
printf 'nicht überschreiben\n' >"$T/draussen/neu.txt"
cp -a "$T/draussen" "$T/vorher"
unveraendert() {
  local f
  for f in journal.txt ziel.txt neu.txt; do
    cmp -s "$T/vorher/$f" "$T/draussen/$f" || bad "$1: $f draußen verändert: $(head -c 200 "$T/draussen/$f")"
  done
}

echo "transcript-faults: recovery with planted links, a FIFO, /dev/zero and a sparse 8 GB journal"
printf 'KOPF A\n' >"$D/A.txt"
ln -s "$T/draussen/journal.txt" "$D/.A.txt.offen"
ln -s "$T/draussen/ziel.txt" "$D/E.txt"
printf '%s\n' "$zeile" >"$D/.E.txt.offen"
printf 'KOPF F\n' >"$D/F.txt"
mkfifo "$D/.F.txt.offen"
printf 'KOPF G\n' >"$D/G.txt"
ln -s /dev/zero "$D/.G.txt.offen"
printf 'KOPF H\n' >"$D/H.txt"
printf '%s\n' "$zeile" >"$D/.H.txt.offen"
truncate -s 8G "$D/.H.txt.offen"
# And one ordinary journal, which is appended as before.
printf 'KOPF K\n' >"$D/K.txt"
printf '%s\n' "$zeile" >"$D/.K.txt.offen"
cp "$D/A.txt" "$D/F.txt" "$D/G.txt" "$D/H.txt" "$T/vorher/"

timeout 60 /usr/bin/time -v -o "$art/nachtragen.time" "$P" --nachtragen >"$art/nachtragen.out" 2>"$art/nachtragen.err"
status=$?
[[ $status == 0 ]] || bad "nachtragen endet mit $status (124: hängt): $(cat "$art/nachtragen.err")"
[[ "$(cat "$art/nachtragen.out")" == 1 ]] || bad "nachgetragen: »$(cat "$art/nachtragen.out")« statt 1"
unveraendert "nachtragen"
for f in A F G H; do
  cmp -s "$T/vorher/$f.txt" "$D/$f.txt" || bad "$f.txt verändert: $(cat "$D/$f.txt")"
  grep -qF "Transkript: .$f.txt.offen übersprungen" "$art/nachtragen.err" || bad "keine Logzeile für .$f.txt.offen"
done
grep -qF "Transkript: .E.txt.offen übersprungen" "$art/nachtragen.err" || bad "keine Logzeile für E.txt"
[[ "$(cat "$D/K.txt")" == $'KOPF K\n[14:05:01] Andere: geheim' ]] || bad "K.txt nicht nachgetragen: $(cat "$D/K.txt")"
kb=$(spitze "$art/nachtragen.time")
echo "transcript-faults: nachtragen peak memory ${kb:-?} kB"
# The sanitizers' shadow memory alone is larger than the bound: there only the figure is shown.
if ldd "$P" | grep -Eq 'lib(a|t)san'; then
  echo "transcript-faults: note: a sanitizer build, the 100 MB bound is not checked"
else
  [[ -n "$kb" && $kb -lt 102400 ]] || bad "nachtragen braucht ${kb:-?} kB"
fi
rm -f "$D"/.?.txt.offen "$D"/?.txt

echo "transcript-faults: a live transcript with links planted under the journal's temporary name"
# The file is named after the minute it starts in; links for this minute and the next two.
for m in 0 1 2; do
  ln -s "$T/draussen/neu.txt" "$D/.Transkript $(date -u -d "+$m min" '+%Y-%m-%d %H.%M').txt.offen.neu"
done
"$P" --skript "$fixtures/echtzeit.json" --echtzeit >/dev/null 2>"$art/live.err" &
pid=$!
kinder+=("$pid")
warte 'ls -A "$D" | grep -q "\.txt\.offen$"' || bad "kein Journal: $(cat "$art/live.err")"
sleep 2
kill -TERM "$pid"
wait "$pid"
[[ $? == 0 ]] || bad "Ende nach SIGTERM: $(cat "$art/live.err")"
unveraendert "live"
grep -q '^\[.*\] Andere: This one waits for its translation.$' "$D"/Transkript*.txt ||
  bad "der wartende Satz fehlt: $(cat "$D"/Transkript*.txt)"
rm -rf "$D"
mkdir -p "$D"

echo "transcript-faults: the app starts with a FIFO as a journal and shows its panel"
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  bad "run me inside tests/session/run"
else
  printf 'KOPF F\n' >"$D/F.txt"
  mkfifo "$D/.F.txt.offen"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$T/display" 2>"$art/xvfb.log" &
  kinder+=($!)
  warte 'test -s "$T/display"' || bad "Xvfb gave no display"
  export DISPLAY=":$(head -n1 "$T/display")" QT_QUICK_BACKEND=software
  convert -size 1280x720 xc:'#2040C0' "$T/farbe.png"
  TESSORA_CAMERA="file:$T/farbe.png" "$build/bin/Tessora" --panel-window 2>"$art/app.log" &
  app=$!
  kinder+=("$app")
  if warte 'xdotool search --onlyvisible --name "^Tessora$" >/dev/null 2>&1'; then
    sleep 1  # the labels' first paint
    import -window root "$art/panel.png"
  else
    bad "kein Fenster Tessora: $(tail -n 20 "$art/app.log")"
  fi
  warte 'grep -qF "Transkript: .F.txt.offen übersprungen" "$art/app.log"' ||
    bad "keine Logzeile für den FIFO: $(tail -n 20 "$art/app.log")"
  kill -TERM "$app"
  wait "$app"
  status=$?
  [[ $status == 0 ]] || bad "Tessora endet mit $status"
  cmp -s <(printf 'KOPF F\n') "$D/F.txt" || bad "F.txt verändert"
fi

[[ $failures == 0 ]] && echo "transcript-faults: alles gut"
exit $((failures > 0))
