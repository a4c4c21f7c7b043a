#!/usr/bin/env bash
# The image helper as the application starts it: the command line, `laden` from a local hub
# (ki-hub-fixture served by fake-http) with its failures, `erzeugen` with pngcheck and exiftool,
# and the parent watchdog under a subreaper.
#   tessoraki.sh TESSORAKI KI_HUB_FIXTURE FAKE_HTTP TESSORA_BACKDROP
set -uo pipefail
K=$(realpath "$1")
fixture=$2
fakehttp=$3
backdrop=$4
here=$(cd "$(dirname "$0")" && pwd)
T=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$T"' EXIT
: > "$T/log"
. "$here/../lib/pruefen.sh"
usage='TSKI {"kind":"failed","text":"Aufruf: status|laden <ordner> | erzeugen <ordner> <ausgabe.png> <breite> <höhe> <seed>"}'
unset TESSORA_KI_HUB TESSORA_KI_MODELLTABELLE

# A hub of its own for a script; sets `port`.
hub() {
  local script=$1 log=$2 file="$T/port.$RANDOM"
  "$fakehttp" --port 0 --script "$script" --log "$log" > "$file" 2>&1 &
  pids+=("$!")
  for _ in $(seq 100); do grep -q '^port' "$file" 2>/dev/null && break; sleep 0.1; done
  port=$(awk '/^port/ { print $2 }' "$file")
  [[ -n $port ]] || bad "fake-http startet nicht: $(cat "$file")"
}

# The command line.
eq "status ohne Ordner" "$("$K" status)" "$usage"
"$K" status > /dev/null; eq "status ohne Ordner: Status" $? 1
eq "status mit mehr" "$("$K" status "$T/m" extra)" 'TSKI {"kind":"status","ready":false}'
[[ -d $T/m ]] || bad "status legt den Ordner nicht an"
eq "unbekanntes Verb" "$("$K" frage "$T/n")" "$usage"
[[ -d $T/n ]] || bad "ein unbekanntes Verb legt den Ordner nicht an"
# stdin is a FIFO nobody writes: a helper that read it would hang until the timeout
mkfifo "$T/fifo"
out=$(timeout 5 "$K" erzeugen "$T/m" "$T/b.png" " 1280" 720 1 < <(sleep 30)); eq "Breite mit Leerzeichen" "$out" "$usage"
for args in "1280px 720 1" "1280 720" "1280 720 1 2" "1280 720 -1"; do
  # shellcheck disable=SC2086
  out=$(timeout 5 "$K" erzeugen "$T/m" "$T/b.png" $args < <(sleep 30))
  eq "erzeugen $args" "$out" "$usage"
done
out=$(timeout 5 "$K" erzeugen "$T/m" "$T/b.png" "" 720 1 < <(sleep 30)); eq "leere Breite" "$out" "$usage"
out=$(printf ' \n\t ' | "$K" erzeugen "$T/m" "$T/b.png" 1280 720 1); eq "leerer Prompt" "$out" "$usage"
out=$(echo Raum | "$K" erzeugen "$T/m" "$T/b.png" +1280 720 18446744073709551615)
eq "+1280 und größter Seed" "$out" 'TSKI {"kind":"failed","text":"Modelle unvollständig"}'
[[ -e $T/b.png ]] && bad "b.png angelegt"
# Without the two variables nothing can be verified, so nothing is fetched.
eq "laden ohne Prüfsummen" "$("$K" laden "$T/m")" 'TSKI {"kind":"failed","text":"Prüfsumme unbekannt: config.json"}'

