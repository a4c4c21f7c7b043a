"""The voice-over mixer through dsp-probe, measured with sox: how deep and how long the original
is lowered under a voice, and that it comes back after digital silence."""

import json
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

from dsp_probe import check, db, finish, probe, raw, tone

binary = sys.argv[1]
RATE = 48000


def rms(samples, start, length):
    """RMS amplitude of `trim start length`, as sox's stat reports it."""
    command = ["sox", "-D", *raw(RATE), "-", "-n", "trim", str(start), str(length), "stat"]
    done = subprocess.run(command, input=np.asarray(samples, dtype="<f4").tobytes(),
                          capture_output=True, check=True)
    return float(re.search(r"RMS\s+amplitude:\s+(\S+)", done.stderr.decode()).group(1))


def mix(original, voice, voice_at, folder):
    path = os.path.join(folder, "stimme.f32")
    np.asarray(voice, dtype="<f4").tofile(path)
    out, message, _ = probe(binary, ["mix", "--voice", path, "--voice-at", voice_at], original)
    return out, json.loads(message.strip().splitlines()[-1])


with tempfile.TemporaryDirectory() as folder:
    # A 300 Hz original at peak 0.1 under a 2 s voice at 10 s: lowered by the default 15 dB while
    # the tone goes on, released once its floor estimate has risen, 3.5 s after the voice.
    out, counters = mix(tone(RATE, 300, 17, 0.1), tone(RATE, 1000, 2, 0.2), 10, folder)
    before = rms(out, 5, 4)
    lowered = db(rms(out, 12.6, 2.3) / before)
    back = db(rms(out, 15.6, 1.3) / before)
    check(abs(lowered + 15.0) <= 0.2, f"mix: nach der Stimme {lowered:.3f} dB statt -15 ± 0.2")
    check(abs(back) <= 0.1, f"mix: danach {back:.3f} dB statt 0 ± 0.1")
    check(counters["beitragEnden"] == 1, f"mix: beitragEnden {counters['beitragEnden']}")
    check(counters["clippedFrames"] == 0, f"mix: clippedFrames {counters['clippedFrames']}")
    check(abs(counters["duckedFrames"] - 264000) <= 1000,
          f"mix: duckedFrames {counters['duckedFrames']} statt 264000 ± 1000")

    # 10 s of zeros, then noise of ±0.01 with a single voice sample at 10 s: the floor estimate
    # must rise from the silence, so the contribution closes and the noise returns at unity.
    noise = np.random.default_rng(7).uniform(-0.01, 0.01, 10 * RATE)
    original = np.concatenate([np.zeros(10 * RATE), noise]).astype("<f4")
    out, counters = mix(original, [0.5], 10, folder)
    difference = db(rms(out, 16.5, 3) / rms(original, 16.5, 3))
    check(abs(difference) <= 0.2, f"mix: Rauschen danach {difference:.3f} dB statt 0 ± 0.2")
    check(counters["beitragEnden"] == 1,
          f"mix nach Stille: beitragEnden {counters['beitragEnden']}")

_, message, code = probe(binary, ["mix", "--voice", "/dev/null", "--voice-at", 0,
                                  "--werte", '{"duck_db":"tief"}'], [], expect_ok=False)
check(code != 0 and "duck_db: Text statt Zahl" in message,
      f"mix: --werte nicht abgelehnt ({message!r})")

finish()
