"""The de-clicker through dsp-probe: its resampling against scipy's resample_poly, and its
events and repairs on the generated fixtures."""

import json
import math
import pathlib
import subprocess
import sys
import tempfile

import numpy as np
from scipy.signal import resample_poly

from dsp_probe import check, finish, probe

binary = sys.argv[1]
generator = pathlib.Path(__file__).parents[2] / "fixtures" / "speech" / "make-declick-fixtures.py"

# Polyphase resampling equals scipy's on the float32 input taken as doubles, rounded to float32,
# within one unit in the last place.
rng = np.random.default_rng(11)
for from_hz in (44100, 22050, 16000, 48000, 23976):
    x = rng.uniform(-0.9, 0.9, from_hz // 2).astype("<f4")
    g = math.gcd(from_hz, 24000)
    ours, _, _ = probe(binary, ["polyphase", "--from", from_hz, "--to", 24000], x)
    theirs = resample_poly(x.astype(np.float64), 24000 // g, from_hz // g,
                           window=("kaiser", 5.0)).astype(np.float32)
    if len(ours) != len(theirs):
        check(False, f"{from_hz}->24000: {len(ours)} statt {len(theirs)} Werte")
        continue
    ulps = np.abs(ours.view(np.int32).astype(np.int64) - theirs.view(np.int32).astype(np.int64))
    check(int(ulps.max()) <= 1, f"{from_hz}->24000: bis zu {int(ulps.max())} ULP neben scipy")


def declick(samples, *flags):
    out, text, _ = probe(binary, ["declick", "--rate", 24000, "--events", *flags], samples)
    return out, [json.loads(line) for line in text.splitlines()]


with tempfile.TemporaryDirectory() as folder:
    subprocess.run(["/usr/bin/python3", str(generator), folder], check=True)
    fixture = {name: np.fromfile(pathlib.Path(folder) / f"{name}.f32", dtype="<f4")
               for name in ("impulse", "plosive", "abrupt-end", "short")}

# A click over near-silence: one impuls at its millisecond, lowered to its neighbourhood over a
# window from 1 ms before to 3 ms after, with 1 ms ramps.
x = fixture["impulse"]
out, events = declick(x)
check([(e["millisekunde"], e["art"]) for e in events] == [(100, "impuls")], f"Impuls: {events}")
check(set(events[0]) == {"millisekunde", "art", "vorDb", "nachDb"} if events else False,
      "Impuls: Felder der Ereigniszeile")
a, b = 2400 - 24, 2400 + 72
outside = np.r_[0:a, b:len(x)]
check(np.array_equal(out[outside], x[outside]), "Impuls: außerhalb des Fensters verändert")
gain = out[a + 24 : b - 24] / x[a + 24 : b - 24]
check(np.ptp(gain) < 1e-5 and gain[0] < 0.05, f"Impuls: Fenstermitte nicht gleich gesenkt")
check(out[a] == x[a], "Impuls: Rampe beginnt nicht bei 1")
level = np.sqrt(np.mean(out[a + 24 : b - 24] ** 2))
check(0.5 < level / 10 ** (-50 / 20) < 2, f"Impuls: Fensterpegel {level} statt etwa -50 dBFS")

# The same click over sound is a plosive and stays.
x = fixture["plosive"]
out, events = declick(x)
check([(e["millisekunde"], e["art"]) for e in events] == [(100, "plosiv")], f"Plosiv: {events}")
check(out.tobytes() == x.tobytes(), "Plosiv: verändert")

# A tone that stops dead: abriss, and the last 15 ms before the break fade with a raised cosine.
x = fixture["abrupt-end"]
out, events = declick(x)
check([(e["millisekunde"], e["art"]) for e in events] == [(300, "abriss")], f"Abriss: {events}")
end, m = 7200, 360
fade = 0.5 + 0.5 * np.cos(np.pi * np.arange(m) / (m - 1))
check(np.max(np.abs(out[end - m : end] - x[end - m : end] * fade)) < 1e-6,
      "Abriss: keine 15-ms-Ausblendung")
check(np.array_equal(out[: end - m], x[: end - m]), "Abriss: vor der Ausblendung verändert")

# Under 40 ms nothing is analysed; without --fade the signal comes back as it was.
x = fixture["short"]
out, events = declick(x)
check(events == [] and out.tobytes() == x.tobytes(), f"Kurz: {events}")
out, _ = declick(x, "--fade")
check(out[0] == 0 and out[-1] == 0 and out[len(x) // 2] == x[len(x) // 2], "Kurz: Ausblenden")

finish()
