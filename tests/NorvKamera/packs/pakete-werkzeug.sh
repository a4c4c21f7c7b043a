#!/bin/bash
# The pack tool and the real pack manager seen from outside, against the fake HTTP server with
# a sample pack on disk: signatures agree with openssl, a ranged install (plain and TLS), a
# resumed install after Ctrl-C and after kill -9, refusals that lose nothing (broken catalogue,
# bad paths, a planted link, a damaged file, a failing part) and the whole-file fallback.
# Usage: pakete-werkzeug.sh PATH/TO/tessora-pakete PATH/TO/fake-http
set -uo pipefail

P=${1:?path of tessora-pakete}
F=${2:?path of fake-http}
share=$(cd "$(dirname "$P")/../share/tessora" && pwd)

. "$(dirname "$0")/werkzeug-hilfen.sh"

# Four files: empty, exactly one part, one byte more, and two parts of the rest.
groesse=33554432
holds "beispiel" "$P" beispiel --aus "$T/srv" --groesse $groesse --privat "$T/k.pem"

# --- Signatures agree with openssl
out=$(openssl pkeyutl -verify -pubin -inkey <(openssl pkey -in "$T/k.pem" -pubout) -rawin \
      -in "$T/srv/verzeichnis.json" -sigfile <(base64 -d "$T/srv/verzeichnis.json.sig") 2>&1)
eq "openssl prüft" "$out" "Signature Verified Successfully"
holds "pruefe gültig" "$P" pruefe "$T/srv/verzeichnis.json" "$T/srv/verzeichnis.json.sig" --schluessel "$K"
cp "$T/srv/verzeichnis.json" "$T/geaendert.json"
printf 'X' | dd of="$T/geaendert.json" bs=1 seek=20 conv=notrunc 2>/dev/null  # a JSON key's letter
"$P" pruefe "$T/geaendert.json" "$T/srv/verzeichnis.json.sig" --schluessel "$K" > "$T/pruefe.out" 2>&1
eq "pruefe geändert: Status" "$?" 1
has "pruefe geändert" "$T/pruefe.out" "Signatur des Paketverzeichnisses ungültig"
openssl pkeyutl -sign -rawin -inkey "$T/k.pem" -in "$T/srv/verzeichnis.json" | base64 -w0 > "$T/openssl.sig"
holds "von openssl signiert" "$P" pruefe "$T/srv/verzeichnis.json" "$T/openssl.sig" --schluessel "$K"
holds "mitgeliefertes Verzeichnis" "$P" pruefe "$share/Sprachpakete.json" "$share/Sprachpakete.json.sig"

# --- Ranged install
serve plain --ordner "$T/srv" --protokoll "$T/a.jsonl" --log "$T/a.req"
"$P" lade --paar en-de --ordner "$T/p" --quelle "http://127.0.0.1:$port/" --schluessel "$K" > "$T/lade.out" 2> "$T/lade.err"
eq "lade: Status" "$?" 0
has "lade: installiert" "$T/lade.err" "Sprachpakete: asr-test Version 1 installiert, geprüft (4 Dateien, SHA-256), "
holds "lade: Dateien heil" bash -c "cd '$T/p/asr-test' && sha256sum --quiet -c '$T/srv/asr-test.sha256'"
eq "lade: nichts bereit" "$(ls -A "$T/p/.laden" 2>/dev/null)" ""
settle a
# teil LOG SUFFIX: "status range;" of every answer for the file, sorted
teil() { jq -r "select(.target | endswith(\"$2\")) | \"\(.status) \(.range)\"" "$T/$1.jsonl" | sort | tr '\n' ';'; }
eq "genau.bin ganz" "$(teil a /genau.bin)" "200 null;"
eq "leer.bin nie" "$(teil a /leer.bin)" ""
eq "eins-mehr.bin in Teilen" "$(teil a /eins-mehr.bin)" "206 bytes=0-8388607;206 bytes=8388608-8388608;"
eq "modell.bin in Teilen" "$(teil a /modell.bin)" "206 bytes=0-8388607;206 bytes=8388608-16777214;"
stop_servers

# The same over TLS, with and without trusting the server's CA.
serve tls --ordner "$T/srv" --tls
"$P" lade --paar en-de --ordner "$T/ptls" --quelle "https://127.0.0.1:$port/" --schluessel "$K" --ca "$ca" \
    > /dev/null 2> "$T/tls.err"
eq "lade TLS: Status" "$?" 0
"$P" lade --paar en-de --ordner "$T/ptls2" --quelle "https://127.0.0.1:$port/" --schluessel "$K" \
    > /dev/null 2> "$T/tls2.err"
eq "lade TLS ohne CA: Status" "$?" 1
has "lade TLS ohne CA: Protokoll" "$T/tls2.err" "Keine sichere Verbindung zum Server möglich."
has "lade TLS ohne CA: Meldung" "$T/tls2.err" "Der Server ist gerade nicht erreichbar."
stop_servers

