#!/usr/bin/env python3
# systemsprache-probe seen from outside, on the installed engines: recognition of recordings
# nobody on the team made against the reference decoder's words, one sentence translated into
# its piece and sentence end, a spoken WAV measured with sox, the readiness and model listings,
# and the failures a user meets (unknown voice, pair, locale, unreadable or non-16-bit WAV).
# Usage: ProbeReferenzTest.py PROBE. Needs pocketsphinx (pocketsphinx_continuous),
# pocketsphinx-testdata, apertium-eng-spa, espeak-ng-data and sox. Only properties that hold
# under load are checked: no time is asserted. The recordings are fed at real-time pace, not
# --schnell: the recogniser keeps only its 20 newest 100 ms inputs, and on a busy 2-core machine
# the analysis can fall more than the 1 s of wall time behind that --schnell leaves it, dropping
# audio and so words.

import glob
import json
import os
import subprocess
import sys
import tempfile
import wave

AUFNAHMEN = "/usr/share/pocketsphinx/test/data/librivox"

probe = sys.argv[1]
fehler = []


def pruefe(bedingung, text):
    if not bedingung:
        fehler.append(text)
    return bedingung


def lauf(*argumente):
    return subprocess.run([probe, *argumente], capture_output=True, text=True, timeout=240)


def zeilen(ergebnis):
    return [json.loads(z) for z in ergebnis.stdout.splitlines() if z.strip()]


def erkennung_gegen_referenz(datei):
    name = os.path.basename(datei)
    with wave.open(datei) as w:
        laenge = w.getnframes() / w.getframerate()
    referenz = subprocess.run(
        ["pocketsphinx_continuous", "-infile", datei, "-logfn", "/dev/null"],
        capture_output=True, text=True, timeout=240, check=True).stdout.split()
    # A live recogniser drops its oldest input when the analysis falls behind, as it must; on a
    # machine busy enough for that a take can lose words, so a differing take gets a second one.
    # The analysis itself, fed without drops, is compared on every file by the unit tests.
    for take in (1, 2):
        ergebnis = lauf("erkenne", "en-US", datei)
        if not pruefe(ergebnis.returncode == 0,
                      f"{name}: erkenne rc {ergebnis.returncode}: {ergebnis.stderr}"):
            return
        erkennungen = zeilen(ergebnis)
        unsere = [w["w"] for e in erkennungen if e["final"] for w in e["woerter"]]
        if unsere == referenz:
            break
    pruefe(unsere == referenz, f"{name}: finale Wörter {unsere} statt {referenz}")

    pruefe([e["n"] for e in erkennungen] == list(range(1, len(erkennungen) + 1)),
           f"{name}: n zählt nicht ab 1 durch: {[e['n'] for e in erkennungen]}")
    # Each utterance grows in volatile results before its final one, and nothing follows the
    # last final.
    pruefe(bool(erkennungen) and erkennungen[-1]["final"],
           f"{name}: endet nicht mit einem finalen Ergebnis")
    seit_final = 0
    for e in erkennungen:
        if e["final"]:
            pruefe(seit_final > 0,
                   f"{name}: finales Ergebnis n={e['n']} ohne wachsende davor")
            seit_final = 0
        else:
            seit_final += 1
        pruefe(e["rechenS"] >= 0, f"{name}: rechenS {e['rechenS']} < 0 (n={e['n']})")
        for w in e["woerter"]:
            pruefe(0 <= w["a"] <= w["e"] <= laenge,
                   f"{name}: Wort {w['w']} a={w['a']} e={w['e']} "
                   f"außerhalb 0…{laenge} (n={e['n']})")
            pruefe(isinstance(w.get("eu"), (int, float)) and w["eu"] > 0,
                   f"{name}: Wort {w['w']} ohne eu (n={e['n']})")


def uebersetzung():
    ergebnis = lauf("uebersetze", "en", "es", "This is a test.")
    if not pruefe(ergebnis.returncode == 0,
                  f"uebersetze en es: rc {ergebnis.returncode}: {ergebnis.stderr}"):
        return
    nach_typ = {}
    for z in zeilen(ergebnis):
        nach_typ.setdefault(z["typ"], []).append(z)
    erkennung = nach_typ["erkennung"][0]
    stuecke = nach_typ.get("stueck", [])
    pruefe(len(stuecke) == 1 and stuecke[0]["woerter"] == ["Esto", "es", "una", "prueba", "."]
           and stuecke[0]["letztes"], f"uebersetze: Stücke {stuecke}")
    ende = nach_typ["satzEnde"][0]
    pruefe(ende["ziel"] == "Esto es una prueba .", f"uebersetze: ziel {ende['ziel']!r}")
    eu = [w["eu"] for w in erkennung["woerter"]]
    herkunft = [eu.index(x) + 1 if x in eu else None for x in ende["diagEU"]]
    pruefe(herkunft == [1, 2, 3, 4, 4], f"uebersetze: diagEU aus den Quellwörtern {herkunft}")

    ganz = lauf("uebersetze", "--ganz", "en", "es", "This is a test.")
    pruefe(ganz.returncode == 0
           and zeilen(ganz) == [{"typ": "ganz", "text": "Esto es una prueba ."}],
           f"uebersetze --ganz: rc {ganz.returncode}, {ganz.stdout!r}")


