#!/usr/bin/python3
"""Sharing from end to end on loopback: the relay, one host probe and listener probes, each its
own process. Two listeners hear sentence 0, one re-enters after a drop, a wrong code costs the
room, an unauthenticated 0x03 costs only its sender, the relay's recording holds no plaintext
and no output holds a secret, and the host's end ends both listeners.

Waits for what the processes print, never for a fixed time; the deadline only bounds a broken
run. Prints every sox and jq result. Stops only the processes it started.

    e2e.py --werkzeuge BUILD/tools --saetze tests/fixtures/sharing/saetze.json
"""

import argparse
import base64
import json
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

FRIST = 60.0  # seconds; a bound for a broken run, not a measurement


class Prozess:
    """A child whose stdout and stderr lines are collected as they come."""

    def __init__(self, name, argv, stdin=False):
        self.name = name
        self.argv = argv
        self.zeilen = {"out": [], "err": []}
        self.zeiten = {"out": [], "err": []}
        self.bedingung = threading.Condition()
        self.p = subprocess.Popen(
            argv,
            stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            encoding="utf-8",
            errors="replace",
        )
        for art, strom in (("out", self.p.stdout), ("err", self.p.stderr)):
            threading.Thread(target=self._lies, args=(art, strom), daemon=True).start()

    def _lies(self, art, strom):
        for zeile in strom:
            with self.bedingung:
                self.zeilen[art].append(zeile.rstrip("\n"))
                self.zeiten[art].append(time.monotonic())
                self.bedingung.notify_all()
        with self.bedingung:
            self.bedingung.notify_all()

    def alle(self, art="out"):
        with self.bedingung:
            return list(self.zeilen[art])

    def warte(self, muster, art="out", ab=0, frist=FRIST):
        """The first match of `muster` in the lines from index `ab` on, and its index."""
        regex = re.compile(muster)
        ende = time.monotonic() + frist
        with self.bedingung:
            while True:
                for i in range(ab, len(self.zeilen[art])):
                    m = regex.search(self.zeilen[art][i])
                    if m:
                        return m, i
                rest = ende - time.monotonic()
                if rest <= 0:
                    raise Fehler(f"{self.name}: kein {muster!r} auf std{art}\n" + self.bericht())
                self.bedingung.wait(min(rest, 0.5))

    def sende(self, text):
        self.p.stdin.write(text + "\n")
        self.p.stdin.flush()

    def ende(self, frist=FRIST):
        try:
            return self.p.wait(timeout=frist)
        except subprocess.TimeoutExpired:
            raise Fehler(f"{self.name} endet nicht\n" + self.bericht())

    def stoppe(self):
        if self.p.poll() is None:
            self.p.terminate()
            try:
                self.p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()

    def bericht(self):
        with self.bedingung:
            out = "\n".join(self.zeilen["out"][-30:])
            err = "\n".join(self.zeilen["err"][-30:])
        return f"--- {self.name} stdout\n{out}\n--- {self.name} stderr\n{err}"


class Fehler(Exception):
    pass


def pruefe(bedingung, text):
    if not bedingung:
        raise Fehler(text)
    print(f"ok: {text}")


def laufe(argv):
    e = subprocess.run(argv, capture_output=True, text=True)
    print(f"$ {' '.join(argv)}\n{e.stdout}{e.stderr}".rstrip())
    if e.returncode != 0:
        raise Fehler(f"{argv[0]} endet mit {e.returncode}")
    return e.stdout + e.stderr


def stat_wert(bericht, feld):
    m = re.search(re.escape(feld) + r"\s*(-?[0-9.]+(?:e-?\d+)?)", bericht)
    if not m:
        raise Fehler(f"kein {feld} in {bericht!r}")
    return float(m.group(1))


def jq(filter_, datei):
    e = subprocess.run(["jq", "-c", filter_, datei], capture_output=True, text=True)
    print(f"$ jq -c '{filter_}' {os.path.basename(datei)}\n{e.stdout}{e.stderr}".rstrip())
    if e.returncode != 0:
        raise Fehler(f"jq endet mit {e.returncode}")
    return [json.loads(z) for z in e.stdout.splitlines() if z.strip()]


