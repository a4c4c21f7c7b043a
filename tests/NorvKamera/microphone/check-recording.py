#!/usr/bin/python3
"""Compares a recording from the virtual microphone with the sound that was played into the
test microphone:

    check-recording.py [options] reference.wav recording.wav

The recording starts and ends at arbitrary points of the reference (it was started later and
passed through the pipeline's delay), so it is first aligned to the reference as a whole, and
then every 1 s window is aligned again to its own lag within +-5 ms: a drift of the clocks
between the test microphone and the virtual one must not read as a fault, a gap or a repeated
block must. Silence before the first and after the last audible sample of the recording (the
capture had not started yet, or had ended) is left out.

Prints one line per window (correlation, lag, level), then "minimum correlation X" and
"discontinuities N": the 10 ms windows whose RMS is more than 5 % off the aligned reference's,
or that hold a sample step above twice the reference's largest, both at the recording's overall
gain (printed; PipeWire's channel mixing may change the level as a whole). Exit status 0 when
every threshold holds, 1 when one fails, 2 when the files cannot be compared. --skip-seconds
leaves out the recording's start, while the real microphone is still being started.

--tone HZ is the case of a steady tone, with the sound as it came out of the test microphone,
recorded at the same time, as the reference: both are searched for sample-to-sample jumps above
what the tone itself makes (its largest step at the recording's own amplitude, with 25 % to
spare for the resampling on the way) and for silent gaps (a late writer gives silence). A jump
at the edge of a gap is the gap's. Prints "jumps N", "gaps N" and the largest step for each, and
fails when the recording has more jumps than the reference: then the road added some of its own.

--speech is the case of a spoken text: only windows whose reference level is above
--floor-dbfs (-40) count, for the correlation and for the discontinuities, and the least
correlation defaults to 0.95.
"""

import argparse
import sys

import numpy as np


class InputError(Exception):
    pass