# A local hub.
"$fixture" "$T/hub"
hub "$T/hub/routes.json" "$T/log.jsonl"
export TESSORA_KI_HUB="http://127.0.0.1:$port/" TESSORA_KI_MODELLTABELLE="$T/hub/tabelle.json"
"$K" laden "$T/m" > "$T/laden.out"; eq "laden: Status" $? 0
python3 - "$T/laden.out" <<'PY' || bad "laden: Fortschritt $(cat "$T/laden.out")"
import json, sys
lines = [l[5:] for l in open(sys.argv[1]).read().splitlines() if l.startswith("TSKI ")]
msgs = [json.loads(l) for l in lines]
fr = [m["fraction"] for m in msgs if m["kind"] == "progress"]
ok = msgs[-1] == {"kind": "done"} and msgs[-2] == {"kind": "progress", "fraction": 1}
ok = ok and all(b - a >= 0.005 or b == 1 for a, b in zip(fr, fr[1:]))
sys.exit(0 if ok else 1)
PY
sort -c "$T/m/geprueft.txt" || bad "geprueft.txt nicht sortiert"
eq "geprueft.txt" "$(cat "$T/m/geprueft.txt")" "$(find "$T/hub/files" -type f -exec sha256sum {} + | awk '{ print $1 }' | sort)"
eq "status danach" "$("$K" status "$T/m")" 'TSKI {"kind":"status","ready":true}'
requests=$(wc -l < "$T/log.jsonl")
eq "Anfragen" "$requests" 13
"$K" laden "$T/m" > /dev/null; eq "zweites laden: Anfragen" "$(wc -l < "$T/log.jsonl")" 13
rm "$T/m/geprueft.txt"
"$K" laden "$T/m" > /dev/null; eq "ohne geprueft.txt: Anfragen" "$(wc -l < "$T/log.jsonl")" 13
eq "geprueft.txt neu" "$(wc -l < "$T/m/geprueft.txt")" 13

# A picture.
echo "Ein ruhiger Raum mit Pflanzen" | "$K" erzeugen "$T/m" "$T/b.png" 1280 720 42 > "$T/erzeugen.out"
eq "erzeugen: Status" $? 0
head -1 "$T/erzeugen.out" | grep -q "^TessoraKI: Ersatzgenerator" || bad "keine Paketwarnung: $(head -1 "$T/erzeugen.out")"
grep -qF 'TSKI {"kind":"progress","fraction":0.02,"text":"Ersatzgenerator ohne KI-Modell"}' "$T/erzeugen.out" || bad "kein 0,02"
eq "erzeugen: letzte Zeile" "$(tail -1 "$T/erzeugen.out")" 'TSKI {"kind":"done"}'
pngcheck -v "$T/b.png" > "$T/pngcheck.out" 2>&1 || bad "pngcheck: $(cat "$T/pngcheck.out")"
grep -q "iTXt.*XML:com.adobe.xmp" "$T/pngcheck.out" || bad "kein iTXt XMP"
eq "DigitalSourceType" "$(exiftool -s3 -XMP-iptcExt:DigitalSourceType "$T/b.png")" \
  "http://cv.iptc.org/newscodes/digitalsourcetype/algorithmicMedia"
eq "CreatorTool" "$(exiftool -s3 -XMP-xmp:CreatorTool "$T/b.png")" "Tessora, Ersatzbild ohne KI-Modell"
eq "Größe" "$(identify -format %wx%h "$T/b.png")" 1280x720
echo "Ein ruhiger Raum mit Pflanzen" | "$K" erzeugen "$T/m" "$T/b2.png" 1280 720 42 > /dev/null
cmp -s "$T/b.png" "$T/b2.png" || bad "zweiter Lauf anders"
echo "Ein ruhiger Raum mit Pflanzen" | "$K" erzeugen "$T/m" "$T/b3.png" 1280 720 43 > /dev/null
cmp -s "$T/b.png" "$T/b3.png" && bad "Seed 43 gibt dasselbe Bild"
out=$(echo Raum | "$K" erzeugen "$T/m" "$T/fehlt/b.png" 1280 720 1)
eq "fehlender Ordner" "$(tail -1 <<<"$out")" 'TSKI {"kind":"failed","text":"Bild ließ sich nicht schreiben"}'
out=$(echo Raum | "$K" erzeugen "$T/m" "$T/b4.png" 1280 -720 1)
eq "-720" "$(tail -1 <<<"$out")" 'TSKI {"kind":"failed","text":"Bildgröße nicht möglich: 1280x-720"}'
cp "$T/b.png" "$T/vorher.png"
rm "$T/m/lmstudio-community/Qwen3-4B-MLX-4bit/vocab.json"
out=$(echo Raum | "$K" erzeugen "$T/m" "$T/b.png" 1280 720 1)
eq "unvollständig" "$out" 'TSKI {"kind":"failed","text":"Modelle unvollständig"}'
cmp -s "$T/b.png" "$T/vorher.png" || bad "b.png berührt"

