#!/bin/bash
# The vocabulary, the term-list import and the CSV export seen from the shell: spelling rules per
# language, an export that python's csv reads with its formula cell defused and its "#" spelling
# intact, the way back into the same terms, UTF-16 lists and unreadable bytes.
# Usage: vokabular.sh PATH/TO/tessora-begriffe
set -uo pipefail

B=${1:?path of tessora-begriffe}
F=$(cd "$(dirname "$0")/../../fixtures/terms" && pwd)
for tool in jq iconv /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "fehlt: $tool"; exit 1; }
done

T=$(mktemp -d /tmp/tessora-begriffe-XXXXXX)
trap 'rm -rf "$T"' EXIT

failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }
eq() { [[ "$2" == "$3" ]] || bad "$1: »$2« statt »$3«"; }

# --- Vocabulary
v() { "$B" vokabular --begriffe "$F/begriffe.json" "$@"; }
eq "Alias mit Bindestrich" "$(v "we use cuber-netes daily")" "we use Kubernetes daily"
eq "Buchstabe dahinter" "$(v "two iphones")" "two iphones"
eq "Abkürzung" "$(v "the nasa launch")" "the NASA launch"
eq "Zeilenumbruch im Namen" "$(v --sprache en $'new\nyork')" "New York"
eq "Sprache en-US" "$(v --sprache en-US "new-york")" "New York"
eq "fr: nur Begriffe ohne Sprache" "$(v --sprache fr $'new\nyork and nasa')" $'new\nyork and NASA'
eq "ohne Sprache: nur Begriffe ohne Sprache" "$(v "a hoi, new york")" "a hoi, new york"
eq "de" "$(v --sprache de "a hoi, cuber netes")" "Ahoi, Kubernetes"
eq "Teilnehmer" "$(v --namen "Anna Schmidt,Hans-Peter Paul" "anna schmidt and hans peter paul")" \
    "Anna Schmidt and Hans-Peter Paul"

# --- Export, read by python's csv
"$B" export "$F/begriffe.json" > "$T/e.csv" || bad "export: Status $?"
/usr/bin/python3 -c 'import csv,sys;[print(r) for r in csv.reader(open(sys.argv[1]))]' "$T/e.csv" > "$T/python.out"
eq "python: Kopfzeile" "$(head -n 1 "$T/python.out")" \
    "['term', 'aliases', 'pronunciation', 'do_not_translate', 'language']"
grep -qF "[\"'=SUM(A1)\", '', '', 'no', '']" "$T/python.out" || bad "python: '=SUM(A1) fehlt: $(cat "$T/python.out")"
grep -qF "['#hashtag', '', '', 'yes', '']" "$T/python.out" || bad "python: #hashtag fehlt: $(cat "$T/python.out")"
grep -qF "['Müller, Hans', 'Hans | HM', 'Müller \"Hans\"', 'yes', '']" "$T/python.out" ||
    bad "python: Müller, Hans fehlt: $(cat "$T/python.out")"

# --- and back: the same spellings, aliases, pronunciations, flags and languages
"$B" import "$T/e.csv" > "$T/i.json" || bad "import: Status $?"
felder='map({schreibung, aliase, aussprache, nichtUebersetzen, sprache})'
eq "Rundreise" "$(jq -S "$felder" "$T/i.json")" "$(jq -S "$felder" "$F/begriffe.json")"
eq "frische ids" "$(jq '[.[].id] | unique | length' "$T/i.json")" "$(jq length "$F/begriffe.json")"

# --- UTF-16 lists, as a spreadsheet's "Unicode text" export writes them
for kodierung in UTF-16 UTF-16LE UTF-16BE; do
    iconv -f UTF-8 -t "$kodierung" "$F/liste.txt" > "$T/u.txt"
    eq "$kodierung" "$("$B" import "$T/u.txt" | jq -r '.[].schreibung' | tr '\n' '|')" "Müller|Zoë Ångström|Acme|"
done

# --- Bytes that are no text
printf '\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01' > "$T/binaer.csv"
"$B" import "$T/binaer.csv" > "$T/binaer.out" 2> "$T/binaer.err"
eq "binär: Status" "$?" 1
grep -qF "Die Datei lässt sich nicht lesen." "$T/binaer.err" || bad "binär: Meldung fehlt: $(cat "$T/binaer.err")"
eq "binär: keine Ausgabe" "$(cat "$T/binaer.out")" ""

[[ $failures -eq 0 ]]
