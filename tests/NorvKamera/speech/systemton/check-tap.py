#!/usr/bin/python3
"""Measures what the system-audio tap delivered and what the user heard, for the session tests.

  check-tap.py korrelation REFERENCE.wav RING.f32 RATE
      The ring (raw 32-bit floats at RATE, its silent start and end left out) against the
      reference's mono mix resampled to RATE: the peak normalised cross-correlation over all
      offsets (of each half second of the ring, their median), and the 1 kHz level relative to
      the 440 Hz level in the ring.
  check-tap.py pegel FILE START END [RATE]
      The 440 Hz and the 1 kHz level in dBFS between START and END seconds of FILE (a WAV file,
      or raw 32-bit floats at RATE).

Prints one "name value" line per figure ("korrelation 0.98", "abstand_db -72.1",
"pegel440_dbfs -6.0", "pegel1000_dbfs -12.0"); exit 2 on a usage error or an unreadable file.
The levels are single-bin DFTs (Goertzel's quantity) over a Hann window, scaled so that a
full-scale sine reads 0 dBFS.
"""

import struct
import sys

import numpy as np

# Below this a sample counts as silence when the ring's start and end are trimmed.
STILLE = 1e-4
# The lowest level printed, for a stretch without the tone at all.
BODEN_DB = -200.0


def fehler(text):
    print("check-tap: " + text, file=sys.stderr)
    sys.exit(2)


