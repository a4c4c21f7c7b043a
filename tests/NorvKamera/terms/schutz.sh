#!/bin/bash
# Term protection, restoring and spoken forms through tessora-begriffe, as an interpreter
# direction runs them: placeholders for known names, respelling of user terms, frequent words
# that keep a name out, placeholders restored only as whole tokens, pronunciations for the voice.
# Usage: schutz.sh PATH/TO/tessora-begriffe PATH/TO/tests/fixtures/terms
set -uo pipefail

B=${1:?path of tessora-begriffe}
F=${2:?path of the terms fixtures}
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fehler=0

eq() {
    if [ "$2" != "$3" ]; then
        printf 'FAIL %s\n  got:      %s\n  expected: %s\n' "$1" "$2" "$3"
        fehler=1
    fi
}

zeile() { sed -n "${1}p"; }

# --- Known names behind placeholders, with the target language's spelling
out=$("$B" schuetze --art platzhalter --quelle de --ziel en --begriffe "$F/begriffe.json" \
      --lexikon "$F/lexikon.json" 'Wir fahren nach „München“, sagte er.')
eq "schuetze: Status" "$?" 0
eq "schuetze: Text" "$(zeile 1 <<<"$out")" "Wir fahren nach „XQ1“, sagte er."
eq "schuetze: Marken" "$(zeile 2 <<<"$out")" '{"XQ1":"Munich"}'
eq "schuetze: Treffer" "$(zeile 3 <<<"$out" | grep -o '"von":3,"bis":4')" '"von":3,"bis":4'

# --- A frequent word of the source language keeps a known name out
printf 'münchen\n' > "$T/haeufig.txt"
out=$("$B" schuetze --art platzhalter --quelle de --ziel en --begriffe "$F/begriffe.json" \
      --lexikon "$F/lexikon.json" --woerter "$T/haeufig.txt" 'Wir fahren nach München.')
eq "häufiges Wort: Text" "$(zeile 1 <<<"$out")" "Wir fahren nach München."
eq "häufiges Wort: Marken" "$(zeile 2 <<<"$out")" '{}'

# --- User terms: an alias respelled, a protected term hidden
out=$("$B" schuetze --art schreibung --quelle en --ziel de --begriffe "$F/begriffe.json" \
      'We use Cuber-netes daily')
eq "Alias" "$(zeile 1 <<<"$out")" "We use Kubernetes daily"
eq "Alias: Marken" "$(zeile 2 <<<"$out")" '{}'
out=$("$B" schuetze --art platzhalter --quelle en --ziel de --begriffe "$F/begriffe.json" \
      'We use Cuber-netes at NASA, daily')
eq "eigene Platzhalter" "$(zeile 1 <<<"$out")" "We use XQ1 at XQ2, daily"
eq "eigene Marken" "$(zeile 2 <<<"$out")" '{"XQ1":"Kubernetes","XQ2":"NASA"}'
out=$("$B" schuetze --art aus --quelle en --ziel de --begriffe "$F/begriffe.json" 'We use Cuber-netes')
eq "aus" "$(zeile 1 <<<"$out")" "We use Cuber-netes"

# --- Restoring: only whole tokens, glued punctuation stays
out=$("$B" wiederher --marken '{"XQ1":"Munich"}' 'XQ100 (xq1),')
eq "wiederher" "$out" "XQ100 (Munich),"
out=$("$B" wiederher --marken '{"XQ1":"New York"}' 'nach AXQ1 und „XQ1“,')
eq "wiederher: Wert mit Leerzeichen" "$out" "nach AXQ1 und „New York“,"

# --- Spoken forms of the target language's terms
out=$("$B" sprechformen --begriffe "$F/begriffe.json" --sprache en "in new   york today")
eq "sprechformen" "$out" "in Nju Jork today"
out=$("$B" sprechformen --begriffe "$F/begriffe.json" --sprache de "in new york today")
eq "sprechformen: andere Sprache" "$out" "in new york today"

# --- Bad input
"$B" schuetze --art laut --quelle de --ziel en --begriffe "$F/begriffe.json" 'x' > /dev/null 2>&1
eq "falsche Art" "$?" 2
"$B" wiederher --marken '["XQ1"]' 'x' > /dev/null 2>&1
eq "Marken keine Zuordnung" "$?" 2
printf 'kein json' > "$T/kaputt.json"
"$B" schuetze --art platzhalter --quelle de --ziel en --begriffe "$F/begriffe.json" \
    --lexikon "$T/kaputt.json" 'x' > /dev/null 2> "$T/kaputt.err"
eq "kaputtes Lexikon" "$?" 1
eq "kaputtes Lexikon: Meldung" "$(grep -c 'kein Namenslexikon' "$T/kaputt.err")" 1

exit $fehler
