#!/bin/bash
# clip-probe seen from outside: real clips from the real recorder, checked with ffprobe and ffmpeg
# as a user would check them. One check a run:
#   format    streams, tags, duration, key frames, x264's settings, moov before mdat, clean decode
#   sync      flash against click in five runs; every offset within a frame, their median ≤ 5 ms
#   padding   sound that starts 0.5 s late is preceded by the recorder's silence
#   ai        a late AI mark reaches the file through the copy, which leaves one file
#   names     a second clip of the same name takes " 2" and leaves the first as it was
#   kill      a killed run leaves only its hidden file, which the next run sweeps
#   no_audio  a clip without sound has one video stream
# Usage: clip-probe.sh CHECK PATH/TO/clip-probe
set -uo pipefail

check=${1:?check}
P=${2:?path of clip-probe}
here=$(dirname "$0")
failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }

D=$(mktemp -d)
trap 'rm -rf "$D" "$D.log"' EXIT

# Runs the probe into $D with the given options; the JSON line goes to $json, the log to $D.log.
run() {
    json=$("$P" --out "$D" "$@" 2>"$D.log")
    local status=$?
    echo "clip-probe $*: $json"
    [[ $status -eq 0 ]] || { bad "clip-probe $* endete mit $status"; cat "$D.log"; }
}
field() { python3 -c 'import json,sys; print(json.dumps(json.loads(sys.argv[1]).get(sys.argv[2])))' "$json" "$1"; }
clip() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])["url"])' "$json"; }
moov_first() {
    [[ $(ffprobe -v trace "$1" 2>&1 | grep -o "type:'moov'\|type:'mdat'" | head -2 | tr '\n' ' ') == \
        "type:'moov' type:'mdat' " ]]
}

case "$check" in
format)
    run --size 1280x720 --fps 30 --seconds 5 --marks 1,3
    [[ $(field frames) == 150 ]] || bad "frames: $(field frames)"
    [[ $(field droppedFrames) == 0 ]] || bad "droppedFrames: $(field droppedFrames)"
    [[ $(field hasAudio) == true ]] || bad "hasAudio: $(field hasAudio)"
    [[ $(field seconds) == 5.0 ]] || bad "seconds: $(field seconds)"
    c=$(clip)
    probe=$(ffprobe -v error -show_entries \
        stream=codec_name,profile,width,height,pix_fmt,time_base,sample_rate,channels,duration:format_tags=encoder,description \
        -of json "$c")
    python3 - "$probe" <<'EOF' || bad "ffprobe: $probe"
import json, sys
info = json.loads(sys.argv[1])
video, audio = info["streams"]
expect = [
    (video["codec_name"], "h264"), (video["profile"], "High"), (video["width"], 1280),
    (video["height"], 720), (video["pix_fmt"], "yuv420p"), (video["time_base"], "1/90000"),
    (video["duration"], "5.000000"), (audio["codec_name"], "aac"), (audio["profile"], "LC"),
    (audio["sample_rate"], "48000"), (audio["channels"], 1),
    (info["format"]["tags"].get("encoder"), "Tessora"),
    (info["format"]["tags"].get("description"), None),
]
wrong = [(got, want) for got, want in expect if got != want]
print("falsch:", wrong) if wrong else None
sys.exit(1 if wrong else 0)
EOF
    gap=$(ffprobe -v error -select_streams v -show_frames -show_entries frame=key_frame -of csv=p=0 "$c" |
        awk '$1 == 1 { if (NR - last > most) most = NR - last; last = NR } END { if (150 - last > most) most = 150 - last; print most }')
    [[ $gap -le 60 ]] || bad "Schlüsselbilder bis zu $gap auseinander"
    settings=$(strings -n 8 "$c" | grep -o 'bitrate=[0-9]*\|keyint=[0-9]*' | sort | tr '\n' ' ')
    [[ $settings == "bitrate=2764 keyint=60 " ]] || bad "x264: $settings"
    moov_first "$c" || bad "moov nicht vor mdat"
    ffmpeg -v error -xerror -i "$c" -f null - || bad "ffmpeg -xerror scheiterte"
    ;;
