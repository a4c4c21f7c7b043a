#!/usr/bin/env python3
"""Picture against sound in a clip from clip-probe: for every mark, the flash (the first frame
after mark - 0.5 s whose mean luma exceeds 128) and the click (the first sample after mark - 0.5 s
with |x| >= 0.4). Prints one line "mark flash click offset_ms" per mark; exits 1 when a mark has
no flash or no click.

Usage: clip_sync.py CLIP MARK[,MARK...]"""

import array
import subprocess
import sys

RATE = 48000


def flashes(clip):
    source = "movie=" + clip.replace("\\", "\\\\").replace(":", "\\:").replace("'", "\\'") + ",signalstats"
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-f", "lavfi", "-i", source, "-show_entries",
         "frame=pts_time:frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0"],
        check=True, capture_output=True, text=True).stdout
    frames = []
    for line in out.splitlines():
        fields = line.split(",")
        if len(fields) >= 2 and fields[0] and fields[1]:
            frames.append((float(fields[0]), float(fields[1])))
    return frames


def samples(clip):
    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", clip, "-vn", "-f", "f32le", "-ac", "1", "-ar", str(RATE), "-"],
        check=True, capture_output=True).stdout
    values = array.array("f")
    values.frombytes(raw[: len(raw) // 4 * 4])
    return values


def main():
    clip, marks = sys.argv[1], [float(m) for m in sys.argv[2].split(",")]
    frames = flashes(clip)
    sound = samples(clip)
    missing = False
    for mark in marks:
        since = mark - 0.5
        flash = next((t for t, y in frames if t > since and y > 128), None)
        first = max(0, int(since * RATE) + 1)
        click = next((i / RATE for i in range(first, len(sound)) if abs(sound[i]) >= 0.4), None)
        if flash is None or click is None:
            print(f"{mark} flash={flash} click={click} missing")
            missing = True
            continue
        print(f"{mark} {flash:.6f} {click:.6f} {(click - flash) * 1000:.2f}")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
