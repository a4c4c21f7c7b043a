#!/usr/bin/env bash
# The application from outside, as a user meets it: inside a private session (tests/session/run)
# on a display of its own, scripts/run starts the built extension and Tessora over a file camera,
# and real clients read the virtual camera, hand over a link and end the app.
#   tests/session/run bash tests/NorvKamera/app/session/e2e.sh <build dir>
# Screenshots and the app's log stay in <build dir>/test-artefacts/app-e2e. Every wait is a
# generous bound for a broken run, never a measurement.
set -euo pipefail

source_dir="$(cd "$(dirname "$0")/../../../.." && pwd)"
build="$(cd "${1:?usage: e2e.sh <build dir>}" && pwd)"
art="$build/test-artefacts/app-e2e"
rm -rf "$art"
mkdir -p "$art"
cd "$source_dir"

[ -n "${XDG_RUNTIME_DIR:-}" ] || { echo "e2e: run me inside tests/session/run" >&2; exit 2; }

T="$(mktemp -d)"
log="$art/tessora.log"
pids=()
name=e2e
on_fail() { xwininfo -root -tree >"$art/windows.txt" 2>&1 || true; }
# shellcheck source=common.sh
. "$source_dir/tests/NorvKamera/app/session/common.sh"
step() { echo "e2e: $*"; }

log_has() { grep -qF -- "$1" "$log"; }
log_count() { grep -cF -- "$1" "$log" || true; }
log_count_above() { [ "$(log_count "$1")" -gt "$2" ]; }
node_listed() { pw-dump 2>/dev/null | jq -e --arg n "$1" 'any(.[]; .info.props["node.name"]? == $n)' >/dev/null; }
node_gone() { ! node_listed "$1"; }
client_of_gone() {
  ! pw-dump 2>/dev/null | jq -e --arg p "$1" \
    'any(.[]; .type == "PipeWire:Interface:Client" and ((.info.props["application.process.id"]? // "") | tostring) == $p)' >/dev/null
}
window_shown() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
shot() { import -window root "$art/$1.png"; }
# The mean colour of a PNG as "r,g,b" in 0..255.
mean_rgb() { convert "$1" -format '%[fx:int(255*mean.r)],%[fx:int(255*mean.g)],%[fx:int(255*mean.b)]' info:; }

start_display
camera="file:$T/farbe.png"

TESSORA_CAMERA="$camera" scripts/run --built "$build" -- --panel-window 2>"$log" &
R=$!
pids+=($R)

step "1: started, connected; the panel's mirror reads the camera while it is shown"
wait_for 60 log_has "Mit der Tessora verbunden (Start)" || fail "no connection to the virtual camera"
wait_for 30 window_shown '^Tessora$' || fail "no window Tessora"
# the welcome tour of a first start, centred beside the panel (not a condition of this test)
wait_for 10 window_shown '^Willkommen bei Tessora$' || echo "e2e: note: no welcome window on a first start"
wait_for 30 node_listed tessora-camera || fail "pw-dump lists no tessora-camera"
sleep 1  # the labels' first paint
shot 1-start
# the live mirror of the shown panel (and of the welcome window) is a viewer of the camera
wait_for 30 log_has "Kamera läuft: $camera" || fail "the shown panel's mirror does not read the camera"

step "2: pw-grab reads the processed camera picture"
"$build/tools/pw-grab" --target tessora-camera --size 1280x720 --fps 30 --frames 60 >"$art/pw-grab.txt" \
  || fail "pw-grab failed"
last="$(tail -n1 "$art/pw-grab.txt")"
bgra="$(sed -n 's/.*bgra=\([0-9,]*\).*/\1/p' <<<"$last")"
near "$bgra" "192,64,32,255" 8 || fail "pw-grab's last frame is $bgra, not the camera picture"
wait_for 30 log_has "Senke läuft (Bedarf 1)" || fail "no 'Senke läuft (Bedarf 1)'"
wait_for 30 log_has "Kamera läuft: $camera 1280x720@30" || fail "no 'Kamera läuft: $camera 1280x720@30'"

step "3: gst-launch reads the camera; the sink stops after it (the mirror keeps the camera)"
runs_before="$(log_count "Kamera läuft: $camera")"
sink_stops_before="$(log_count "Senke steht")"
gst-launch-1.0 -q pipewiresrc target-object=tessora-camera num-buffers=90 ! videoconvert ! pngenc \
  ! multifilesink location="$T/v%02d.png" &
gst=$!
pids+=($gst)
if wait_for 60 log_count_above "Senke läuft" "$(log_count "Senke läuft" )"; then :; fi
sleep 1  # the reader's name comes with the sink's next properties
shot 3-reading
wait "$gst" || fail "gst-launch-1.0 failed"
rgb="$(mean_rgb "$T/v89.png")"
cp "$T/v89.png" "$art/gst-v89.png"
near "$rgb" "32,64,192" 8 || fail "gst-launch's last frame averages $rgb"
wait_for 30 log_count_above "Senke steht" "$sink_stops_before" || fail "no 'Senke steht' after gst ended"
sleep 1
shot 3-after

