#!/bin/bash
# The settings tool seen from outside, in a private config and data folder: the written key
# lists and built-in presets, the oldest form's migration, unreadable and newer documents,
# slashes and "pid:" names, the picture import and the login item.
# Usage: settings-tool.sh PATH/TO/tessora-settings
set -uo pipefail

S=${1:?path of tessora-settings}
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../../fixtures/settings

for tool in jq convert identify desktop-file-validate python3 cmp; do
    command -v "$tool" >/dev/null || { echo "fehlt: $tool (scripts/setup installiert es)"; exit 1; }
done

T=$(mktemp -d /tmp/tessora-settings-tool-XXXXXX)
trap 'rm -rf "$T"' EXIT
export HOME=$T/h
mkdir -p "$HOME"

failures=0
passed=0
ok() { passed=$((passed + 1)); }
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }
# eq WHAT ACTUAL EXPECTED
eq() { if [[ "$2" == "$3" ]]; then ok; else bad "$1: »$2« statt »$3«"; fi; }
# holds WHAT COMMAND…: the command succeeds
holds() { local what=$1; shift; if "$@"; then ok; else bad "$what"; fi; }

# A new, empty config and data folder.
fresh() {
    rm -rf "$T/c" "$T/d"
    export XDG_CONFIG_HOME=$T/c XDG_DATA_HOME=$T/d
    C=$XDG_CONFIG_HOME/software.ombrelon.tessora
}
copies() { compgen -G "$C/settings.v1-$1-*.json" | wc -l; }
# The document without its ids, which are fresh on every run.
idless() { jq -cS 'walk(if type == "object" then del(.id, .activeProfileID) else . end)'; }

# 2. Nothing stored: the default document and its key lists; nothing is written.
fresh
out=$("$S" load 2>"$T/err") || bad "load ohne Gespeichertes"
eq "Schlüssel des Dokuments" "$(jq -c keys_unsorted <<<"$out")" \
    '["profileFormat","cameras","profiles","activeProfileID","autoAwaySeconds","signs","showMirrorOnCall","mirrorFlipped","knownApps","privacyButtonMode","cameraSetupRequested","welcomeShown","einfuehrungGesehen","zudadavizer","transkript","loginItemAnswered"]'
eq "Schlüssel eines Profils" "$(jq -c '.profiles[0]|keys_unsorted' <<<"$out")" \
    '["id","name","preset","framing","manualFrame","autoZoom","adjustments","light","mask","voice","backgroundOn","backdrop","uebersetzen","begriffe","kalenderNamen","apps"]'
eq "Vorgaben" "$(jq -c '.profiles|map(.preset)' <<<"$out")" '["standard","team","client","presentation"]'
eq "Schilder" "$(jq '.signs|length' <<<"$out")" 6
eq "zudadavizer" "$(jq -c '.zudadavizer|keys_unsorted' <<<"$out")" '["programme"]'
eq "Programme" "$(jq '.zudadavizer.programme|length' <<<"$out")" 19
eq "uebersetzen endet" "$(jq -c '.profiles[0].uebersetzen|keys_unsorted|.[-4:]' <<<"$out")" \
    '["stimmeStumm","untertitel","kennzeichenEcke","stimmen"]'
"$S" get >/dev/null 2>&1
eq "get ohne Gespeichertes" "$?" 1
defaults=$(idless <<<"$out")

# 3. The oldest form, with the voice of the old microphone settings.
fresh
"$S" put --key microphone.v1 "$fixtures/microphone-kobold.json" || bad "put microphone.v1"
"$S" put "$fixtures/oldest-form.json" || bad "put"
out=$("$S" load 2>"$T/err") || bad "load der ältesten Form"
eq "Stimmen" "$(jq -c '.profiles|map(.voice)|unique' <<<"$out")" '["kobold"]'
eq "neues Standardprofil" "$(jq -c '.profiles[0]|[.preset,.name,.cameraKey,.framing,.light,.adjustments.warmth]' <<<"$out")" \
    '["standard","","usb-046d-085b-C925e Webcam",{"manual":{"_0":{"zoom":1.5,"center":[0.4,0.45]}}},{"enabled":false,"strength":0.4},200]'
