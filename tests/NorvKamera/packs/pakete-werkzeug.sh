#!/bin/bash
# The pack tool and the real pack manager seen from outside, against the fake HTTP server with
# a sample pack on disk: signatures agree with openssl, a ranged install (plain and TLS), a
# resumed install after an interruption, refusals that lose nothing and the whole-file fallback.
# Usage: pakete-werkzeug.sh PATH/TO/tessora-pakete PATH/TO/fake-http
set -uo pipefail

P=${1:?path of tessora-pakete}
F=${2:?path of fake-http}
share=$(cd "$(dirname "$P")/../share/tessora" && pwd)

for tool in openssl jq sha256sum cmp dd base64; do
    command -v "$tool" >/dev/null || { echo "fehlt: $tool (scripts/setup installiert es)"; exit 1; }
done

T=$(mktemp -d /tmp/tessora-pakete-XXXXXX)
servers=()
cleanup() {
    for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    rm -rf "$T"
}
trap cleanup EXIT
export HOME=$T/h XDG_CONFIG_HOME=$T/h/config XDG_DATA_HOME=$T/h/data
mkdir -p "$HOME"

failures=0
passed=0
ok() { passed=$((passed + 1)); }
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }
eq() { if [[ "$2" == "$3" ]]; then ok; else bad "$1: »$2« statt »$3«"; fi; }
holds() { local what=$1; shift; if "$@"; then ok; else bad "$what"; fi; }
has() { if grep -qF -- "$3" "$2"; then ok; else bad "$1: »$3« fehlt in $2"; cat "$2"; fi; }

# serve NAME ARGS…: starts fake-http, sets port and ca from its first lines
serve() {
    local name=$1; shift
    "$F" "$@" > "$T/$name.out" 2> "$T/$name.err" &
    servers+=($!)
    for _ in $(seq 1 500); do
        grep -q '^port ' "$T/$name.out" 2>/dev/null && break
        sleep 0.01
    done
    port=$(sed -n 's/^port //p' "$T/$name.out")
    ca=$(sed -n 's/^ca //p' "$T/$name.out")
}
# settle NAME: waits until every request in NAME.req has its answer line in NAME.jsonl (an answer
# is written once its last byte left, which may be just after the client is done)
settle() {
    for _ in $(seq 1 500); do
        [[ $(wc -l < "$T/$1.jsonl") -ge $(wc -l < "$T/$1.req") ]] && return
        sleep 0.01
    done
}
stop_servers() {
    for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    servers=()
}

openssl genpkey -algorithm ed25519 -out "$T/k.pem" 2>/dev/null
K=$(openssl pkey -in "$T/k.pem" -pubout -outform DER | tail -c 32 | base64 -w0)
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
teil() { jq -r "select(.target | endswith(\"$1\")) | \"\(.status) \(.range)\"" "$T/a.jsonl" | sort | tr '\n' ';'; }
eq "genau.bin ganz" "$(teil /genau.bin)" "200 null;"
eq "leer.bin nie" "$(teil /leer.bin)" ""
eq "eins-mehr.bin in Teilen" "$(teil /eins-mehr.bin)" "206 bytes=0-8388607;206 bytes=8388608-8388608;"
eq "modell.bin in Teilen" "$(teil /modell.bin)" "206 bytes=0-8388607;206 bytes=8388608-16777214;"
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