def staende(prozess):
    return [json.loads(z) for z in prozess.alle() if z.startswith("{")]


def phasen(prozess):
    folge = []
    for s in staende(prozess):
        if not folge or folge[-1] != s["phase"]:
            folge.append(s["phase"])
    return folge


def main():
    args = argparse.ArgumentParser()
    args.add_argument("--werkzeuge", required=True)
    args.add_argument("--saetze", required=True)
    args = args.parse_args()
    probe = os.path.join(args.werkzeuge, "teilen-probe")
    relais_bin = os.path.join(args.werkzeuge, "teilen-relay")
    ordner = tempfile.mkdtemp(prefix="tessora-teilen-e2e-")
    gestartet = []
    ordner_behalten = []

    def starte(name, argv, stdin=False):
        p = Prozess(name, argv, stdin)
        gestartet.append(p)
        return p

    def pfad(n):
        return os.path.join(ordner, n)

    try:
        token = secrets.token_hex(16)
        relais = starte("relay", [relais_bin, "--port", "0", "--token", token,
                                  "--mitschnitt", pfad("mitschnitt.jsonl")])
        basis = relais.warte(r"^teilen-relay: (\S+)")[0].group(1)

        anbieter = starte("anbieter", [probe, "anbieter", "--basis", basis, "--name", "Anna",
                                       "--paar", "de", "en", "--saetze", args.saetze,
                                       "--gesendet", pfad("gesendet.wav"),
                                       "--pakete", pfad("pakete.txt")], stdin=True)
        anbieter.warte(r"^phase teilt")
        m, code_zeile = anbieter.warte(r"^code (\d{3}) (\d{3})")
        raum, geheim = m.group(1), m.group(2)
        codes = [raum + geheim]

        # ---- 1. two listeners ----
        def hoerer(name, code, mit_dateien=True):
            argv = [probe, "hoeren", "--basis", basis, "--code", code]
            if mit_dateien:
                argv += ["--stimme", pfad(name + ".wav"), "--zeilen", pfad(name + ".jsonl"),
                         "--geheimnisse", pfad(name + ".geheim")]
            return starte(name, argv)

        eins = hoerer("h1", raum + geheim)
        anbieter.warte(r"^mithoerer 1$")
        zwei = hoerer("h2", raum + geheim)
        _, mithoerer2 = anbieter.warte(r"^mithoerer 2$")
        for h in (eins, zwei):
            h.warte(r'"phase":"hoert"')
        anbieter.warte(r"Teilen: Mithörer 1 verbunden \(1 von 10\)", art="err")
        anbieter.warte(r"Teilen: Mithörer 2 verbunden \(2 von 10\)", art="err")
        print("ok: two listeners confirmed")

        anbieter.sende("satz 0")
        final0 = r'\{"satz":1048576,"text":"Guten Morgen zusammen","endgueltig":true\}\]'
        anbieter.warte(r"^satz 0 gespielt$")
        for h in (eins, zwei):
            h.warte(final0)

        # ---- 2. re-entry ----
        vorher = len(eins.alle("err"))
        vorher_out = len(eins.alle())
        urllib.request.urlopen(basis + "/_test/trennen?nr=1", timeout=FRIST).read()
        eins.warte(r"Mithören: wieder verbunden", art="err", ab=vorher)
        _, weg = eins.warte(r'"phase":"neuVerbinden"', ab=vorher_out)
        eins.warte(r'"phase":"hoert"', ab=weg + 1)
        anbieter.warte(r"^mithoerer 2$", ab=mithoerer2 + 1)
        pruefe(phasen(eins)[-3:] == ["hoert", "neuVerbinden", "hoert"],
               f"listener 1 went hoert, neuVerbinden, hoert ({phasen(eins)})")
        anbieter.sende("satz 1")
        anbieter.warte(r"^satz 1 gespielt$")
        for h in (eins, zwei):
            h.warte(r'"text":"Danke","endgueltig":true')
        with open(pfad("h1.geheim")) as f:
            pruefe(len(f.read().splitlines()) == 1, "listener 1 got its re-entry token once")

        # ---- 3. a wrong code costs the room, one guess per code ----
        falsch = hoerer("falsch", raum + f"{(int(geheim) + 1) % 1000:03d}", mit_dateien=False)
        pruefe(falsch.ende() == 3, "the wrong code exits 3")
        falsch.warte(r"^Mithören beendet: code$")
        anbieter.warte(r"Teilen: Fehlversuch mit falschem Code, Raum verworfen, neuer Code", art="err")
        relais.warte(r'"ereignis":"steuer".*"typ":"verwerfen"|"typ":"verwerfen".*"ereignis":"steuer"')
        m, code_zeile = anbieter.warte(r"^code (\d{3}) (\d{3})", ab=code_zeile + 1)
        neuer_raum, neues_geheim = m.group(1), m.group(2)
        codes.append(neuer_raum + neues_geheim)
        pruefe(neuer_raum != raum, f"a new room {neuer_raum} replaces {raum}")
        alt = hoerer("alt", raum + geheim, mit_dateien=False)
        pruefe(alt.ende() == 3, "the old code exits 3")
        alt.warte(r"^Mithören beendet: code$")
        for h in (eins, zwei):
            pruefe(not any(s["phase"] == "beendet" for s in staende(h)),
                   f"{h.name} keeps listening")

        # ---- 4. an unauthenticated 0x03 costs only its sender ----
        relais_ab = len(relais.alle())
        roh = starte("roh", [probe, "roh", "--basis", basis, "--raum", neuer_raum, "--hex", "03"])
        m, _ = relais.warte(r'"ereignis":"hoerer".*"nr":(\d+)|"nr":(\d+).*"ereignis":"hoerer"',
                            ab=relais_ab)
        roh_nr = m.group(1) or m.group(2)
        relais.warte(r'"typ":"entfernen"', ab=relais_ab)
        relais.warte(r'"ereignis":"hoerer-weg".*"nr":' + roh_nr + r'\b|"nr":' + roh_nr +
                     r'\b.*"ereignis":"hoerer-weg"', ab=relais_ab)
        anbieter.warte(r"erster Rahmen ungültig", art="err")
        roh.ende()
        pruefe(not any('"verwerfen"' in z for z in relais.alle()[relais_ab:]),
               "the relay discarded no room for it")
        pruefe(not any(z.startswith("code ") for z in anbieter.alle()[code_zeile + 1:]),
               "the host printed no new code for it")

        # ---- 6. end ----
        anbieter.sende("beende")
        for h in (eins, zwei):
            pruefe(h.ende() == 0, f"{h.name} exits 0")
            h.warte(r"^Mithören beendet: anbieter$")
        anbieter.p.stdin.close()
        anbieter.ende()

        # ---- the listeners' sound ----
        laufe(["sox", pfad("gesendet.wav"), pfad("g0.wav"), "trim", "0", "144000s"])
        for h in ("h1", "h2"):
            wav = pfad(h + ".wav")
            vorne = laufe(["sox", wav, "-n", "trim", "0", "96000s", "stat"])
            pruefe(stat_wert(vorne, "Maximum amplitude:") == 0,
                   f"{h}: the first 96000 samples are silent")
            laufe(["sox", wav, pfad(h + "0.wav"), "trim", "96000s", "144000s"])
            diff = laufe(["sox", "-m", "-v", "1", pfad("g0.wav"), "-v", "-1", pfad(h + "0.wav"),
                          "-n", "stat"])
            rms = stat_wert(diff, "RMS     amplitude:")
            pruefe(rms <= 0.354 / 10 ** (6 / 20), f"{h}: difference RMS {rms} is 6 dB below 0.354")
            n = int([z for z in laufe(["soxi", "-s", wav]).split() if z.isdigit()][-1])
            pruefe(n == 408000, f"{h}: {n} samples")
            jsonl = pfad(h + ".jsonl")
            gruss = jq('select(.name=="Anna" and .quelle=="de" and .ziel=="en") | .phase', jsonl)
            pruefe(len(gruss) > 0, f"{h}: name Anna, de → en")
            neueste = jq(".zeilen[-1] // empty", jsonl)
            pruefe({"satz": 1048576, "text": "Guten Morgen zusammen", "endgueltig": True}
                   in neueste, f"{h}: the final line of sentence 0")
            pruefe(any(z.get("text") == "Danke" for z in neueste), f"{h}: the line Danke")

        # ---- 5. the relay sees no plaintext ----
        mitschnitt = [json.loads(z) for z in open(pfad("mitschnitt.jsonl")) if z.strip()]
        pruefe(len(mitschnitt) > 0, f"the relay recorded {len(mitschnitt)} frames")
        nach_pake2 = {}
        for r in mitschnitt:
            nr, art = r["nr"], r["hex"][:2]
            if r["richtung"] == "zum-anbieter" and art == "01":
                nach_pake2[nr] = False  # a new exchange on this number
            elif nach_pake2.get(nr):
                if art != "03":
                    raise Fehler(f"frame {r} after pake2 is not encrypted")
            if r["richtung"] == "zum-hoerer" and art == "02":
                nach_pake2[nr] = True
        print("ok: every frame after pake2 begins with 0x03")
        verboten = ["Anna".encode().hex(), "Guten Morgen".encode().hex(), "Danke".encode().hex()]
        verboten += [c.encode().hex() for c in codes]
        pakete = [z.strip().lower() for z in open(pfad("pakete.txt")) if z.strip()]
        pruefe(len(pakete) > 0, f"the host wrote {len(pakete)} packets")
        for r in mitschnitt:
            h = r["hex"].lower()
            for v in verboten:
                if v in h:
                    raise Fehler(f"the relay saw {bytes.fromhex(v)!r} in {r['richtung']} {r['nr']}")
            for p in pakete:
                if p in h:
                    raise Fehler(f"the relay saw an Opus packet in the clear ({r['richtung']})")
        print("ok: no name, text, code or packet in the relay's recording")

        geheimnisse = [token]
        for h in ("h1", "h2"):
            for zeile in open(pfad(h + ".geheim")):
                for feld in zeile.split():
                    roh_bytes = bytes.fromhex(feld)
                    geheimnisse += [feld, feld.upper()]
                    for kodiert in (base64.b64encode(roh_bytes), base64.urlsafe_b64encode(roh_bytes)):
                        text = kodiert.decode()
                        geheimnisse += [text, text.rstrip("=")]
        for p in gestartet:
            for art in ("out", "err"):
                for zeile in p.alle(art):
                    for g in geheimnisse:
                        if g in zeile:
                            raise Fehler(f"{p.name} std{art} shows a secret: {zeile[:60]}…")
        print("ok: no output holds the token, a re-entry token or a secret")

        relais.stoppe()
        pruefe(all(p.p.poll() is not None for p in gestartet), "no process is left")
        print("e2e: alles bestanden")
        return 0
    except Fehler as fehler:
        print(f"e2e: {fehler}", file=sys.stderr)
        for p in gestartet:
            print(p.bericht(), file=sys.stderr)
        # Everything each process printed stays in the folder for a look.
        for p in gestartet:
            for art in ("out", "err"):
                with open(os.path.join(ordner, f"{p.name}.std{art}"), "w") as f, p.bedingung:
                    for wann, zeile in zip(p.zeiten[art], p.zeilen[art]):
                        f.write(f"{wann:.3f} {zeile}\n")
        print(f"e2e: the run's files stay in {ordner}", file=sys.stderr)
        ordner_behalten.append(True)
        return 1
    finally:
        for p in gestartet:
            p.stoppe()
        if not ordner_behalten:
            shutil.rmtree(ordner, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