def sprechen(ordner):
    wav = os.path.join(ordner, "a.wav")
    ergebnis = lauf("sprich", "--stimme", "gmw/en-US", "Hello world.", wav)
    if not pruefe(ergebnis.returncode == 0,
                  f"sprich: rc {ergebnis.returncode}: {ergebnis.stderr}"):
        return
    antwort = zeilen(ergebnis)[0]
    pruefe(antwort["kennung"].startswith("Systemstimme "),
           f"sprich: kennung {antwort['kennung']!r}")
    pruefe(antwort["dauerS"] > 0 and antwort["gesamtMs"] >= antwort["ersteMs"] >= 0,
           f"sprich: {antwort}")

    def soxi(schalter):
        return subprocess.run(["soxi", schalter, wav], capture_output=True, text=True,
                              check=True).stdout.strip()

    pruefe(soxi("-r") == "48000" and soxi("-c") == "1",
           f"sprich: {soxi('-r')} Hz, {soxi('-c')} Kanäle")
    pruefe(float(soxi("-D")) > 0.6, f"sprich: nur {soxi('-D')} s")
    stat = subprocess.run(["sox", wav, "-n", "trim", "-0.25", "stat"],
                          capture_output=True, text=True)
    maximum = [z for z in stat.stderr.splitlines() if z.startswith("Maximum amplitude")]
    pruefe(maximum and float(maximum[0].split(":")[1]) == 0,
           f"sprich: die Pause am Ende ist nicht still: {maximum}")

    ersatz = lauf("sprich", "--stimme", "xx/keine", "--locale", "es", "Hola.",
                  os.path.join(ordner, "b.wav"))
    pruefe(ersatz.returncode == 0
           and zeilen(ersatz)[0]["kennung"] == "Systemstimme Spanish (Spain) (es)",
           f"sprich xx/keine --locale es: rc {ersatz.returncode}, "
           f"{ersatz.stdout!r} {ersatz.stderr!r}")


def bestand():
    for argumente, erwartet in [(["en-US", "en", "es"], "bereit"),
                                (["en-GB", "en", "es"], "bereit"),
                                (["de-DE", "de", "en"], "nicht")]:
        ergebnis = lauf("bereit", *argumente)
        stand = zeilen(ergebnis)[0] if ergebnis.returncode == 0 else {}
        pruefe([stand.get(k) for k in ("erkennung", "uebersetzung", "gesamt")] == [erwartet] * 3,
               f"bereit {' '.join(argumente)}: rc {ergebnis.returncode}, {ergebnis.stdout!r}")
    modelle = lauf("modelle")
    pruefe(any(m["locale"] == "en-US" and m["vollstaendig"] for m in zeilen(modelle)),
           f"modelle: {modelle.stdout!r}")
    stimmen = lauf("stimmen", "es")
    pruefe(any(s["kennung"] == "roa/es" for s in zeilen(stimmen)),
           f"stimmen es: {stimmen.stdout!r}")


def fehlerfaelle(ordner):
    kaputt = os.path.join(ordner, "kaputt.wav")
    with open(kaputt, "w") as datei:
        datei.write("kein Ton\n")
    fliesskomma = os.path.join(ordner, "float.wav")
    subprocess.run(["sox", "-n", "-e", "floating-point", "-b", "32", "-r", "16000", "-c", "1",
                    fliesskomma, "synth", "0.5", "sine", "440"], check=True)
    fehlt = os.path.join(ordner, "fehlt.wav")
    beispiel = sorted(glob.glob(os.path.join(AUFNAHMEN, "*.wav")))[0]
    for argumente, text in [
        (["uebersetze", "de", "en", "Das ist ein Test."],
         "Sprachpaket de→en nicht installiert (unsupported)"),
        (["sprich", "--stimme", "xx/keine", "Hola.", os.path.join(ordner, "c.wav")],
         "Stimme xx/keine fehlt (Paket espeak-ng-data)"),
        (["erkenne", "en-US", fehlt], "WAV nicht lesbar: " + fehlt),
        (["erkenne", "en-US", kaputt], "keine WAV-Datei: " + kaputt),
        (["erkenne", "en-US", fliesskomma], "WAV nicht 16 Bit: " + fliesskomma),
        (["erkenne", "--schnell", "xx-XX", beispiel], "Systemerkennung kann xx-XX nicht"),
    ]:
        ergebnis = lauf(*argumente)
        pruefe(ergebnis.returncode == 1 and text in ergebnis.stderr and not ergebnis.stdout,
               f"{' '.join(argumente)}: rc {ergebnis.returncode}, stderr {ergebnis.stderr!r}")


aufnahmen = sorted(glob.glob(os.path.join(AUFNAHMEN, "*.wav")))
pruefe(aufnahmen, f"keine Aufnahmen in {AUFNAHMEN} (Paket pocketsphinx-testdata)")
for aufnahme in aufnahmen:
    erkennung_gegen_referenz(aufnahme)
uebersetzung()
with tempfile.TemporaryDirectory() as ordner:
    sprechen(ordner)
    fehlerfaelle(ordner)
bestand()

for f in fehler:
    print("FEHLER:", f)
sys.exit(1 if fehler else 0)