# Download failures, each on a hub of its own.
python3 - "$T/hub" <<'PY'
import json, sys, os
d = sys.argv[1]
routes = json.load(open(os.path.join(d, "routes.json")))["routes"]
def write(name, change):
    rs = json.loads(json.dumps(routes))
    change(rs)
    json.dump({"routes": rs}, open(os.path.join(d, name), "w"))
def changed_body(rs):
    open(os.path.join(d, "anders.bin"), "wb").write(b"x" * 1037)
    rs[1]["bodyFile"] = "anders.bin"
write("anders.json", changed_body)
def missing(rs):
    rs[1]["status"] = 404
    rs[1].pop("bodyFile")
    rs[1]["body"] = "fehlt"
write("404.json", missing)
write("206.json", lambda rs: rs[1].update(status=206))
def redirect(rs):
    rs[1]["status"] = 302
    rs[1]["redirect"] = "/nirgends"
    rs[1].pop("bodyFile")
write("umleitung.json", redirect)
def longer(rs):
    open(os.path.join(d, "lang.bin"), "wb").write(b"y" * 5000)
    rs[1]["bodyFile"] = "lang.bin"
write("lang.json", longer)
PY
for fall in anders 404 206 umleitung lang; do
  rm -rf "$T/f"
  hub "$T/hub/$fall.json" "$T/log-$fall.jsonl"
  export TESSORA_KI_HUB="http://127.0.0.1:$port/"
  "$K" laden "$T/f" > "$T/$fall.out"; status=$?
  eq "$fall: Status" $status 1
  tail -1 "$T/$fall.out" > "$T/$fall.last"
  [[ -z $(find "$T/f" -name '*.teil') ]] || bad "$fall: .teil bleibt"
  eq "$fall: erste Datei bleibt" "$(wc -l < "$T/f/geprueft.txt")" 1
done
eq "anders" "$(cat "$T/anders.last")" 'TSKI {"kind":"failed","text":"Prüfsumme falsch: quanto_qmap.json"}'
eq "anders: Anfragen" "$(wc -l < "$T/log-anders.jsonl")" 2
eq "404" "$(cat "$T/404.last")" 'TSKI {"kind":"failed","text":"HTTP 404: quanto_qmap.json"}'
python3 - "$T/log-404.jsonl" <<'PY' || bad "404: Pausen $(cat "$T/log-404.jsonl")"
import json, sys
ms = [json.loads(l)["ms"] for l in open(sys.argv[1])][1:]
sys.exit(0 if len(ms) == 3 and ms[1] - ms[0] >= 2000 and ms[2] - ms[1] >= 4000 else 1)
PY
# a 206 to a request without a range is refused by the client itself, as an unusable answer
grep -q '"failed".*quanto_qmap.json' "$T/206.last" || bad "206: $(cat "$T/206.last")"
grep -q '"failed".*HTTP 404: quanto_qmap.json' "$T/umleitung.last" || bad "umleitung: $(cat "$T/umleitung.last")"
grep -qF "zu groß" "$T/lang.last" || bad "lang: $(cat "$T/lang.last")"

# Addresses that are not allowed reach no hub.
: > "$T/log-adresse.jsonl"
hub "$T/hub/routes.json" "$T/log-adresse.jsonl"
for address in "ftp://127.0.0.1:$port/" "https://127.0.0.1:$port" "http://example.invalid/"; do
  out=$(TESSORA_KI_HUB="$address" "$K" laden "$T/g")
  eq "Adresse $address" "$out" "TSKI {\"kind\":\"failed\",\"text\":\"Modell-Adresse nicht erlaubt: ${address//\//\\/}\"}"