# --- Refusals that lose nothing: version 1 is installed in $T/p; each case starts from a fresh
# copy of it and serves a broken form of version 2.
holds "beispiel 2" "$P" beispiel --aus "$T/srv2" --groesse $groesse --privat "$T/k.pem" --version 2
frisch() {
    rm -rf "$T/p5" && cp -a "$T/p" "$T/p5"
    rm -rf "$T/srv5" && cp -a "$T/srv2" "$T/srv5"
}
# lade5 [SERVER ARGS…]: serves $T/srv5 and installs the pair into $T/p5, output in p5.err
lade5() {
    serve bad --ordner "$T/srv5" "$@"
    "$P" lade --paar en-de --ordner "$T/p5" --quelle "http://127.0.0.1:$port/" --schluessel "$K" > /dev/null 2> "$T/p5.err"
    status=$?
}
# version1Heil WHAT: version 1 still installed and whole in $T/p5
version1Heil() {
    intakt "$1: Version 1" "$T/p5/asr-test" "$T/srv/asr-test.sha256"
    eq "$1: Version" "$(jq .version "$T/p5/asr-test/.paket.json")" 1
}

# A changed byte in the catalogue or its signature: not ours.
for kaputt in verzeichnis.json verzeichnis.json.sig; do
    frisch
    # A byte other than the one there (a fresh key makes a different signature every run).
    alt=$(dd if="$T/srv5/$kaputt" bs=1 skip=30 count=1 2>/dev/null)
    neu=A; [[ "$alt" == A ]] && neu=B
    printf '%s' "$neu" | dd of="$T/srv5/$kaputt" bs=1 seek=30 conv=notrunc 2>/dev/null
    lade5
    eq "$kaputt geändert: Status" "$status" 1
    has "$kaputt geändert: Meldung" "$T/p5.err" "Die Liste der Sprachpakete ist nicht von uns signiert und wird nicht benutzt."
    holds "$kaputt geändert: Verzeichnis gleich" cmp -s "$T/p/verzeichnis.json" "$T/p5/verzeichnis.json"
    version1Heil "$kaputt geändert"
    stop_servers
done

# Correctly signed, but a file path leaves the pack's folder: ours, but broken.
for pfad in ../x /etc/x; do
    frisch
    jq --arg pfad "$pfad" '.pakete[0].dateien[0].pfad = $pfad' "$T/srv2/verzeichnis.json" > "$T/srv5/verzeichnis.json"
    signiere "$T/srv5/verzeichnis.json"
    lade5
    eq "Pfad $pfad: Status" "$status" 1
    has "Pfad $pfad: Meldung" "$T/p5.err" "Die Liste der Sprachpakete ist fehlerhaft und wird nicht benutzt."
    has "Pfad $pfad: Protokoll" "$T/p5.err" "Paketverzeichnis fehlerhaft: asr-test: Datei $pfad"
    holds "Pfad $pfad: Verzeichnis gleich" cmp -s "$T/p/verzeichnis.json" "$T/p5/verzeichnis.json"
    version1Heil "Pfad $pfad"
    stop_servers
done

# A link planted in the staging folder is never written through.
frisch
mkdir -p "$T/fremd" "$T/p5/.laden/asr-test-2"
ln -s "$T/fremd" "$T/p5/.laden/asr-test-2/modelle"
lade5
eq "Link: Status" "$status" 1
has "Link: ELOOP" "$T/p5.err" "POSIX 40: "  # ELOOP
eq "Link: fremder Ordner leer" "$(ls -A "$T/fremd")" ""
version1Heil "Link"
stop_servers

# A served file with one changed byte: thrown away, loaded once more, then given up.
frisch
printf 'X' | dd of="$T/srv5/pakete/asr-test/2/genau.bin" bs=1 seek=4096 conv=notrunc 2>/dev/null
lade5
eq "beschädigt: Status" "$status" 1
eq "beschädigt: einmal neu geladen" "$(grep -c ', lade neu' "$T/p5.err")" 1
has "beschädigt: Meldung" "$T/p5.err" "Eine Datei kam beschädigt an und wurde verworfen. Bitte erneut laden."
version1Heil "beschädigt"
stop_servers

# A part whose connection resets after 1 MiB: three attempts with growing pauses, then the
# server's text. The first part of eins-mehr.bin is the range probe, alone in flight.
frisch
cat > "$T/reset.json" <<JSON
{"routes": [{"method": "GET", "path": "/pakete/asr-test/2/eins-mehr.bin",
             "bodyFile": "srv2/pakete/asr-test/2/eins-mehr.bin", "ranges": true, "resetAfter": 1048576}]}
