#!/usr/bin/python3
"""Prints the strongest spectral peaks of a WAV file between two frequencies, strongest first.

Usage: spectrum-peaks.py FILE [--from HZ] [--to HZ] [--count N] [--skip S] [--seconds S]

The spectrum is Welch's average over 0.25 s Hann windows (4 Hz bins), so the lines a two-tap
crossfading pitch shifter splits a few hertz apart count as one peak, as an ear hears them.
Peaks are local maxima at least 20 Hz apart; each is refined by a parabola through its bin and
the two beside it.
"""

import argparse
import sys

import numpy as np
import scipy.io.wavfile
import scipy.signal


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--from", dest="low", type=float, default=300)
    parser.add_argument("--to", dest="high", type=float, default=500)
    parser.add_argument("--count", type=int, default=3)
    parser.add_argument("--skip", type=float, default=0.5)
    parser.add_argument("--seconds", type=float, default=2.0)
    args = parser.parse_args()

    rate, samples = scipy.io.wavfile.read(args.file)
    samples = samples.astype(np.float64)
    if samples.ndim > 1:
        samples = samples[:, 0]
    start = int(args.skip * rate)
    samples = samples[start:start + int(args.seconds * rate)]
    if len(samples) < rate // 4:
        sys.exit("spectrum-peaks: too few samples")
    freqs, power = scipy.signal.welch(samples, rate, window="hann", nperseg=rate // 4)
    bin_hz = freqs[1] - freqs[0]
    peaks, _ = scipy.signal.find_peaks(power, distance=max(1, int(20 / bin_hz)))
    found = []
    for p in peaks:
        if not (args.low <= freqs[p] <= args.high) or p == 0 or p + 1 >= len(power):
            continue
        a, b, c = np.log(power[p - 1:p + 2] + 1e-300)
        shift = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0.0
        found.append((power[p], freqs[p] + shift * bin_hz))
    found.sort(reverse=True)
    for _, hz in found[:args.count]:
        print(f"{hz:.1f}")


if __name__ == "__main__":
    main()