step "4: a second launch hands its link over"
timeout 30 "$build/bin/Tessora" 'tessora://hoeren?code=123456' 2>"$art/second.log" \
  || fail "the second launch did not exit 0: $(cat "$art/second.log")"
wait_for 30 log_has "Link aus zweitem Start: tessora://hoeren" || fail "no 'Link aus zweitem Start'"
[ "$(stat -c %a "$XDG_RUNTIME_DIR/tessora")" = 700 ] || fail "the runtime folder is not 700"
[ "$(stat -c %a "$XDG_RUNTIME_DIR/tessora/app.sock")" = 600 ] || fail "app.sock is not 600"
desktop-file-validate resources/software.ombrelon.tessora.desktop || fail "the .desktop file is invalid"
mkdir -p "$T/d/applications"
sed "s|^Exec=Tessora |Exec=$build/bin/Tessora |" resources/software.ombrelon.tessora.desktop \
  >"$T/d/applications/software.ombrelon.tessora.desktop"
xdg-mime default software.ombrelon.tessora.desktop x-scheme-handler/tessora
links_before="$(log_count "Link aus zweitem Start: tessora://hoeren")"
timeout 30 xdg-open 'tessora://hoeren?code=123456' || fail "xdg-open failed"
wait_for 30 log_count_above "Link aus zweitem Start: tessora://hoeren" "$links_before" \
  || fail "xdg-open's link did not arrive"
! log_has "123456" || fail "the listen code reached the log"

step "5: SIGTERM ends the app, its children and its PipeWire clients"
P="$(pgrep -P "$R" -x Tessora)" || fail "no Tessora below scripts/run"
children="$(ps -o pid= --ppid "$P" || true)"
kill -TERM "$P"
wait_for 60 bash -c "! kill -0 $R 2>/dev/null" || fail "scripts/run did not end"
status=0
wait "$R" || status=$?
[ "$status" = 0 ] || fail "scripts/run ended with $status"
for child in $children; do
  ! kill -0 "$child" 2>/dev/null || fail "child $child of Tessora still runs"
done
wait_for 30 node_gone tessora-camera || fail "tessora-camera still listed"
wait_for 30 client_of_gone "$P" || fail "a PipeWire client of $P is still listed"

step "6: without a tray host the panel becomes a window"
log6="$art/tessora-no-tray.log"
"$build/bin/Tessora" 2>"$log6" &
app=$!
pids+=($app)
wait_for 60 grep -qF "Kein Infobereich, zeige das Fenster" "$log6" || { log="$log6"; fail "no fallback window"; }
wait_for 30 window_shown '^Tessora$' || { log="$log6"; fail "no window Tessora without a tray"; }
shot 6-no-tray
kill -TERM "$app"
wait "$app" || { log="$log6"; fail "Tessora without a tray did not end with 0"; }

step "6: with a tray host the icon sits in the tray and a click opens the panel"
trayer --edge top --align right --widthtype request --height 32 --transparent false --tint 0x808080 \
  2>"$art/trayer.log" &
pids+=($!)
# The tray's panel window, as "W H X Y", once trayer shows it.
tray_panel() {
  xwininfo -root -tree 2>/dev/null | awk '/"panel": \("panel" "trayer"\)/ {
    split($(NF-1), a, /[x+]/); print a[1], a[2], a[3], a[4]; found = 1 } END { exit !found }'
}
# A window of ours inside the tray's panel (the lines below it down to the next top-level one).
icon_embedded() {
  xwininfo -root -tree 2>/dev/null | awk '
    /^     0x/ { inside = /"panel": \("panel" "trayer"\)/; next }
    inside && /"Tessora": \("Tessora"/ { found = 1 }
    END { exit !found }'
}
wait_for 30 tray_panel >/dev/null || fail "trayer shows no panel"
log6="$art/tessora-tray.log"
"$build/bin/Tessora" 2>"$log6" &
app=$!
pids+=($app)
wait_for 60 icon_embedded || { log="$log6"; fail "the icon is not in the tray"; }
sleep 1  # the icon's first paint
shot 6-tray
read -r W H X0 Y0 < <(tray_panel)
xdotool mousemove $((X0 + W / 2)) $((Y0 + H / 2)) click 1
wait_for 30 window_shown '^Tessora$' || { log="$log6"; fail "a click on the icon opened no panel"; }
sleep 1
shot 6-tray-panel
! grep -qF "Kein Infobereich" "$log6" || { log="$log6"; fail "a tray host was there, yet the window came"; }
kill -TERM "$app"
wait "$app" || { log="$log6"; fail "Tessora with a tray did not end with 0"; }

step "done"