JSON
lade5 --script "$T/reset.json" --log "$T/e.req"
eq "Abbruch nach 1 MiB: Status" "$status" 1
has "Abbruch nach 1 MiB: Meldung" "$T/p5.err" "Der Server ist gerade nicht erreichbar."
versuche=$(jq -s -c '[.[] | select(.target | endswith("/eins-mehr.bin")) | select(.headers[] | .[0] == "Range" and .[1] == "bytes=0-8388607") | .ms]' "$T/e.req")
eq "Abbruch nach 1 MiB: drei Versuche" "$(jq length <<< "$versuche")" 3
# The pauses are 2 s and 4 s; a slow machine only makes the gaps longer.
holds "Abbruch nach 1 MiB: Pausen ($versuche)" jq -e '.[1] - .[0] >= 2000 and .[2] - .[1] >= 4000' <<< "$versuche" > /dev/null
version1Heil "Abbruch nach 1 MiB"
stop_servers

# --- Without ranges the whole-file route installs into a fresh folder.
serve ganz --ordner "$T/srv" --ohne-bereiche
"$P" lade --paket asr-test --ordner "$T/pganz" --quelle "http://127.0.0.1:$port/" --schluessel "$K" > /dev/null 2> "$T/ganz.err"
eq "ohne Bereiche: Status" "$?" 0
intakt "ohne Bereiche" "$T/pganz/asr-test" "$T/srv/asr-test.sha256"
stop_servers

# --- Interrupted: Ctrl-C pauses and keeps the staged bytes, the next run resumes with ranges.
# ladeBis NAME DIR BYTES [ARGS…]: starts `lade` into DIR in the background (its pid in lader) and
# returns once `liste` shows at least BYTES staged
ladeBis() {
    local name=$1 ordner=$2 mindestens=$3
    shift 3
    "$P" lade --paar en-de --ordner "$ordner" --quelle "http://127.0.0.1:$port/" --schluessel "$K" "$@" \
        > /dev/null 2> "$T/$name.err" &
    lader=$!
    for _ in $(seq 1 1500); do
        n=$(bereit "$ordner")
        [[ -n "$n" && "$n" -ge "$mindestens" ]] && return
        sleep 0.02
    done
}
serve langsam --ordner "$T/srv" --rate 4000000 --protokoll "$T/b.jsonl"
ladeBis q "$T/q" 4194304 --parallel 1
kill -INT "$lader"
wait "$lader"
eq "Ctrl-C: Status" "$?" 3
has "Ctrl-C: angehalten" "$T/q.err" "Sprachpakete: asr-test angehalten, "
n=$(bereit "$T/q")
holds "Ctrl-C: Bytes bereit" test "${n:-0}" -gt 0
stop_servers
serve weiter --ordner "$T/srv" --protokoll "$T/c.jsonl" --log "$T/c.req"
"$P" lade --paar en-de --ordner "$T/q" --quelle "http://127.0.0.1:$port/" --schluessel "$K" > /dev/null 2> "$T/q2.err"
eq "fortgesetzt: Status" "$?" 0
intakt "fortgesetzt" "$T/q/asr-test" "$T/srv/asr-test.sha256"
settle c
neu=$(jq -s '[.[] | select(.target | contains("/pakete/")) | .bytes] | add // 0' "$T/c.jsonl")
holds "fortgesetzt: höchstens der Rest geladen ($neu + $n)" test "$((neu + n))" -le "$groesse"
stop_servers

# --- Killed: kill -9 mid-download leaves the staged bytes; the next run asks only for the rest.
serve getoetet --ordner "$T/srv" --rate 2000000
ladeBis r "$T/r" 12582912
kill -KILL "$lader"
wait "$lader" 2>/dev/null
stop_servers
n=$(bereit "$T/r")
holds "kill -9: mindestens 12 MiB bereit (${n:-keine})" test "${n:-0}" -ge 12582912
# genau.bin is one part, loaded by appending: a partly staged file is resumed from its size.
schon=$(stat -c %s "$T/r/.laden/asr-test-1/genau.bin" 2>/dev/null || echo 0)
serve wieder --ordner "$T/srv" --protokoll "$T/d.jsonl" --log "$T/d.req"
"$P" lade --paar en-de --ordner "$T/r" --quelle "http://127.0.0.1:$port/" --schluessel "$K" > /dev/null 2> "$T/r2.err"
eq "nach kill -9: Status" "$?" 0
intakt "nach kill -9" "$T/r/asr-test" "$T/srv/asr-test.sha256"
settle d
if [[ $schon -eq 0 ]]; then
    erwartet="200 null;"
elif [[ $schon -lt 8388608 ]]; then
    erwartet="206 bytes=$schon-;"
else
    erwartet=""
fi
eq "nach kill -9: genau.bin ab $schon" "$(teil d /genau.bin)" "$erwartet"
eq "nach kill -9: Teildateien nur mit Range" \
    "$(jq -r 'select(.target | contains("/pakete/")) | select(.range == null) | .target | select(endswith("/genau.bin") | not)' "$T/d.jsonl")" ""
neu=$(jq -s '[.[] | select(.target | contains("/pakete/")) | .bytes] | add // 0' "$T/d.jsonl")
holds "nach kill -9: höchstens der Rest geladen ($neu + $n)" test "$((neu + n))" -le "$groesse"
stop_servers

fazit