done
eq "Adressen: Anfragen" "$(wc -l < "$T/log-adresse.jsonl")" 0
python3 - "$T/hub/tabelle.json" "$T/boese.json" <<'PY'
import json, sys
t = json.load(open(sys.argv[1])); t["files"][3]["path"] = "../x"; json.dump(t, open(sys.argv[2], "w"))
PY
out=$(TESSORA_KI_MODELLTABELLE="$T/boese.json" "$K" status "$T/g")
grep -qF '"text":"Modelltabelle unlesbar: ' <<<"$out" || bad "böse Tabelle: $out"

# The application's local image model against the real helper.
hub "$T/hub/routes.json" "$T/log-app.jsonl"
export TESSORA_KI_HUB="http://127.0.0.1:$port/" XDG_DATA_HOME="$T/data"
app() { "$backdrop" ki "$@" --helfer "$K" 2>&1; }
app laden > "$T/app-laden.out"
grep -qx "modelsReady true" "$T/app-laden.out" || bad "App: laden $(tail -3 "$T/app-laden.out")"
app erzeugen --into "$T/H" "ruhiger Raum mit Pflanzen" > "$T/app-erzeugen.out"
bild=$(grep -o '[0-9A-F-]\{36\}\.png' "$T/app-erzeugen.out" | head -1)
[[ -n $bild ]] && pngcheck -q "$T/H/$bild" > /dev/null || bad "App: kein Bild $(tail -3 "$T/app-erzeugen.out")"
app entfernen > /dev/null
app erzeugen --into "$T/H" "ruhiger Raum" > "$T/app-fehlt.out"
grep -qF "Die KI-Modelle sind unvollständig. Bitte erneut laden." "$T/app-fehlt.out" || bad "App: $(tail -2 "$T/app-fehlt.out")"
grep -qx "modelsReady false" "$T/app-fehlt.out" || bad "App: modelsReady nach entfernen"

# The watchdog: the parent dies, the helper ends with 2 within a few seconds and writes nothing more.
python3 - "$K" "$T" "$fakehttp" <<'PY' || bad "Wächter"
import ctypes, json, os, signal, subprocess, sys, time
K, T, fakehttp = sys.argv[1], sys.argv[2], sys.argv[3]
libc = ctypes.CDLL(None, use_errno=True)
PR_SET_CHILD_SUBREAPER = 36
assert libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0
routes = json.load(open(os.path.join(T, "hub", "routes.json")))
for r in routes["routes"]:
    r["dribble"] = {"bytes": 1, "intervalMs": 200}
json.dump(routes, open(os.path.join(T, "hub", "langsam.json"), "w"))
server = subprocess.Popen([fakehttp, "--port", "0", "--script", os.path.join(T, "hub", "langsam.json")],
                          stdout=subprocess.PIPE, text=True)
port = server.stdout.readline().split()[1]
os.environ["TESSORA_KI_HUB"] = f"http://127.0.0.1:{port}/"
out = open(os.path.join(T, "waechter.out"), "w")
# an intermediate shell starts the helper and waits; killing it orphans the helper to us
mid = subprocess.Popen(["bash", "-c", f'"{K}" laden "{T}/w" & echo $! > "{T}/kind"; wait'], stdout=out)
while not os.path.exists(os.path.join(T, "kind")) or not open(os.path.join(T, "kind")).read().strip():
    time.sleep(0.05)
child = int(open(os.path.join(T, "kind")).read())
time.sleep(0.5)
os.kill(mid.pid, signal.SIGKILL)
mid.wait()
start = time.monotonic()
pid, status = os.waitpid(child, 0)
took = time.monotonic() - start
lines = open(os.path.join(T, "waechter.out")).read().splitlines()
ok = os.WIFEXITED(status) and os.WEXITSTATUS(status) == 2 and took < 30
server.terminate()
print("Wächter:", os.WEXITSTATUS(status) if os.WIFEXITED(status) else status, round(took, 1), "s", lines[-1:])
sys.exit(0 if ok and not any('"done"' in l or '"failed"' in l for l in lines) else 1)
PY

if [[ $failures -gt 0 ]]; then echo "$failures Prüfungen fehlgeschlagen"; exit 1; fi
echo "alle Prüfungen bestanden"
