#!/usr/bin/env python3
"""Makes the built-in known-names lexicon and the frequent-word lists from Debian's data.

    tools/begriffe/mache-ressourcen.py [--ziel resources]

writes resources/BekannteNamen.json and resources/HaeufigeWoerter-{de,en,ro}.txt. Run by hand
when the data should change; the outputs are committed and nothing is fetched at build time.
Needs the Debian packages iso-codes, wamerican-small, wngerman and hunspell-ro.

Names: the countries of ISO 3166-1 (their common name in English, the others as English
aliases) and the living languages of ISO 639-3 that have a German or Romanian name, in English,
German and Romanian from iso-codes' gettext catalogues. Ranks: countries 200, languages 100, so
a country wins a key it shares with a language.

Words: the shortest plain words of each dictionary (fewest letters first, ties in a fixed
pseudo-random order), without abbreviations, English proper names and possessives, and without
any word that is a one-word name of the lexicon, so that the lists never hide a known name.
"""

import argparse
import datetime
import gettext
import hashlib
import json
import os
import sys
import unicodedata

ISO = "/usr/share/iso-codes/json"
LOCALE = "/usr/share/locale"
SPRACHEN = ["en", "de", "ro"]
WOERTER = {
    "en": ("/usr/share/dict/american-english-small", False),
    "de": ("/usr/share/dict/ngerman", False),
    # hunspell: a count on the first line, affix flags after "/"
    "ro": ("/usr/share/hunspell/ro_RO.dic", True),
}
WORTZAHL = 4000


def katalog(domain, sprache):
    try:
        return gettext.translation(domain, LOCALE, [sprache])
    except OSError:
        sys.exit(f"no {domain} catalogue for {sprache}: is iso-codes installed?")


def uebersetzt(kat, text):
    """The catalogue's translation, or "" where it has none (the lexicon then uses English)."""
    ergebnis = kat.gettext(text)
    return "" if ergebnis == text else ergebnis


def laender():
    daten = json.load(open(os.path.join(ISO, "iso_3166-1.json"), encoding="utf-8"))["3166-1"]
    kat = {s: katalog("iso_3166-1", s) for s in SPRACHEN if s != "en"}
    zeilen = []
    for land in daten:
        name = land.get("common_name", land["name"])
        namen = [name]
        for s in SPRACHEN[1:]:
            namen.append(uebersetzt(kat[s], name) or uebersetzt(kat[s], land["name"]))
        aliase = [a for a in (land["name"], land.get("official_name")) if a and a != name]
        zeilen.append(namen + [200, aliase])
    return zeilen


def sprachen():
    daten = json.load(open(os.path.join(ISO, "iso_639-3.json"), encoding="utf-8"))["639-3"]
    kat = {s: katalog("iso_639-3", s) for s in SPRACHEN if s != "en"}
    zeilen = []
    for sprache in daten:
        if sprache.get("type") != "L":
            continue
        name = sprache["name"]
        namen = [name] + [uebersetzt(kat[s], name) for s in SPRACHEN[1:]]
        if not any(namen[1:]):
            continue
        zeilen.append(namen + [100, []])
    return zeilen


def schlicht(wort):
    """Letters, hyphens and apostrophes; not all capitals; no capital after the first letter."""
    if not wort or not all(c.isalpha() or c in "-'" for c in wort):
        return False
    buchstaben = [c for c in wort if c.isalpha()]
    if len(buchstaben) >= 2 and all(c.isupper() for c in buchstaben):
        return False
    return not any(c.isupper() for c in wort[1:])


def woerter(sprache, namen):
    datei, hunspell = WOERTER[sprache]
    zeilen = open(datei, encoding="utf-8").read().split("\n")
    if hunspell:
        zeilen = [z.split("/", 1)[0] for z in zeilen[1:]]
    gesehen = set()
    auswahl = []
    for wort in (unicodedata.normalize("NFC", z.strip()) for z in zeilen):
        if not schlicht(wort) or "'" in wort:
            continue
        # English capitals are proper names; German capitals are nouns, Romanian ones names.
        if sprache != "de" and wort[0].isupper():
            continue
        schluessel = wort.lower()
        if schluessel in namen or schluessel in gesehen:
            continue
        gesehen.add(schluessel)
        auswahl.append(wort)
    auswahl.sort(key=lambda w: (len(w), hashlib.sha256(w.encode()).digest()))
    return sorted(auswahl[:WORTZAHL], key=lambda w: (w.lower(), w))


def main():
    argumente = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    argumente.add_argument("--ziel", default="resources", help="output folder")
    ziel = argumente.parse_args().ziel
    befehl = "tools/begriffe/mache-ressourcen.py" + ("" if ziel == "resources" else f" --ziel {ziel}")

    zeilen = laender() + sprachen()
    # The data's own date: that of the installed ISO 3166 table.
    stand = os.path.getmtime(os.path.join(ISO, "iso_3166-1.json"))
    lexikon = {
        "quelle": "Debian iso-codes (ISO 3166-1, ISO 639-3) mit " + befehl,
        "stand": datetime.datetime.fromtimestamp(stand, datetime.timezone.utc).strftime("%Y-%m-%d"),
        "spalten": SPRACHEN + ["sitelinks", "alias_en"],
        "eintraege": zeilen,
    }
    with open(os.path.join(ziel, "BekannteNamen.json"), "w", encoding="utf-8") as aus:
        aus.write("{")
        for schluessel in ["quelle", "stand", "spalten"]:
            aus.write(json.dumps(schluessel) + ": " + json.dumps(lexikon[schluessel], ensure_ascii=False) + ",\n ")
        aus.write('"eintraege": [\n')
        aus.write(",\n".join("  " + json.dumps(z, ensure_ascii=False) for z in zeilen))
        aus.write("\n]}\n")

    einzelne = {n.lower() for z in zeilen for n in z[:len(SPRACHEN)] + z[-1] if n and " " not in n}
    for sprache in SPRACHEN:
        liste = woerter(sprache, einzelne)
        with open(os.path.join(ziel, f"HaeufigeWoerter-{sprache}.txt"), "w", encoding="utf-8") as aus:
            aus.write(f"# Made by {befehl} from {WOERTER[sprache][0]}\n")
            aus.write("\n".join(liste) + "\n")
        print(f"HaeufigeWoerter-{sprache}.txt: {len(liste)} words")
    print(f"BekannteNamen.json: {len(zeilen)} rows, stand {lexikon['stand']}")


if __name__ == "__main__":
    main()
