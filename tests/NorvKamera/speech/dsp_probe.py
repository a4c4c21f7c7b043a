"""Shared by the reference checks: runs dsp-probe and sox on raw little-endian float32 mono."""

import subprocess
import sys

import numpy as np

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FEHLER: " + message, file=sys.stderr)


def finish():
    if failures:
        print(f"{len(failures)} Abweichungen", file=sys.stderr)
        sys.exit(1)


def run(binary, args, samples=None, expect_ok=True):
    data = b"" if samples is None else np.asarray(samples, dtype="<f4").tobytes()
    done = subprocess.run([binary, *map(str, args)], input=data, capture_output=True)
    if expect_ok and done.returncode != 0:
        raise SystemExit(f"dsp-probe {args} endete mit {done.returncode}: {done.stderr.decode()}")
    return done


def probe(binary, args, samples=None, expect_ok=True):
    """dsp-probe's output samples, its stderr text and its exit code."""
    done = run(binary, args, samples, expect_ok)
    out = done.stdout[: len(done.stdout) // 4 * 4]
    return np.frombuffer(out, dtype="<f4").copy(), done.stderr.decode(), done.returncode


def sox(args, samples=None):
    """sox with raw float32 LE mono on its standard streams; no dither."""
    data = None if samples is None else np.asarray(samples, dtype="<f4").tobytes()
    done = subprocess.run(["sox", "-D", *map(str, args)], input=data, capture_output=True,
                          check=True)
    return np.frombuffer(done.stdout, dtype="<f4").copy()


def raw(rate):
    return ["-t", "f32", "-L", "-r", str(rate), "-c", "1"]


def tone(rate, hz, seconds, amplitude=0.5):
    return sox(["-n", *raw(rate), "-", "synth", seconds, "sine", hz, "vol", amplitude])


def sine_fit(samples, hz, rate):
    """Amplitude of the least-squares sine at hz and the RMS of what is left."""
    n = np.arange(len(samples))
    w = 2 * np.pi * hz / rate
    basis = np.stack([np.sin(w * n), np.cos(w * n), np.ones(len(n))], axis=1)
    coeffs, *_ = np.linalg.lstsq(basis, samples.astype(np.float64), rcond=None)
    residual = samples - basis @ coeffs
    return float(np.hypot(coeffs[0], coeffs[1])), float(np.sqrt(np.mean(residual ** 2)))


def db(value):
    return 20 * np.log10(value)