def read_mono(path):
    """The first channel as float64 in [-1, 1] and the sample rate. Read here rather than with
    the wave module, which refuses the WAVE_FORMAT_EXTENSIBLE header sox and pw-record write."""
    try:
        with open(path, "rb") as file:
            data = file.read()
    except OSError as error:
        raise InputError(f"{path}: cannot be read ({error.strerror})")
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise InputError(f"{path}: not a WAV file")
    fmt = None
    samples = None
    at = 12
    while at + 8 <= len(data):
        name = data[at : at + 4]
        size = int.from_bytes(data[at + 4 : at + 8], "little")
        body = data[at + 8 : at + 8 + size]
        if name == b"fmt " and len(body) >= 16:
            tag = int.from_bytes(body[0:2], "little")
            if tag == 0xFFFE and len(body) >= 26:
                tag = int.from_bytes(body[24:26], "little")  # the sub-format GUID's first field
            fmt = (tag, int.from_bytes(body[2:4], "little"), int.from_bytes(body[4:8], "little"),
                   int.from_bytes(body[14:16], "little"))
        elif name == b"data":
            samples = body  # a recording stopped by a signal may declare more than it holds
        at += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise InputError(f"{path}: no fmt or data chunk")
    tag, channels, rate, bits = fmt
    if channels < 1 or rate < 1:
        raise InputError(f"{path}: {channels} channels at {rate} Hz")
    kinds = {(1, 8): "u1", (1, 16): "<i2", (1, 24): "i3", (1, 32): "<i4", (3, 32): "<f4",
             (3, 64): "<f8"}
    kind = kinds.get((tag, bits))
    if kind is None:
        raise InputError(f"{path}: format {tag} with {bits}-bit samples is not supported")
    width = bits // 8
    samples = samples[: len(samples) // (width * channels) * width * channels]
    if kind == "u1":
        x = (np.frombuffer(samples, dtype=np.uint8).astype(np.float64) - 128.0) / 128.0
    elif kind == "i3":
        b = np.frombuffer(samples, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        value = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        x = np.where(value >= 1 << 23, value - (1 << 24), value).astype(np.float64) / (1 << 23)
    elif tag == 1:
        x = np.frombuffer(samples, dtype=kind).astype(np.float64) / float(1 << (bits - 1))
    else:
        x = np.frombuffer(samples, dtype=kind).astype(np.float64)
    if len(x) == 0:
        raise InputError(f"{path}: holds no samples")
    if not np.all(np.isfinite(x)):
        raise InputError(f"{path}: holds samples that are not numbers")
    return x.reshape(-1, channels)[:, 0].copy(), rate


def dbfs(rms):
    return 20.0 * np.log10(max(rms, 1e-12))


def rms_of(x):
    return float(np.sqrt(np.mean(x * x))) if len(x) else 0.0


def audible_span(x, threshold):
    loud = np.flatnonzero(np.abs(x) > threshold)
    if len(loud) == 0:
        return 0, 0
    return int(loud[0]), int(loud[-1]) + 1


def fft_size(n):
    return 1 << max(1, int(n - 1).bit_length())


def global_offset(rec, ref, inside=True):
    """The k for which rec[n] matches ref[n + k] best (k may be negative); with `inside`, a
    recording that fits into the reference is taken to lie wholly inside it."""
    size = fft_size(len(rec) + len(ref))
    spectrum = np.fft.rfft(ref, size) * np.conj(np.fft.rfft(rec, size))
    corr = np.fft.irfft(spectrum, size)
    # corr[k] = sum rec[n] ref[n + k]; indices above len(ref) wrap round to negative k.
    # A recording that fits into the reference lies wholly inside it: a steady tone matches
    # itself at every period, and only there is every window's reference real sound.
    if inside and len(rec) <= len(ref):
        return int(np.argmax(corr[: len(ref) - len(rec) + 1]))
    k = int(np.argmax(corr))
    return k if k < len(ref) else k - size


def window_alignment(r, ref_ext, max_lag):
    """Best normalized correlation of r against ref_ext[lag:lag + len(r)] for lag 0..2*max_lag,
    and that lag."""
    n = len(r)
    size = fft_size(len(ref_ext) + n)
    corr = np.fft.irfft(np.fft.rfft(ref_ext, size) * np.conj(np.fft.rfft(r, size)), size)
    corr = corr[: 2 * max_lag + 1]
    cumulative = np.concatenate(([0.0], np.cumsum(ref_ext * ref_ext)))
    energies = cumulative[n : n + 2 * max_lag + 1] - cumulative[: 2 * max_lag + 1]
    denominator = np.sqrt(np.maximum(energies, 0.0) * float(np.dot(r, r)))
    normalized = np.where(denominator > 0, corr / np.where(denominator > 0, denominator, 1), 0.0)
    best = int(np.argmax(normalized))
    return float(normalized[best]), best


def tone_faults(x, hz, rate):
    """The jumps outside silent gaps, the gaps and the largest step in units of the tone's own
    largest one, over the sound of x (its silent start and end left out)."""
    loud = np.flatnonzero(np.abs(x) > 0.01)
    if len(loud) < rate:
        raise InputError("less than 1 s of sound")
    x = x[loud[0] : loud[-1] + 1]
    amplitude = float(np.percentile(np.abs(x), 99.9))
    tone_step = 2.0 * np.pi * hz / rate * amplitude
    steps = np.abs(np.diff(x))
    # a gap: 8 samples or more below 1 % of the amplitude, where the tone passes 0 in under 1
    quiet = np.abs(x) < 0.01 * amplitude
    edges = np.diff(np.concatenate(([0], quiet.astype(np.int8), [0])))
    starts, ends = np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)
    long = (ends - starts) >= 8
    near_gap = np.zeros(len(x), dtype=bool)
    for a, b in zip(starts[long], ends[long]):
        near_gap[max(a - 3, 0) : b + 3] = True
    jumps = np.flatnonzero((steps > 1.25 * tone_step) & ~near_gap[:-1] & ~near_gap[1:])
    # one jump is a run of steps closer together than a millisecond
    count = int(np.sum(np.diff(jumps) > rate // 1000)) + 1 if len(jumps) else 0
    return count, int(np.sum(long)), float(steps.max() / tone_step), jumps / rate


def check_tone(args):
    try:
        ref, ref_rate = read_mono(args.reference)
        rec, rec_rate = read_mono(args.recording)
        results = {}
        for name, x, rate in (("reference", ref, ref_rate), ("recording", rec, rec_rate)):
            try:
                results[name] = tone_faults(x, args.tone, rate)
            except InputError as error:
                raise InputError(f"{name}: {error}")
    except InputError as error:
        print(f"error: {error}", file=sys.stderr)
        return 2
    for name, (jumps, gaps, largest, at) in results.items():
        print(f"{name}: jumps {jumps}, gaps {gaps}, largest step {largest:.2f} of the tone's")
        if jumps:
            print("  jumps at " + " ".join(f"{t:.3f}" for t in at[:40]) + " s")
    if results["recording"][0] > results["reference"][0]:
        print(f"FAIL: the recording has {results['recording'][0]} jumps, the reference "
              f"{results['reference'][0]}")
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("reference")
    parser.add_argument("recording")
    parser.add_argument("--tone", type=float, default=None,
                        help="a steady tone of this frequency: jumps and gaps against the reference")
    parser.add_argument("--speech", action="store_true",
                        help="count only windows above --floor-dbfs; least correlation 0.95")
    parser.add_argument("--min-correlation", type=float, default=None,
                        help="least correlation of every window (0.99, 0.95 with --speech)")
    parser.add_argument("--max-discontinuities", type=int, default=0)
    parser.add_argument("--floor-dbfs", type=float, default=-40.0,
                        help="with --speech: windows at or below this level do not count")
    parser.add_argument("--max-lag-ms", type=float, default=5.0,
                        help="how far each window may be aligned on its own")
    parser.add_argument("--rms-tolerance", type=float, default=0.05,
                        help="how far a 10 ms window's RMS may be off the reference's")
    parser.add_argument("--follow-lag", action="store_true",
                        help="align each window around the lag of the one before, not the whole "
                             "recording's: the reference was recorded at the same time, and the "
                             "delay between the two moves where either lost a moment")
    parser.add_argument("--skip-seconds", type=float, default=0.0,
                        help="leave out the recording's start (while its source starts up)")
    parser.add_argument("--silence-dbfs", type=float, default=-50.0,
                        help="samples below this level before and after the sound are left out")
    args = parser.parse_args()
    if args.tone is not None:
        return check_tone(args)
    least = args.min_correlation
    if least is None:
        least = 0.95 if args.speech else 0.99

    try:
        ref, ref_rate = read_mono(args.reference)
        rec, rec_rate = read_mono(args.recording)
    except InputError as error:
        print(f"error: {error}", file=sys.stderr)
        return 2
    if ref_rate != rec_rate:
        print(f"error: the reference has {ref_rate} Hz, the recording {rec_rate} Hz",
              file=sys.stderr)
        return 2
    rate = rec_rate

    skip = min(len(rec), max(0, int(round(args.skip_seconds * rate))))
    begin, end = audible_span(rec[skip:], 10.0 ** (args.silence_dbfs / 20.0))
    begin, end = begin + skip, end + skip
    window = rate
    if end - begin < window:
        print(f"error: the recording holds less than 1 s of sound "
              f"({(end - begin) / rate:.2f} s)", file=sys.stderr)
        return 2
    rec = rec[begin:end]
    print(f"sound from {begin / rate:.3f} s to {end / rate:.3f} s of the recording")

    # A reference recorded at the same time starts and ends apart from the recording.
    offset = global_offset(rec, ref, inside=not args.follow_lag)
    print(f"aligned at {offset / rate:+.4f} s of the reference")

    max_lag = max(0, int(round(args.max_lag_ms * rate / 1000.0)))
    # The reference padded with silence, so that every window has a reference of its full
    # length at every lag, even where the recording runs past the reference's end.
    pad = len(rec) + abs(offset) + max_lag + window
    padded = np.concatenate((np.zeros(pad), ref, np.zeros(pad)))
    largest_step = float(np.max(np.abs(np.diff(ref)))) if len(ref) > 1 else 0.0

    short = rate // 100
    floor = 10.0 ** (args.floor_dbfs / 20.0)
    # The level as a whole may differ: PipeWire mixes a mono file into a stereo test microphone
    # with a gain of its own. Each 10 ms window is held against the reference at that overall
    # gain, the median of the windows' ratios, which a few broken windows do not move.
    ratios = []
    for s in range(0, (len(rec) // short) * short, short):
        want = rms_of(padded[pad + offset + s : pad + offset + s + short])
        if want > floor:
            ratios.append(rms_of(rec[s : s + short]) / want)
    gain = float(np.median(ratios)) if ratios else 1.0
    print(f"gain {dbfs(gain):+.2f} dB")
    step_limit = 2.0 * gain * largest_step
    failed = []
    minimum = None
    discontinuities = 0
    windows = len(rec) // window
    follow = 0
    for w in range(windows):
        r = rec[w * window : (w + 1) * window]
        base = pad + offset + w * window + follow
        ref_ext = padded[base - max_lag : base + window + max_lag]
        correlation, lag_index = window_alignment(r, ref_ext, max_lag)
        lag = lag_index - max_lag
        aligned = padded[base + lag : base + lag + window]
        # the level at the overall alignment: a window of silence has no lag of its own
        level = rms_of(padded[base : base + window])
        counts = not args.speech or level > floor
        note = "" if counts else " (below the floor, not counted)"
        print(f"window {w:3d} {w:4d}-{w + 1:d} s: correlation {correlation:.5f}, "
              f"lag {(follow + lag) * 1000.0 / rate:+.2f} ms, reference {dbfs(level):6.1f} dBFS{note}")
        if not counts:
            continue
        if args.follow_lag:
            follow += lag
        minimum = correlation if minimum is None else min(minimum, correlation)
        if correlation < least:
            failed.append(f"window {w}: correlation {correlation:.5f} below {least}")
        for s in range(0, window - short + 1, short):
            got = r[s : s + short]
            want = aligned[s : s + short]
            want_rms = rms_of(want)
            if args.speech and want_rms <= floor:
                continue
            off = abs(rms_of(got) - gain * want_rms) > args.rms_tolerance * gain * want_rms
            # the step into this window counts too, except at the very start of the sound
            first = w * window + s
            steps = rec[max(first - 1, 0) : first + short]
            jump = len(steps) > 1 and float(np.max(np.abs(np.diff(steps)))) > step_limit
            if off or jump:
                discontinuities += 1
                why = "RMS" if off else "step"
                print(f"  discontinuity at {(begin + first) / rate:.3f} s of the recording "
                      f"({why})")
    left = len(rec) - windows * window
    if left:
        print(f"last {left / rate:.3f} s not checked (shorter than a window)")

    if minimum is None:
        print("error: no window is above the floor", file=sys.stderr)
        return 2
    print(f"minimum correlation {minimum:.5f}")
    print(f"discontinuities {discontinuities}")
    if discontinuities > args.max_discontinuities:
        failed.append(f"{discontinuities} discontinuities, at most {args.max_discontinuities}")
    for reason in failed:
        print(f"FAIL: {reason}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