eq "aktives Profil" "$(jq '.activeProfileID == .profiles[0].id' <<<"$out")" true
eq "übrige Profile" "$(jq -c '.profiles[1:]|map([.preset,.cameraKey,.backgroundOn])' <<<"$out")" \
    '[["team","usb-046d-085b-C925e Webcam",false],["client","usb-046d-085b-C925e Webcam",false],["presentation","usb-046d-085b-C925e Webcam",false]]'
eq "Schild back" "$(jq -r '[.signs[]|select(.preset == "back")][0].title' <<<"$out")" "Bin Kaffee holen"
eq "zurückgeschrieben" "$("$S" get | jq .profileFormat)" 3
eq "alt-Kopien" "$(copies alt)" 1
holds "alt-Kopie gleich der Eingabe" cmp -s "$(compgen -G "$C/settings.v1-alt-*.json")" "$fixtures/oldest-form.json"

# 4. An unreadable document: the defaults, a copy, and the stored bytes untouched.
fresh
printf '%s' '{"profileFormat":3,"autoAwaySeconds":"30"}' >"$T/bad.json"
"$S" put "$T/bad.json"
out=$("$S" load 2>"$T/err")
eq "load eines unlesbaren Dokuments" "$?" 0
eq "Vorgabedokument" "$(idless <<<"$out")" "$defaults"
holds "Fehlerzeile nennt autoAwaySeconds" grep -q "Einstellungen nicht lesbar (autoAwaySeconds" "$T/err"
holds "gespeicherte Bytes unverändert" cmp -s <("$S" get) "$T/bad.json"
eq "unlesbar-Kopien" "$(copies unlesbar)" 1
holds "unlesbar-Kopie gleich der Eingabe" cmp -s "$(compgen -G "$C/settings.v1-unlesbar-*.json")" "$T/bad.json"
"$S" load >/dev/null 2>&1
eq "unlesbar-Kopien nach zweitem load" "$(copies unlesbar)" 1

# 5. A newer document is read, copied and not written back until a save.
fresh
printf '%s' '{"profileFormat":7,"welcomeShown":true,"spaeter":[1,2]}' >"$T/newer.json"
"$S" put "$T/newer.json"
out=$("$S" load 2>"$T/err") || bad "load eines neueren Dokuments"
eq "neueres gelesen" "$(jq .welcomeShown <<<"$out")" true
holds "neueres unverändert" cmp -s <("$S" get) "$T/newer.json"
holds "neuer-Kopie" test "$(copies neuer)" -ge 1
holds "Zeile zum neueren Format" grep -q "Einstellungen aus Format 7 gelesen, als Format 3 weitergeführt" "$T/err"
"$S" load --save >/dev/null 2>&1 || bad "load --save"
eq "nach dem Speichern" "$("$S" get | jq .profileFormat)" 3

# 6. Slashes are written escaped; "pid:" names are left out.
fresh
printf '%s' '{"profileFormat":3,"knownApps":["org.example/app","pid:4711"]}' >"$T/apps.json"
"$S" put "$T/apps.json"
"$S" load --save >/dev/null 2>&1 || bad "load --save"
holds "Schrägstrich maskiert" grep -qF 'org.example\/app' <("$S" get)
eq "knownApps" "$("$S" get | jq -c .knownApps)" '["org.example/app"]'