sync)
    offsets=()
    for options in "--marks 1,3" "--audio-delay 120 --marks 1,3" "--drift 2000 --seconds 10 --marks 2,8" \
        "--ai-from 2 --marks 1,3" "--size 1920x1080 --marks 1,3"; do
        rm -f "$D"/*.mp4
        # shellcheck disable=SC2086
        set -- $options
        args=(--size 1280x720 --fps 30 --seconds 5 "$@")
        run "${args[@]}"
        marks=$(grep -oP '(?<=--marks )[0-9.,]+' <<<"$options")
        lines=$(python3 "$here/clip_sync.py" "$(clip)" "$marks") || bad "$options: $lines"
        while read -r mark flash click ms; do
            echo "  $options: Marke $mark Blitz $flash Klick $click Versatz $ms ms"
            offsets+=("$ms")
        done <<<"$lines"
    done
    python3 - "${offsets[@]}" <<'EOF' || bad "Versätze: ${offsets[*]}"
import statistics, sys
offsets = [float(v) for v in sys.argv[1:]]
median = statistics.median(abs(v) for v in offsets)
print(f"Versätze {offsets} ms, Median {median:.2f} ms")
sys.exit(0 if offsets and max(abs(v) for v in offsets) <= 1000 / 30 and median <= 5 else 1)
EOF
    ;;
padding)
    run --size 1280x720 --fps 30 --seconds 5 --audio-start 0.5 --marks 0.5
    report=$(ffmpeg -v info -i "$(clip)" -vn -af silencedetect=n=-50dB:d=0.1 -f null - 2>&1 | grep silence_)
    echo "$report"
    python3 - "$report" <<'EOF' || bad "Stille am Anfang: $report"
import re, sys
starts = [float(v) for v in re.findall(r"silence_start: (-?[0-9.]+)", sys.argv[1])]
ends = [float(v) for v in re.findall(r"silence_end: ([0-9.]+)", sys.argv[1])]
sys.exit(0 if starts and ends and abs(starts[0]) <= 0.005 and abs(ends[0] - 0.5) <= 0.005 else 1)
EOF
    ;;
ai)
    run --size 1280x720 --fps 30 --seconds 5 --ai-from 2 --marks 1,3
    c=$(clip)
    description=$(ffprobe -v error -show_entries format_tags=description -of default=nw=1:nk=1 "$c")
    [[ $description == "Contains AI-generated content (Tessora)" ]] || bad "description: »$description«"
    grep -q "Clip: KI-Inhalt nachträglich in den Metadaten" "$D.log" || bad "Logzeile fehlt: $(cat "$D.log")"
    moov_first "$c" || bad "moov nicht vor mdat nach der Kopie"
    [[ $(ls -A "$D" | wc -l) -eq 1 ]] || bad "ls -A: $(ls -A "$D")"
    ffmpeg -v error -xerror -i "$c" -f null - || bad "ffmpeg -xerror scheiterte nach der Kopie"
    ;;
names)
    name="Tessora 2026-02-01 09.05.03.mp4"
    run --name "$name" --size 1280x720 --fps 30 --seconds 1
    before=$(sha256sum "$D/$name" | cut -d' ' -f1)
    run --name "$name" --size 1280x720 --fps 30 --seconds 1
    [[ $(clip) == "$D/Tessora 2026-02-01 09.05.03 2.mp4" ]] || bad "zweiter Clip heißt $(clip)"
    [[ $(sha256sum "$D/$name" | cut -d' ' -f1) == "$before" ]] || bad "erster Clip verändert"
    [[ $(LC_ALL=C ls -A "$D") == "Tessora 2026-02-01 09.05.03 2.mp4"$'\n'"$name" ]] ||
        bad "ls -A: $(ls -A "$D")"
    ;;
kill)
    "$P" --out "$D" --size 1280x720 --fps 30 --seconds 5 --kill-after 2 >/dev/null 2>&1
    [[ -z $(ls "$D") ]] || bad "sichtbar nach dem Abbruch: $(ls "$D")"
    hidden=$(ls -A "$D")
    [[ $hidden =~ ^\.[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.mp4$ ]] ||
        bad "ls -A nach dem Abbruch: »$hidden«"
    run --size 1280x720 --fps 30 --seconds 1
    [[ $(ls -A "$D") == "$(basename "$(clip)")" ]] || bad "ls -A nach dem nächsten Clip: $(ls -A "$D")"
    ;;
no_audio)
    run --size 1280x720 --fps 30 --seconds 2 --no-audio
    [[ $(field hasAudio) == false ]] || bad "hasAudio: $(field hasAudio)"
    streams=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$(clip)" | tr '\n' ' ')
    [[ $streams == "video " ]] || bad "Spuren: $streams"
    ;;
*)
    echo "unbekannte Prüfung $check" >&2
    exit 2
    ;;
esac

[[ $failures -eq 0 ]] && echo "clip-probe $check: alles in Ordnung"
exit $((failures > 0))
