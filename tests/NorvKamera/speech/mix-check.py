#!/usr/bin/python3
"""The voice-over mixer through `dsp-probe mix`, measured with sox: how deep and how long the
original is lowered under a voice, and that it comes back after digital silence.

Usage: mix-check.py DSP_PROBE. Exits 1 with one line per failed check."""

import json
import math
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

RATE = 48000
failures = []


def check(ok, text):
    if not ok:
        failures.append(text)


def sox(*args):
    return subprocess.run(["sox", *args], check=True, capture_output=True, text=True)


def raw(path):
    return ["-t", "f32", "-r", str(RATE), "-c", "1", path]


def rms(path, start, length):
    """RMS amplitude of `trim start length`, as sox's stat reports it."""
    report = sox(*raw(path), "-n", "trim", str(start), str(length), "stat").stderr
    return float(re.search(r"RMS\s+amplitude:\s+(\S+)", report).group(1))


def db(a, b):
    return 20 * math.log10(a / b)


def mix(probe, original, voice, voice_at, out):
    with open(original, "rb") as stdin, open(out, "wb") as stdout:
        run = subprocess.run([probe, "mix", "--voice", voice, "--voice-at", str(voice_at)],
                             stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, text=True,
                             check=True)
    return json.loads(run.stderr.strip().splitlines()[-1])


def ducking(probe, folder):
    original, voice, out = (os.path.join(folder, n) for n in ("o.f32", "v.f32", "m.f32"))
    sox("-n", *raw(original), "synth", "17", "sine", "300", "vol", "0.1")
    sox("-n", *raw(voice), "synth", "2", "sine", "1000", "vol", "0.2")
    counters = mix(probe, original, voice, 10, out)
    before = rms(out, 5, 4)
    lowered = db(rms(out, 12.6, 2.3), before)
    back = db(rms(out, 15.6, 1.3), before)
    check(abs(lowered + 15.0) <= 0.2, f"ducking: after the voice {lowered:.3f} dB, not -15 ± 0.2")
    check(abs(back) <= 0.1, f"ducking: back at {back:.3f} dB, not 0 ± 0.1")
    check(counters["beitragEnden"] == 1, f"ducking: beitragEnden {counters['beitragEnden']}")
    check(counters["clippedFrames"] == 0, f"ducking: clippedFrames {counters['clippedFrames']}")
    check(abs(counters["duckedFrames"] - 264000) <= 1000,
          f"ducking: duckedFrames {counters['duckedFrames']}, not 264000 ± 1000")


def recovery(probe, folder):
    original, voice, out = (os.path.join(folder, n) for n in ("z.f32", "one.f32", "r.f32"))
    noise = np.random.default_rng(7).uniform(-0.01, 0.01, 10 * RATE)
    np.concatenate([np.zeros(10 * RATE), noise]).astype("<f4").tofile(original)
    np.array([0.5], "<f4").tofile(voice)
    counters = mix(probe, original, voice, 10, out)
    difference = db(rms(out, 16.5, 3), rms(original, 16.5, 3))
    check(abs(difference) <= 0.2,
          f"recovery: noise after the voice {difference:.3f} dB from the input, not 0 ± 0.2")
    check(counters["beitragEnden"] == 1, f"recovery: beitragEnden {counters['beitragEnden']}")


def refused(probe):
    run = subprocess.run([probe, "mix", "--voice", "/dev/null", "--voice-at", "0",
                          "--werte", '{"duck_db":"tief"}'],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True)
    check(run.returncode != 0 and "duck_db: Text statt Zahl" in run.stderr,
          f"refused settings: exit {run.returncode}, {run.stderr.strip()!r}")


def main():
    probe = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        ducking(probe, folder)
        recovery(probe, folder)
    refused(probe)
    for text in failures:
        print(text)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
