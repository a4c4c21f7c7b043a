"""StreamResampler through dsp-probe against scipy's Butterworth design and sox's resampler."""

import json
import sys

import numpy as np
from scipy import signal

from dsp_probe import check, db, finish, probe, raw, run, sine_fit, sox, tone

binary = sys.argv[1]


def designed_response(from_hz, to_hz, freqs):
    done = run(binary, ["resample", "--from", from_hz, "--to", to_hz, "--sections"])
    sections = [json.loads(line) for line in done.stdout.decode().splitlines()]
    sos = np.array([[s["b0"], s["b1"], s["b2"], 1.0, s["a1"], s["a2"]] for s in sections])
    return signal.sosfreqz(sos, worN=freqs, fs=from_hz)[1]


def butterworth(from_hz, to_hz, freqs):
    sos = signal.butter(8, 0.42 * to_hz, fs=from_hz, output="sos")
    return signal.sosfreqz(sos, worN=freqs, fs=from_hz)[1]


# Filter design: the four sections are the bilinear Butterworth.
for from_hz, to_hz in [(48000, 16000), (44100, 16000), (48000, 44100), (96000, 48000)]:
    cut = 0.42 * to_hz
    # up to twice the cut-off or just short of Nyquist, where both have their zero
    freqs = np.linspace(0, min(2 * cut, from_hz / 2), 400, endpoint=2 * cut < from_hz / 2)
    ours = db(np.abs(designed_response(from_hz, to_hz, freqs)))
    theirs = db(np.abs(butterworth(from_hz, to_hz, freqs)))
    worst = float(np.max(np.abs(ours - theirs)))
    check(worst <= 0.02, f"Filter {from_hz}->{to_hz}: {worst:.4f} dB neben butter(8)")
anchors = designed_response(48000, 16000, np.array([6720.0, 8000.0, 12000.0]))
for got, want in zip(db(np.abs(anchors)), [-3.01, -14.4, -52.4]):
    check(abs(got - want) <= 0.05, f"48000->16000: {got:.2f} dB statt {want} dB")

# Amplitude against sox's resampler times the filter, and what is left after the sine fit.
residual_limits = {
    (48000, 16000): {440: -100, 1000: -100, 3000: -100},
    (16000, 48000): {440: -80, 1000: -60},
    (24000, 48000): {440: None, 1000: -80, 3000: -45},
    (44100, 48000): {440: None, 1000: -85},
}
for (from_hz, to_hz), tones in residual_limits.items():
    for hz, limit in tones.items():
        source = tone(from_hz, hz, 1)
        ours, _, _ = probe(binary, ["resample", "--from", from_hz, "--to", to_hz], source)
        theirs = sox([*raw(from_hz), "-", *raw(to_hz), "-", "rate", "-v", to_hz], source)
        edge = to_hz // 10  # skip the filters' settling and the stream's end
        amplitude, residual = sine_fit(ours[edge:-edge], hz, to_hz)
        reference, _ = sine_fit(theirs[edge:-edge], hz, to_hz)
        if to_hz < from_hz:
            reference *= float(np.abs(butterworth(from_hz, to_hz, np.array([float(hz)]))[0]))
        gap = db(amplitude) - db(reference)
        name = f"{from_hz}->{to_hz} bei {hz} Hz"
        if (from_hz, to_hz) == (48000, 16000) or hz in (440, 1000):
            check(abs(gap) <= 0.02, f"{name}: Amplitude {gap:+.4f} dB neben sox × |H|")
        if limit is not None:
            rest = db(residual / (amplitude / np.sqrt(2)))
            check(rest <= limit, f"{name}: Rest {rest:.1f} dB über {limit} dB")

# Block splitting and equal rates.
source = tone(44100, 1000, 0.5)
whole, _, _ = probe(binary, ["resample", "--from", 44100, "--to", 16000], source)
for block in (341, 1, 2):
    split, _, _ = probe(binary, ["resample", "--from", 44100, "--to", 16000, "--block", block],
                        source)
    common = min(len(whole), len(split))
    same_stream = np.max(np.abs(whole[:common] - split[:common])) <= 1e-6
    check(abs(len(whole) - len(split)) <= 1 and same_stream, f"Blöcke zu {block} weichen ab")
noise = np.random.default_rng(5).standard_normal(5000).astype("<f4")
noise[10] = np.float32(1e-45)
same, _, _ = probe(binary, ["resample", "--from", 48000, "--to", 48000], noise)
check(same.tobytes() == noise.tobytes(), "gleiche Raten kopieren nicht bitgenau")

# Refused rates and block lengths exit non-zero with a message.
for args in (["--from", 0, "--to", 16000], ["--from", 48000, "--to", 0],
             ["--from", "nan", "--to", 16000], ["--from", 48000, "--to", "inf"],
             ["--from", -1, "--to", 16000], ["--from", 48000, "--to", 16000, "--block", 0],
             ["--from", 48000, "--to", 16000, "--block", 1025], ["--from", "48k", "--to", 16000],
             ["--to", 16000]):
    out, message, code = probe(binary, ["resample", *args], [], expect_ok=False)
    check(code != 0 and message.strip() != "" and len(out) == 0,
          f"resample {args} nicht abgelehnt ({code}, {message!r})")

finish()