def lies_wav(pfad):
    """Samples (frames x channels, float) and rate of a PCM or float WAV file."""
    try:
        with open(pfad, "rb") as datei:
            daten = datei.read()
    except OSError as e:
        fehler(str(e))
    if len(daten) < 12 or daten[0:4] != b"RIFF" or daten[8:12] != b"WAVE":
        fehler(pfad + ": keine WAV-Datei")
    stelle = 12
    art = kanaele = rate = bits = None
    roh = None
    while stelle + 8 <= len(daten):
        name = daten[stelle:stelle + 4]
        groesse = struct.unpack_from("<I", daten, stelle + 4)[0]
        inhalt = stelle + 8
        if name == b"fmt ":
            art, kanaele, rate = struct.unpack_from("<HHI", daten, inhalt)
            bits = struct.unpack_from("<H", daten, inhalt + 14)[0]
            if art == 0xFFFE and groesse >= 26:
                # WAVE_FORMAT_EXTENSIBLE: the sub-format's first two bytes are the format code
                art = struct.unpack_from("<H", daten, inhalt + 24)[0]
        elif name == b"data":
            # a recorder that was killed leaves the size unset: take the rest of the file
            ende = len(daten) if groesse in (0, 0xFFFFFFFF) else min(len(daten), inhalt + groesse)
            roh = daten[inhalt:ende]
            break
        stelle = inhalt + groesse + (groesse & 1)
    if art is None or roh is None or not kanaele:
        fehler(pfad + ": kein fmt- oder data-Block")
    breite = bits // 8
    roh = roh[:len(roh) - len(roh) % (breite * kanaele)]
    if art == 3 and bits == 32:
        proben = np.frombuffer(roh, dtype="<f4").astype(np.float64)
    elif art == 3 and bits == 64:
        proben = np.frombuffer(roh, dtype="<f8")
    elif art == 1 and bits == 16:
        proben = np.frombuffer(roh, dtype="<i2") / 32768.0
    elif art == 1 and bits == 32:
        proben = np.frombuffer(roh, dtype="<i4") / 2147483648.0
    elif art == 1 and bits == 24:
        b = np.frombuffer(roh, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        werte = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        werte = np.where(werte >= 1 << 23, werte - (1 << 24), werte)
        proben = werte / 8388608.0
    else:
        fehler("%s: Format %d mit %d Bit wird nicht gelesen" % (pfad, art, bits))
    return proben.reshape(-1, kanaele), rate


def lies_f32(pfad):
    try:
        return np.fromfile(pfad, dtype="<f4").astype(np.float64)
    except OSError as e:
        fehler(str(e))


def neu_abgetastet(x, von, nach):
    """Band-limited resampling of the whole signal through its spectrum."""
    if von == nach or len(x) == 0:
        return x
    laenge = int(round(len(x) * nach / von))
    spektrum = np.fft.rfft(x)
    bins = laenge // 2 + 1
    if bins <= len(spektrum):
        spektrum = spektrum[:bins]
    else:
        spektrum = np.concatenate([spektrum, np.zeros(bins - len(spektrum), complex)])
    return np.fft.irfft(spektrum, laenge) * (laenge / len(x))


def ohne_stille(x):
    laut = np.nonzero(np.abs(x) > STILLE)[0]
    if len(laut) == 0:
        return x[:0]
    return x[laut[0]:laut[-1] + 1]


def pegel_db(x, rate, frequenz):
    """The level of the sine at `frequenz` in dBFS (a full-scale sine reads 0): the median over
    0.1 s pieces, so that a dropout or a phase jump of a recording on a loaded machine, which
    would cancel part of one long coherent sum, moves it only where it lasts most of the time."""
    if len(x) == 0:
        return BODEN_DB
    laenge = min(len(x), max(1, rate // 10))
    fenster = np.hanning(laenge)
    welle = np.exp(-2j * np.pi * frequenz * np.arange(laenge) / rate)
    amplituden = [2.0 * np.abs(np.dot(x[a:a + laenge] * fenster, welle)) / np.sum(fenster)
                  for a in range(0, len(x) - laenge + 1, laenge)]
    amplitude = float(np.median(amplituden))
    return max(BODEN_DB, 20.0 * np.log10(amplitude)) if amplitude > 0 else BODEN_DB


def spitzen_korrelationen(stuecke, y):
    """For each piece x: max over offsets of <x, y[k:k+n]> / (|x| |y[k:k+n]|)."""
    m = len(y)
    n = max((len(x) for x in stuecke), default=0)
    if n == 0 or n > m:
        return [0.0 for _ in stuecke]
    groesse = 1 << int(np.ceil(np.log2(n + m)))
    spektrum = np.fft.rfft(y, groesse)
    quadrate = np.concatenate([[0.0], np.cumsum(y * y)])
    werte = []
    for x in stuecke:
        k = len(x)
        if k == 0 or not np.any(x):
            werte.append(0.0)
            continue
        produkt = np.fft.irfft(spektrum * np.conj(np.fft.rfft(x, groesse)), groesse)
        energie = quadrate[k:] - quadrate[:m - k + 1]
        nenner = np.sqrt(np.maximum(energie, 1e-30)) * np.sqrt(np.dot(x, x))
        werte.append(float(np.max(produkt[:m - k + 1] / nenner)))
    return werte


def korrelation(argumente):
    if len(argumente) != 3:
        fehler("Aufruf: korrelation REFERENZ.wav RING.f32 RATE")
    referenz, wav_rate = lies_wav(argumente[0])
    rate = int(argumente[2])
    mono = neu_abgetastet(referenz.mean(axis=1), wav_rate, rate)
    ring = ohne_stille(lies_f32(argumente[1]))
    # Each half second of the ring against the reference at its own best offset: a dropout on a
    # loaded machine shifts everything after it, so one figure for the whole ring would measure
    # the dropout, not the tap. The median of the pieces is printed.
    laenge = rate // 2
    stuecke = [ring[i:i + laenge] for i in range(0, len(ring) - laenge + 1, laenge)] or [ring]
    print("korrelation %.4f" % float(np.median(spitzen_korrelationen(stuecke, mono))))
    print("abstand_db %.1f" % (pegel_db(ring, rate, 1000.0) - pegel_db(ring, rate, 440.0)))


def pegel(argumente):
    if len(argumente) not in (3, 4):
        fehler("Aufruf: pegel DATEI START ENDE [RATE]")
    if argumente[0].endswith(".wav"):
        proben, rate = lies_wav(argumente[0])
        x = proben.mean(axis=1)
    else:
        if len(argumente) != 4:
            fehler("eine Rohdatei braucht ihre RATE")
        rate = int(argumente[3])
        x = lies_f32(argumente[0])
    start = max(0, int(float(argumente[1]) * rate))
    ende = max(start, int(float(argumente[2]) * rate))
    if ende > len(x):
        fehler("%s hat nur %.2f s" % (argumente[0], len(x) / rate))
    stueck = x[start:ende]
    print("pegel440_dbfs %.1f" % pegel_db(stueck, rate, 440.0))
    print("pegel1000_dbfs %.1f" % pegel_db(stueck, rate, 1000.0))


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("korrelation", "pegel"):
        fehler("Aufruf: check-tap.py korrelation|pegel …")
    if sys.argv[1] == "korrelation":
        korrelation(sys.argv[2:])
    else:
        pegel(sys.argv[2:])


if __name__ == "__main__":
    main()