# 7. Picture import: scaled, upright, a new name each time, nothing left of a failure.
fresh
folder=$XDG_DATA_HOME/software.ombrelon.tessora
convert -size 4000x3000 gradient: "$T/big.jpg"
uuid='^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}'
first=$("$S" import-picture "$T/big.jpg" Hintergründe 1920 jpeg 2>"$T/err") || bad "Import big.jpg"
holds "Name $first" grep -Eq "$uuid\.jpg$" <<<"$first"
eq "Größe und Format" "$(identify -format '%w %h %m' "$folder/Hintergründe/$first")" "1920 1440 JPEG"
second=$("$S" import-picture "$T/big.jpg" Hintergründe 1920 jpeg 2>"$T/err") || bad "zweiter Import"
holds "zweiter Name anders" test "$first" != "$second"
upright=$("$S" import-picture "$fixtures/pictures/orientation-6.jpg" Hintergründe 1920 png 2>"$T/err") ||
    bad "Import orientation-6.jpg"
holds "Name $upright" grep -Eq "$uuid\.png$" <<<"$upright"
eq "aufrecht: Breite und Höhe getauscht" "$(identify -format '%w %h' "$folder/Hintergründe/$upright")" "120 160"
eq "oben rot, unten blau" \
    "$(convert "$folder/Hintergründe/$upright" -format '%[fx:p{60,20}.r>0.5 && p{60,20}.b<0.5] %[fx:p{60,140}.b>0.5 && p{60,140}.r<0.5]' info:)" "1 1"
printf 'keine Bilddaten\n' >"$T/notes.txt"
before=$(find "$XDG_DATA_HOME" -type f | wc -l)
"$S" import-picture "$T/notes.txt" Schilder 1920 jpeg >/dev/null 2>"$T/err"
eq "Import einer Textdatei" "$?" 1
holds "Fehlerzeile mit 259" grep -q 259 "$T/err"
eq "keine neue Datei" "$(find "$XDG_DATA_HOME" -type f | wc -l)" "$before"

# 8. Login item with an executable path that needs quoting.
fresh
dir="$T/a b\$c%d"
mkdir -p "$dir"
cp "$S" "$dir/Tessora"
entry=$XDG_CONFIG_HOME/autostart/software.ombrelon.tessora.desktop
"$S" login-item on --exec "$dir/Tessora" 2>"$T/err" || bad "login-item on"
holds "Autostart-Eintrag" test -f "$entry"
holds "desktop-file-validate" desktop-file-validate "$entry"
unquoted=$(python3 - "$entry" <<'EOF'
import re, sys
value = next(line[5:].rstrip("\n") for line in open(sys.argv[1], encoding="utf-8")
             if line.startswith("Exec="))
# string value first, then the Exec quoting, then the field codes
value = re.sub(r"\\(.)", lambda m: {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)), value)
assert value.startswith('"') and value.endswith('"'), value
inner = re.sub(r'\\(["`$\\])', r"\1", value[1:-1])
print(inner.replace("%%", "%"), end="")
EOF
)
eq "Exec entquotet" "$unquoted" "$dir/Tessora"
holds "Status 1" grep -q "Anmeldeobjekt an: Status 1" "$T/err"
"$S" login-item off 2>"$T/err" || bad "login-item off"
holds "Eintrag entfernt" test ! -e "$entry"
holds "Status 0" grep -q "Anmeldeobjekt aus: Status 0" "$T/err"
rm -rf "$XDG_CONFIG_HOME/autostart"
touch "$XDG_CONFIG_HOME/autostart"
"$S" login-item on --exec "$dir/Tessora" 2>"$T/err"
eq "login-item on bei blockiertem Ordner" "$?" 0
error_line=$(grep -n "Anmeldeobjekt an: POSIX [0-9]*: " "$T/err" | head -1 | cut -d: -f1)
status_line=$(grep -n "Anmeldeobjekt an: Status 0" "$T/err" | head -1 | cut -d: -f1)
holds "Fehlerzeile vor der Statuszeile" test -n "$error_line" -a -n "$status_line" -a "${error_line:-0}" -lt "${status_line:-0}"

echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]
