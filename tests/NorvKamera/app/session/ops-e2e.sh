#!/usr/bin/env bash
# The model's operations as a new user meets them, from outside: inside a private session
# (tests/session/run) on a display of its own, scripts/run starts the built extension and Tessora
# over a solid-colour file camera, with the profile "Team" linked to gst-launch-1.0. Then
# gst-launch switches the profile by itself, and the hot keys black the camera out and back, move
# to the next profile and record a clip.
#   tests/session/run bash tests/NorvKamera/app/session/ops-e2e.sh <build dir>
# The app's log and pw-grab's lines stay in <build dir>/test-artefacts/app-ops-e2e. Every wait is
# a generous bound for a broken run, never a measurement.
set -euo pipefail

source_dir="$(cd "$(dirname "$0")/../../../.." && pwd)"
build="$(cd "${1:?usage: ops-e2e.sh <build dir>}" && pwd)"
art="$build/test-artefacts/app-ops-e2e"
rm -rf "$art"
mkdir -p "$art"
cd "$source_dir"

[ -n "${XDG_RUNTIME_DIR:-}" ] || { echo "ops-e2e: run me inside tests/session/run" >&2; exit 2; }

T="$(mktemp -d)"
log="$art/tessora.log"
grab="$art/pw-grab.txt"
settings="$build/tools/settings/tessora-settings"
pids=()
name=ops-e2e
# shellcheck source=common.sh
. "$source_dir/tests/NorvKamera/app/session/common.sh"

logged() { grep -qF -- "$1" "$log"; }
camera_listed() {
  pw-dump 2>/dev/null | jq -e 'any(.[]; .info.props["node.name"]? == "tessora-camera")' >/dev/null
}
stored() { "$settings" get 2>/dev/null | jq -r "$1"; }
stored_is() { [ "$(stored "$1")" = "$2" ]; }
# pw-grab's latest pixel lies within 8 of "b,g,r,a" in every channel.
grab_shows() {
  local last
  last="$(tail -n1 "$grab" 2>/dev/null | sed -n 's/.*bgra=\([0-9,]*\).*/\1/p')"
  [ -n "$last" ] && near "$last" "$1" 8
}

start_display
camera_bgra="192,64,32,255"
# clips go to a videos folder of this run, never the user's
mkdir -p "$XDG_CONFIG_HOME"
echo "XDG_VIDEOS_DIR=\"$T/videos\"" >"$XDG_CONFIG_HOME/user-dirs.dirs"

echo "ops-e2e: Team linked to gst-launch-1.0, then the app starts"
"$settings" load | jq '.profiles[1].apps=["gst-launch-1.0"]' >"$T/s.json"
"$settings" put "$T/s.json"
team="$(jq -r '.profiles[1].id' "$T/s.json")"
standard="$(jq -r '.profiles[] | select(.preset == "standard") | .id' "$T/s.json")"
TESSORA_CAMERA="file:$T/farbe.png" scripts/run --built "$build" -- --panel-window 2>"$log" &
pids+=($!)
wait_for 60 logged "Mit der Tessora verbunden (Start)" || fail "no connection to the virtual camera"
wait_for 30 camera_listed || fail "pw-dump lists no tessora-camera"

echo "ops-e2e: 1: gst-launch reading the camera switches to Team, and back when it ends"
gst-launch-1.0 -q pipewiresrc target-object=tessora-camera num-buffers=150 ! videoconvert ! fakesink \
  2>"$art/gst.log" &
gst=$!
pids+=($gst)
wait_for 60 logged "Profil von selbst: $team (Apps: gst-launch-1.0)" \
  || fail "no 'Profil von selbst: $team (Apps: gst-launch-1.0)'"
wait "$gst" || fail "gst-launch-1.0 failed"
wait_for 60 logged "Profil von selbst: $standard (Apps: " \
  || fail "no 'Profil von selbst: $standard' after gst-launch ended"
wait_for 30 stored_is .autoProfileID null || fail "autoProfileID is $(stored .autoProfileID), not null"

echo "ops-e2e: 2: Strg+Alt+Super+B blacks the camera out, a second press brings it back"
# More frames than the steps need; it is ended once they are done.
"$build/tools/pw-grab" --target tessora-camera --size 1280x720 --fps 30 --frames 9000 >"$grab" &
grabber=$!
pids+=($grabber)
wait_for 60 grab_shows "$camera_bgra" || fail "pw-grab never showed the camera's colour"
xdotool key ctrl+alt+super+b
wait_for 30 grab_shows "0,0,0,255" || fail "Strg+Alt+Super+B did not black the camera out"
xdotool key ctrl+alt+super+b
wait_for 30 grab_shows "$camera_bgra" || fail "a second Strg+Alt+Super+B did not bring the camera back"
kill -TERM "$grabber"
wait "$grabber" || true

echo "ops-e2e: 3: Strg+Alt+Super+N activates the next profile"
before="$(stored .activeProfileID)"
next="$(jq -r --arg a "$before" \
  '[.profiles[].id] as $ids | $ids[(($ids | index($a)) + 1) % ($ids | length)]' "$T/s.json")"
xdotool key ctrl+alt+super+n
wait_for 30 stored_is .activeProfileID "$next" \
  || fail "activeProfileID is $(stored .activeProfileID), not the next profile $next"

echo "ops-e2e: 4: Strg+Alt+Super+R records a clip, a second press saves it"
xdotool key ctrl+alt+super+r
wait_for 30 logged "Clip startet, 1280x720@30" || fail "no 'Clip startet, 1280x720@30'"
sleep 1  # the length of the clip, not a wait
xdotool key ctrl+alt+super+r
wait_for 30 logged "Clip: " || fail "no summary line of the clip"
clips=("$T/videos/Tessora"/Tessora\ *.mp4)
[ -f "${clips[0]}" ] || fail "no clip in $T/videos/Tessora: $(ls -A "$T/videos/Tessora" 2>&1)"
ffmpeg -v error -xerror -i "${clips[0]}" -f null - || fail "the clip does not decode cleanly"

echo "ops-e2e: done"
