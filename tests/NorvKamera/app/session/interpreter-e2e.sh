#!/usr/bin/env bash
# The interpreter in the application as a user without language packs meets it: a private
# session with the microphone plug-in installed and loaded (tests/session/start with the shipped
# drop-in), a stand-in microphone (a pw-loopback source set as the default input), settings
# stored as English → Spanish with the translation spoken, the own voice muted under it and
# subtitles on, and Tessora started by scripts/run over a solid-colour file camera. The English
# test recording of pocketsphinx-testdata is played into the stand-in; pw-record on the virtual
# microphone must hear speech after the English has ended (the own voice passes only while it
# is not translated, so that is the Spanish voice: by its level and length), and gst-launch-1.0
# on the virtual camera must see frames of the camera's picture whose subtitle band differs from
# the camera's colour, where it did not before anything was said.
#   bash tests/NorvKamera/app/session/interpreter-e2e.sh <build dir>
# The app's log, the recording and the frames stay in <build dir>/test-artefacts/app-interpreter.
# Every wait is a generous bound for a broken run, never a measurement. Exit 77: something the
# run needs is not installed.
set -euo pipefail

source_dir="$(cd "$(dirname "$0")/../../../.." && pwd)"
build="$(cd "${1:?usage: interpreter-e2e.sh <build dir>}" && pwd)"
art="$build/test-artefacts/app-interpreter"
module_dir="$build/lib/tessora/TessoraMicrophone"
recording=/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav
for need in "$module_dir/libpipewire-module-tessora-microphone.so" "$recording" \
  /usr/share/apertium/modes/eng-spa.mode /usr/share/pocketsphinx/model/en-us/en-us; do
  [ -e "$need" ] || { echo "interpreter-e2e: skipped, missing $need"; exit 77; }
done
rm -rf "$art"
mkdir -p "$art/frames"
cd "$source_dir"

# The plug-in as a user has it installed (where the app's installer puts it, so the app opens
# its ring), loaded by a session of our own: tests/session/run loads no plug-in.
T="$(mktemp -d)"
installed="$T/d/software.ombrelon.tessora/pipewire-0.3"
mkdir -p "$installed"
cp -r "$module_dir" "$installed/"
session="/tmp/tessora-interp-$$"
tests/session/start --pipewire-dropin src/microphone-plugin/50-tessora-microphone.conf \
  --module-dir "$installed" --no-device-monitors "$session" >/dev/null \
  || { rm -rf "$T"; echo "interpreter-e2e: the session did not start" >&2; exit 1; }
while IFS= read -r line; do
  [ -n "$line" ] && export "${line?}"
done <"$session/env"
export TESSORA_SESSION_DIR="$session"

log="$art/tessora.log"
settings="$build/tools/settings/tessora-settings"
mic="3FE82EB7-ABF5-498D-A08F-932A025039DE"
pids=()
name=interpreter-e2e
on_fail() { pw-dump >"$art/pw-dump.json" 2>&1 || true; }
# shellcheck source=common.sh
. "$source_dir/tests/NorvKamera/app/session/common.sh"
trap 'cleanup; tests/session/stop "$session" || true' EXIT

logged() { grep -qsF -- "$1" "$log"; }
# The speaking direction's status line counts the pieces it translated.
translated() { grep -qsE "sprechen: rueckstand=.* stuecke=[1-9]" "$log"; }
node_id() { pw-dump 2>/dev/null | jq -e --arg n "$1" 'first(.[] | select(.info.props["node.name"]? == $n) | .id)'; }
holds() { python3 -c "import sys; sys.exit(0 if $1 else 1)"; }

