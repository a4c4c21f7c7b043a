#!/bin/bash
# transkript-probe seen from outside, as a user reads the transcripts: the golden transcript, no
# byte-order mark, the numbered second file, no file without a sentence, the footer after
# SIGTERM, and a kill -9 whose held-back lines the next start appends from the journal. The
# sentences come from real interpreter runs (en-de, then ro-de after the language change) and
# from the transcript's own recognition for the speaker the interpreter does not hear.
# Usage: transkript-probe.sh PATH/TO/transkript-probe
set -uo pipefail

P=${1:?path of transkript-probe}
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../../fixtures/transcript

T=$(mktemp -d /tmp/tessora-transkript-probe-XXXXXX)
kinder=()
trap 'for k in "${kinder[@]}"; do kill -9 "$k" 2>/dev/null; done; rm -rf "$T"' EXIT
export HOME=$T
unset XDG_CONFIG_HOME
mkdir -p "$T/.config" "$T/Dokumente"
echo 'XDG_DOCUMENTS_DIR="$HOME/Dokumente"' >"$T/.config/user-dirs.dirs"
D="$T/Dokumente/Tessora Transkripte"
export TESSORA_LOG=stderr

failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }
eq() { [[ "$2" == "$3" ]] || bad "$1: »$2« statt »$3«"; }
# Polls for up to a minute: a bound for a broken run, not a measurement.
warte() { for _ in $(seq 600); do eval "$1" && return 0; sleep 0.1; done; return 1; }

# The golden transcript.
TZ=UTC "$P" --skript "$fixtures/gespraech.json" --locale de_DE >"$T/out" 2>"$T/err"
eq "Ende" "$?" 0
datei="$D/Transkript 2026-03-01 14.05.txt"
[[ -f "$datei" ]] || bad "keine Datei $datei"
diff -u "$fixtures/gespraech.txt" "$datei" || bad "Transkript weicht ab"
eq "ausgegeben" "$(cat "$T/out")" "$datei"
eq "kein BOM" "$(head -c 3 "$datei" | xxd -p)" "$(head -c 3 "$fixtures/gespraech.txt" | xxd -p)"
[[ "$(head -c 3 "$datei" | xxd -p)" != "efbbbf" ]] || bad "Byte-Order-Mark"
eq "Kodierung" "$(file -b --mime-encoding "$datei")" "utf-8"
# Through the interpreter's own runs: the first pair, and the second after the language change.
grep -q "Zudadavizer an: Paar en-de" "$T/err" || bad "kein Zudadavizer en-de: $(cat "$T/err")"
grep -q "Zudadavizer an: Paar ro-de" "$T/err" || bad "kein Zudadavizer ro-de nach dem Sprachwechsel"

# The interpreter hears the others only, then stops: the transcript's own run writes the user's
# sentences, then both, without translations.
rm -rf "$D"
TZ=UTC "$P" --skript "$fixtures/eigener-lauf.json" --locale de_DE >/dev/null 2>"$T/err"
eq "eigener Lauf" "$?" 0
diff -u "$fixtures/eigener-lauf.txt" "$D/Transkript 2026-03-01 14.05.txt" || bad "Transkript des eigenen Laufs weicht ab"
grep -q "dem Zudadavizer fehlt die Sprechrichtung, eigener Lauf übernimmt" "$T/err" ||
    bad "eigener Lauf nicht gestartet: $(cat "$T/err")"

# The same minute again: numbered from 2.
rm -rf "$D"
TZ=UTC "$P" --skript "$fixtures/gespraech.json" --locale de_DE >/dev/null 2>&1
TZ=UTC "$P" --skript "$fixtures/gespraech.json" --locale de_DE >/dev/null 2>&1
[[ -f "$D/Transkript 2026-03-01 14.05 (2).txt" ]] || bad "keine zweite Datei (2)"

# No sentence, no file.
rm -rf "$D"
TZ=UTC "$P" --skript "$fixtures/ohne-satz.json" >/dev/null 2>&1
eq "ohne Satz" "$(ls -A "$D" 2>/dev/null | wc -l)" 0

# Not a script: a clear error and status 2.
"$P" --skript "$fixtures/kaputt.json" >/dev/null 2>"$T/err"
eq "kaputtes Skript" "$?" 2
grep -q "kein JSON" "$T/err" || bad "keine klare Meldung: $(cat "$T/err")"

# SIGTERM after the first sentence: the file still ends with its footer.
rm -rf "$D"
"$P" --skript "$fixtures/echtzeit.json" --echtzeit >/dev/null 2>&1 &
pid=$!
kinder+=("$pid")
warte 'grep -qs "^\[" "$D"/Transkript*.txt' || bad "kein erster Satz"
kill -TERM "$pid"
wait "$pid"
eq "Ende nach SIGTERM" "$?" 0
tail -n 1 "$D"/Transkript*.txt | grep -Eq '^Ende um [0-9]{2}:[0-9]{2}:[0-9]{2}\.$' ||
    bad "keine Fußzeile: $(tail -n 1 "$D"/Transkript*.txt)"
ls -A "$D" | grep -q '\.offen$' && bad "Journal nach geordnetem Ende"

# kill -9 three seconds after a sentence that waits for its translation: the journal keeps it
# and the line behind it, and --nachtragen appends both.
rm -rf "$D"
"$P" --skript "$fixtures/echtzeit.json" --echtzeit >/dev/null 2>&1 &
pid=$!
kinder+=("$pid")
warte 'ls -A "$D" 2>/dev/null | grep -q "\.offen$"' || bad "kein Journal"
sleep 3
kill -9 "$pid"
wait "$pid" 2>/dev/null
journal=$(ls -A "$D" | grep '\.offen$')
[[ "$journal" == .Transkript*.txt.offen ]] || bad "Journal heißt »$journal«"
eq "vor dem Nachtragen" "$(grep -c '^\[' "$D"/Transkript*.txt)" 1
"$P" --nachtragen >"$T/out" 2>"$T/err"
eq "nachtragen" "$?" 0
eq "nachgetragen" "$(cat "$T/out")" 2
eq "alle Sätze" "$(grep -c '^\[' "$D"/Transkript*.txt)" 3
grep -q "Andere: This one waits for its translation.$" "$D"/Transkript*.txt || bad "wartender Satz fehlt"
ls -A "$D" | grep -q '\.offen$' && bad "Journal nicht entfernt"
grep -q "Zeilen in Transkript .* nachgetragen" "$T/err" || bad "keine Logzeile: $(cat "$T/err")"

[[ $failures == 0 ]] && echo "transkript-probe: alles gut"
exit $((failures > 0))
