#!/usr/bin/python3
"""Listening in through PipeWire, from outside: inside a private session (tests/session/run) the
relay stand-in, the host probe and `teilen-probe hoeren --wiedergabe`. While the listener hears,
the daemon lists its node "tessora.teilen.mithoeren", and a recording of the default output's
monitor holds sentence 0's 1 kHz voice at its level; after the host ends, the listener exits 0
and the node is gone.

    wiedergabe.py --werkzeuge BUILD/tools --saetze tests/fixtures/sharing/saetze.json

Every wait is a generous bound for a broken run, never a measurement."""

import argparse
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import time

FRIST = 60


def zeile(prozess, muster):
    """The first match of `muster` in the process's further output lines."""
    ende = time.monotonic() + FRIST
    while time.monotonic() < ende:
        text = prozess.stdout.readline()
        if not text:
            break
        m = re.match(muster, text)
        if m:
            return m
    raise RuntimeError(f"no line {muster!r}")


def knoten(name):
    dump = json.loads(subprocess.run(["pw-dump"], capture_output=True, text=True).stdout)
    return sum(1 for o in dump if o.get("info", {}).get("props", {}).get("node.name") == name)


def ausgang():
    dump = json.loads(subprocess.run(["pw-dump"], capture_output=True, text=True).stdout)
    for o in dump:
        props = o.get("info", {}).get("props", {})
        if props.get("media.class") == "Audio/Sink":
            return props["node.name"]
    raise RuntimeError("no output in the session")


def bis(bedingung):
    ende = time.monotonic() + FRIST
    while time.monotonic() < ende:
        if bedingung():
            return True
        time.sleep(0.2)
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--werkzeuge", required=True)
    parser.add_argument("--saetze", required=True)
    args = parser.parse_args()
    if not os.environ.get("XDG_RUNTIME_DIR"):
        print("wiedergabe: run me inside tests/session/run", file=sys.stderr)
        return 2
    ordner = tempfile.mkdtemp(prefix="tessora-teilen-wiedergabe-")
    probe = os.path.join(args.werkzeuge, "teilen-probe")
    prozesse = []
    fehler = []

    def pruefe(gilt, was):
        print(("ok: " if gilt else "FEHLER: ") + was)
        if not gilt:
            fehler.append(was)

    try:
        relais = subprocess.Popen([os.path.join(args.werkzeuge, "teilen-relay"), "--port", "0"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        prozesse.append(relais)
        basis = zeile(relais, r"^teilen-relay: (\S+)").group(1)
        anbieter = subprocess.Popen(
            [probe, "anbieter", "--basis", basis, "--name", "Anna", "--paar", "de", "en",
             "--saetze", args.saetze],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=open(os.path.join(ordner, "anbieter.err"), "w"), text=True, bufsize=1)
        prozesse.append(anbieter)
        m = zeile(anbieter, r"^code (\d{3}) (\d{3})")
        hoerer = subprocess.Popen(
            [probe, "hoeren", "--basis", basis, "--code", m.group(1) + m.group(2), "--wiedergabe"],
            stdout=open(os.path.join(ordner, "hoeren.out"), "w"),
            stderr=open(os.path.join(ordner, "hoeren.err"), "w"))
        prozesse.append(hoerer)
        zeile(anbieter, r"^mithoerer 1$")
        pruefe(bis(lambda: knoten("tessora.teilen.mithoeren") == 1),
               "the daemon lists tessora.teilen.mithoeren while listening")

        aufnahme = os.path.join(ordner, "aufnahme.wav")
        recorder = subprocess.Popen(["pw-record", "--target", ausgang(), "-P",
                                     "stream.capture.sink=true", "--rate", "48000",
                                     "--channels", "2", aufnahme])
        prozesse.append(recorder)
        time.sleep(1)  # the recorder's start, not a deadline
        anbieter.stdin.write("satz 0\n")
        anbieter.stdin.flush()
        # sentence 0 is 3 s of voice; the playback's front cut and delay come before it
        time.sleep(6)
        recorder.terminate()
        recorder.wait(timeout=FRIST)
        # the loudest 1.5 s piece of the recording, in steps of 0.25 s
        laengen = subprocess.run(["soxi", "-D", aufnahme], capture_output=True, text=True).stdout
        dauer = float(laengen or 0)
        bestes = None
        start = 0.0
        while start + 1.5 <= dauer:
            # the left channel alone: a mix down to mono would add the right one's level
            stat = subprocess.run(["sox", aufnahme, "-n", "remix", "1", "trim", f"{start:.2f}",
                                   "1.5", "stat"], capture_output=True, text=True).stderr
            rms = float(re.search(r"RMS\s+amplitude:\s+(\S+)", stat).group(1))
            hz = float(re.search(r"Rough\s+frequency:\s+(\S+)", stat).group(1))
            if bestes is None or rms > bestes[0]:
                bestes = (rms, hz, start)
            start += 0.25
        pruefe(bestes is not None, f"a recording of {dauer:.1f} s")
        if bestes:
            rms, hz, start = bestes
            print(f"loudest piece at {start:.2f} s: RMS {rms:.4f}, rough frequency {hz:.0f} Hz")
            pruefe(abs(hz - 1000) <= 20, "the voice is the 1 kHz tone")
            pruefe(rms > 0 and abs(20 * math.log10(rms / 0.354)) <= 3,
                   "its level is within 3 dB of 0.354")

        anbieter.stdin.write("beende\n")
        anbieter.stdin.flush()
        pruefe(hoerer.wait(timeout=FRIST) == 0, "the listener exits 0 when the host ends")
        pruefe(bis(lambda: knoten("tessora.teilen.mithoeren") == 0),
               "no tessora.teilen.mithoeren node after listening")
    except Exception as error:  # a broken run: what went wrong, then the files
        fehler.append(str(error))
        print(f"FEHLER: {error}")
    finally:
        for p in prozesse:
            if p.poll() is None:
                p.kill()
                p.wait()
    if fehler:
        print(f"wiedergabe: the run's files stay in {ordner}", file=sys.stderr)
        return 1
    subprocess.run(["rm", "-rf", ordner])
    return 0


if __name__ == "__main__":
    sys.exit(main())