# Of a 16-bit mono 48 kHz WAV that is still being written: "seconds recorded, seconds voiced
# from FROM s on" (20 ms windows whose RMS lies above -40 dBFS). Read past the header, so the
# sizes a recorder writes only at its end do not matter.
wav_seconds() {
  python3 - "$1" "${2:-0}" <<'PY'
import array, math, sys
data = open(sys.argv[1], "rb").read()
at = data.find(b"data")
body = data[at + 8 if at >= 0 else 44:]
samples = array.array("h", body[: len(body) // 2 * 2])
window = 960
voiced = 0
for start in range(int(float(sys.argv[2]) * 48000), len(samples) - window, window):
    chunk = samples[start:start + window]
    if math.sqrt(sum(s * s for s in chunk) / window) / 32768 > 0.01:
        voiced += 1
print(f"{len(samples) / 48000:.2f} {voiced * window / 48000:.2f}")
PY
}
recorded() { wav_seconds "$1" | cut -d' ' -f1; }
voiced_from() { wav_seconds "$1" "$2" | cut -d' ' -f2; }
voiced_from_at_least() { holds "$(voiced_from "$1" "$2") >= $3"; }

# The share of a region of a frame that is not the camera's own colour: the subtitle band (the
# lower fifth inside the middle three quarters), or the upper left quarter (far from the
# subtitle and the badge's corner: only the camera's picture lies there).
other_than_camera() {
  convert "$1" -gravity "$2" -crop "$3" +repage -fuzz 15% -fill black -opaque '#2040C0' \
    -fill white +opaque black -colorspace gray -format '%[fx:mean]' info:
}
band() { other_than_camera "$1" south 75%x20%+0+0; }
camera_shown() { holds "$(other_than_camera "$1" northwest 50%x50%+0+0) < 0.001"; }
# The newest captured frame that shows the camera's picture (the extension shows its own
# picture until the app's frames arrive); its name goes to $T/clean.
camera_frame() {
  local frame
  for frame in $(ls -r "$art"/frames/*.png 2>/dev/null); do
    if [ -s "$frame" ] && camera_shown "$frame" 2>/dev/null; then
      echo "$frame" >"$T/clean"
      return 0
    fi
  done
  return 1
}
# A frame after $1 that shows the camera's picture with something else in its subtitle band;
# its name goes to $T/subtitle.
subtitle_seen() {
  local frame
  for frame in "$art"/frames/*.png; do
    [[ "$frame" > "$1" ]] && [ -s "$frame" ] || continue
    camera_shown "$frame" 2>/dev/null || continue
    if holds "$(band "$frame" 2>/dev/null || echo 0) > 0.01"; then
      echo "$frame" >"$T/subtitle"
      return 0
    fi
  done
  return 1
}

start_display

echo "interpreter-e2e: 1: the stand-in microphone is the default input"
pw-loopback --capture-props='media.class=Audio/Sink node.name=walk-mic-in' \
  --playback-props='media.class=Audio/Source node.name=walk-mic' >"$art/loopback.log" 2>&1 &
pids+=($!)
wait_for 30 node_id walk-mic >/dev/null || fail "pw-loopback's source never appeared"
wpctl set-default "$(node_id walk-mic)"

echo "interpreter-e2e: 2: settings English → Spanish, spoken, own voice muted, subtitles on"
"$settings" load | jq '.profiles[].uebersetzen |= (. + {an: true, fremd: "es", eigen: "en",
  hoerenUebersetzt: false, ichSpreche: "en", sprechenUebersetzt: true, meineStimmeDB: -33,
  untertitel: true})' >"$T/s.json"
"$settings" put "$T/s.json"

echo "interpreter-e2e: 3: the app starts the speaking direction on the system engines"
TESSORA_CAMERA="file:$T/farbe.png" scripts/run --built "$build" -- --panel-window 2>"$log" &
R=$!
pids+=($R)
wait_for 60 logged "Mit der Tessora verbunden (Start)" || fail "no connection to the virtual camera"
wait_for 60 logged "sprechen: en→es system-erkennung › system-uebersetzung › system-stimme" \
  || fail "the speaking direction en→es did not start on the system engines"
for engine in system-erkennung system-uebersetzung; do
  wait_for 120 logged "$engine: bereit nach" || fail "$engine never got ready"
done
wait_for 60 node_id "$mic" >/dev/null || fail "the virtual microphone is not listed"
! logged "Zudadavizer: nicht verfügbar" || fail "the app calls a direction not available"

echo "interpreter-e2e: 4: readers on the virtual microphone and the virtual camera"
pw-record --target "$mic" --rate 48000 --channels 1 --format s16 "$art/mikrofon.wav" \
  2>"$art/pw-record.log" &
pids+=($!)
gst-launch-1.0 -q pipewiresrc target-object=tessora-camera ! video/x-raw ! videorate \
  ! video/x-raw,framerate=2/1 ! videoconvert ! pngenc ! multifilesink location="$art/frames/f%04d.png" \
  2>"$art/gst.log" &
pids+=($!)
# Nothing has been said yet: the picture is the camera's, its subtitle band too, and the virtual
# microphone is silent.
wait_for 60 camera_frame || fail "gst-launch-1.0 got no frame of the camera's picture"
clean="$(cat "$T/clean")"
holds "$(band "$clean") == 0" || fail "the subtitle band of $(basename "$clean") differs before anything was said"
sleep 2
holds "$(voiced_from "$art/mikrofon.wav" 0) < 0.1" \
  || fail "the virtual microphone carries sound before anything was said"

echo "interpreter-e2e: 5: English into the stand-in; Spanish speech out, subtitles in the picture"
pw-play --target walk-mic-in "$recording"
# The own voice passes while nothing is translated: only what follows the end of the English
# (and the loopback's latency) is the translation's voice.
ended="$(python3 -c "print($(recorded "$art/mikrofon.wav") + 1.0)")"
wait_for 120 translated || fail "the speaking direction translated nothing"
wait_for 120 voiced_from_at_least "$art/mikrofon.wav" "$ended" 1.0 \
  || fail "no Spanish speech on the virtual microphone ($(voiced_from "$art/mikrofon.wav" "$ended") s voiced after the English)"
wait_for 60 subtitle_seen "$clean" || fail "no frame of the virtual camera shows a subtitle"
cp "$(cat "$T/subtitle")" "$art/untertitel.png"
echo "interpreter-e2e: $(voiced_from "$art/mikrofon.wav" "$ended") s voiced on the virtual" \
  "microphone after the English ended; subtitle in $(basename "$(cat "$T/subtitle")")"

echo "interpreter-e2e: 6: SIGTERM ends the app with its interpreter running, cleanly"
P="$(pgrep -P "$R" -x Tessora)" || fail "no Tessora below scripts/run"
kill -TERM "$P"
wait_for 60 bash -c "! kill -0 $R 2>/dev/null" || fail "scripts/run did not end"
status=0
wait "$R" || status=$?
[ "$status" = 0 ] || fail "scripts/run ended with $status"

echo "interpreter-e2e: done"