# --- Refusals that lose nothing: version 2 served with a changed byte in the catalogue
holds "beispiel 2" "$P" beispiel --aus "$T/srv2" --groesse $groesse --privat "$T/k.pem" --version 2
for kaputt in verzeichnis.json verzeichnis.json.sig; do
    rm -rf "$T/p5" && cp -a "$T/p" "$T/p5"
    rm -rf "$T/srv5" && cp -a "$T/srv2" "$T/srv5"
    # A byte other than the one there (a fresh key makes a different signature every run).
    alt=$(dd if="$T/srv5/$kaputt" bs=1 skip=30 count=1 2>/dev/null)
    neu=A; [[ "$alt" == A ]] && neu=B
    printf '%s' "$neu" | dd of="$T/srv5/$kaputt" bs=1 seek=30 conv=notrunc 2>/dev/null
    serve bad --ordner "$T/srv5"
    "$P" lade --paar en-de --ordner "$T/p5" --quelle "http://127.0.0.1:$port/" --schluessel "$K" > /dev/null 2> "$T/p5.err"
    eq "$kaputt geändert: Status" "$?" 1
    has "$kaputt geändert: Meldung" "$T/p5.err" "Die Liste der Sprachpakete ist nicht von uns signiert und wird nicht benutzt."
    holds "$kaputt geändert: Verzeichnis gleich" cmp -s "$T/p/verzeichnis.json" "$T/p5/verzeichnis.json"
    holds "$kaputt geändert: Version 1 heil" bash -c "cd '$T/p5/asr-test' && sha256sum --quiet -c '$T/srv/asr-test.sha256'"
    eq "$kaputt geändert: Version" "$(jq .version "$T/p5/asr-test/.paket.json")" 1
    stop_servers
done

# --- Without ranges the whole-file route installs into a fresh folder.
serve ganz --ordner "$T/srv" --ohne-bereiche
"$P" lade --paket asr-test --ordner "$T/pganz" --quelle "http://127.0.0.1:$port/" --schluessel "$K" > /dev/null 2> "$T/ganz.err"
eq "ohne Bereiche: Status" "$?" 0
holds "ohne Bereiche: Dateien heil" bash -c "cd '$T/pganz/asr-test' && sha256sum --quiet -c '$T/srv/asr-test.sha256'"
stop_servers

# --- Interrupted: Ctrl-C pauses and keeps the staged bytes, the next run resumes with ranges.
serve langsam --ordner "$T/srv" --rate 4000000 --protokoll "$T/b.jsonl"
"$P" lade --paar en-de --ordner "$T/q" --quelle "http://127.0.0.1:$port/" --schluessel "$K" --parallel 1 \
    > /dev/null 2> "$T/q.err" &
lader=$!
for _ in $(seq 1 1000); do
    bereit=$("$P" liste --ordner "$T/q" | sed -n 's/^bereit asr-test-1: \([0-9]*\) Bytes$/\1/p')
    [[ -n "$bereit" && "$bereit" -ge 4194304 ]] && break
    sleep 0.02
done
kill -INT "$lader"
wait "$lader"
eq "Ctrl-C: Status" "$?" 3
has "Ctrl-C: angehalten" "$T/q.err" "Sprachpakete: asr-test angehalten, "
bereit=$("$P" liste --ordner "$T/q" | sed -n 's/^bereit asr-test-1: \([0-9]*\) Bytes$/\1/p')
holds "Ctrl-C: Bytes bereit" test "${bereit:-0}" -gt 0
stop_servers
serve weiter --ordner "$T/srv" --protokoll "$T/c.jsonl" --log "$T/c.req"
"$P" lade --paar en-de --ordner "$T/q" --quelle "http://127.0.0.1:$port/" --schluessel "$K" > /dev/null 2> "$T/q2.err"
eq "fortgesetzt: Status" "$?" 0
holds "fortgesetzt: Dateien heil" bash -c "cd '$T/q/asr-test' && sha256sum --quiet -c '$T/srv/asr-test.sha256'"
settle c
neu=$(jq -s '[.[] | select(.target | contains("/pakete/")) | .bytes] | add // 0' "$T/c.jsonl")
holds "fortgesetzt: höchstens der Rest geladen ($neu + $bereit)" test "$((neu + bereit))" -le "$groesse"
stop_servers

echo "$passed bestanden, $failures fehlgeschlagen"
[[ $failures -eq 0 ]]
