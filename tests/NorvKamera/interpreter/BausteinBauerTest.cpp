/*
 * Checks how a configured entry name and a language pair become an engine, and what is refused on
 * the way. konfig() supplies the entries the tests share. Probe registers a scripted constructor
 * for each stage and art in BausteinBauer::arten and records every order it receives, so a test
 * can compare the order's fields or show that no constructor ran. Tests about missing
 * registrations, constructor errors and the system voice start from a bare BausteinBauer instead.
 * The last one puts the builder behind a Weiche to follow a failed build through to the next
 * candidate.
 */
#include "NorvKamera/interpreter/BausteinBauer.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/interpreter/HelferOrte.h"
#include "SkriptErkenner.h"
#include "SkriptStimme.h"
#include "SkriptUebersetzer.h"
#include "WeicheProbe.h"

namespace tessora {
namespace {

using Auftrag = BausteinBauer::Auftrag;

// Leaves the optional restrictions unset, so an entry takes any direction unless konfig() narrows
// it afterwards.
ZudadavizerKonfig::Baustein definition(Stufe stufe, std::string art) {
    ZudadavizerKonfig::Baustein baustein;
    baustein.stufe = stufe;
    baustein.art = std::move(art);
    return baustein;
}

ZudadavizerKonfig konfig() {
    ZudadavizerKonfig konfig;
    konfig.paar = "en-de";
    // The gaps matter to the expectations: "en" has no helper voice or tempo, "de" and "fr" have
    // no locale, and "it" has no settings at all.
    konfig.sprachen["en"].stimme = "sam";
    konfig.sprachen["en"].locale = "en_US";
    konfig.sprachen["de"].stimme = "anna";
    konfig.sprachen["de"].helferStimme = "thorsten";
    konfig.sprachen["de"].grundtempo = 1.1;
    konfig.sprachen["fr"].stimme = "amelie";
    // This assignment replaces the whole map, so the restricted entries below must be added after
    // it. "falsch" pairs an art with a stage it does not belong to, while "zauber" names an art
    // that is unknown even for its own stage.
    konfig.bausteine = {
        {"asr", definition(Stufe::erkennen, "helfer")},
        {"diktat", definition(Stufe::erkennen, "apple-diktat")},
        {"sprache", definition(Stufe::erkennen, "apple-sprache")},
        {"mt", definition(Stufe::uebersetzen, "helfer")},
        {"sys-mt", definition(Stufe::uebersetzen, "apple-translation")},
        {"tts", definition(Stufe::vorlesen, "helfer")},
        {"stimme", definition(Stufe::vorlesen, "apple-stimme")},
        {"falsch", definition(Stufe::uebersetzen, "apple-diktat")},
        {"zauber", definition(Stufe::erkennen, "zauber")},
    };
    konfig.bausteine["nur-de-en"] = definition(Stufe::erkennen, "helfer");
    // The inner map, empty here, would hold placeholder values; the key alone limits the entry to
    // de→en.
    konfig.bausteine["nur-de-en"].richtungen = {{{"de-en", {}}}};
    konfig.bausteine["nur-fr"] = definition(Stufe::vorlesen, "helfer");
    // For a reading entry the target language is what counts: en→fr is accepted although "en" is
    // not listed.
    konfig.bausteine["nur-fr"].sprachen = {{"fr"}};
    return konfig;
}

// A registry whose constructors build scripted engines and keep what they were asked for.
struct Probe {
    BausteinBauer bauer;
    std::vector<Auftrag> auftraege;

    Probe() {
        for (const auto& [stufe, art] : BausteinBauer::arten) {
            // The stage is copied by an init capture because C++17 does not let a lambda capture a
            // structured binding directly. Registering must succeed for each listed pair,
            // "apple-stimme" included.
            EXPECT_TRUE(bauer.registriere(stufe, art, [this, stufe = stufe](const Auftrag& a) {
                auftraege.push_back(a);
                return baue(stufe, a.name);
            }));
        }
    }

    // Static, so that tests with their own BausteinBauer can build scripted engines without a
    // Probe.
    static std::shared_ptr<Baustein> baue(Stufe stufe, const std::string& name) {
        switch (stufe) {
        case Stufe::erkennen:
            return std::make_shared<test::SkriptErkenner>(name);
        case Stufe::uebersetzen:
            return std::make_shared<test::SkriptUebersetzer>(name);
        case Stufe::vorlesen:
            return std::make_shared<test::SkriptStimme>(name);
        }
        // Reached only if the value matches none of the three cases.
        return nullptr;
    }
};

TEST(BausteinBauerTest, RefusalsComeBeforeAnyConstructorRuns) {
    struct Fall {
        std::string name;
        std::string quelle;
        std::string ziel;
        ZudadavizerFehler fehler;
    };
    // "nur-de-en" fails for de→fr too: the source matches, but the whole direction is checked even
    // for a recognizer. "stimme" needs the target's settings, so de→it fails on the missing "it"
    // and not on the voice.
    const std::vector<Fall> faelle = {
        {"gibtsnicht", "en", "de", ZudadavizerFehler::konfig("bausteine.gibtsnicht fehlt")},
        {"falsch", "en", "de",
         ZudadavizerFehler::konfig("falsch: Art „apple-diktat“ gibt es für uebersetzen nicht")},
        {"zauber", "en", "de",
         ZudadavizerFehler::konfig("zauber: Art „zauber“ gibt es für erkennen nicht")},
        {"nur-de-en", "en", "de", ZudadavizerFehler::baustein("nur-de-en kann en→de nicht")},
        {"nur-de-en", "de", "fr", ZudadavizerFehler::baustein("nur-de-en kann de→fr nicht")},
        {"nur-fr", "en", "de", ZudadavizerFehler::baustein("nur-fr kann en→de nicht")},
        {"stimme", "de", "it", ZudadavizerFehler::konfig("sprachen.it fehlt")},
    };
    const ZudadavizerKonfig k = konfig();
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name + " " + fall.quelle + "→" + fall.ziel);
        // A fresh probe per case, so an empty list of orders speaks for this case alone.
        Probe probe;
        const auto ergebnis = probe.bauer.baue(k, fall.quelle, fall.ziel, fall.name, false);
        ASSERT_FALSE(ergebnis);
        EXPECT_EQ(ergebnis.error(), fall.fehler);
        EXPECT_TRUE(probe.auftraege.empty());
    }
    // The same restricted entries build in their permitted directions, so the refusals above came
    // from the direction and not from the entries.
    Probe probe;
    EXPECT_TRUE(probe.bauer.baue(k, "de", "en", "nur-de-en", false));
    EXPECT_TRUE(probe.bauer.baue(k, "en", "fr", "nur-fr", false));
}

TEST(BausteinBauerTest, WhatEachKindIsBuiltWith) {
    struct Fall {
        std::string name;
        std::string quelle;
        std::string ziel;
        bool fuerVergleich;
        // Both locales are empty when the order must leave them unset. "diktat" and "sprache" pass
        // on only a configured source locale, whereas "sys-mt" falls back to the language code:
        // en→de gives "en_US" and "de".
        std::optional<std::string> quellLocale;
        std::optional<std::string> zielLocale;
        std::string kennung;
        // Voice and tempo come from the target language: "tts" en→de gets "thorsten" and 1.1 from
        // "de", while de→fr gets neither because "fr" sets neither.
        std::optional<std::string> helferStimme;
        std::optional<double> grundtempo;
        std::optional<std::string> stimme;  // of the target language's settings
        // Filled for "asr" and "tts" but empty for "mt", although all three are helpers. A
        // comparison run adds a suffix, which keeps its name apart from the regular run's.
        std::string prozessName;
    };
    // Missing language settings are no error for the kinds that can do without them: "tts" de→it
    // and "sprache" it→de still build, unlike "stimme" towards "it" in the test above.
    const std::vector<Fall> faelle = {
        {"asr", "en", "de", false, {}, {}, "", {}, {}, {}, "asr en→de"},
        {"asr", "en", "de", true, {}, {}, "", {}, {}, {}, "asr en→de (Vergleich)"},
        {"diktat", "en", "de", false, "en_US", {}, "", {}, {}, {}, ""},
        {"sprache", "fr", "de", false, {}, {}, "", {}, {}, {}, ""},
        {"sprache", "it", "de", false, {}, {}, "", {}, {}, {}, ""},
        {"mt", "en", "de", true, {}, {}, "", {}, {}, {}, ""},
        {"sys-mt", "en", "de", false, "en_US", "de", "Systemübersetzung en→de", {}, {}, {}, ""},
        {"sys-mt", "fr", "it", false, "fr", "it", "Systemübersetzung fr→it", {}, {}, {}, ""},
        {"tts", "en", "de", false, {}, {}, "", "thorsten", 1.1, {}, "tts en→de"},
        {"tts", "de", "fr", true, {}, {}, "", {}, {}, {}, "tts de→fr (Vergleich)"},
        {"tts", "de", "it", false, {}, {}, "", {}, {}, {}, "tts de→it"},
        {"stimme", "en", "de", false, {}, {}, "", {}, {}, "anna", ""},
    };
    const ZudadavizerKonfig k = konfig();
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name + " " + fall.quelle + "→" + fall.ziel +
                     (fall.fuerVergleich ? " Vergleich" : ""));
        Probe probe;
        const auto ergebnis = probe.bauer.baue(k, fall.quelle, fall.ziel, fall.name,
                                               fall.fuerVergleich);
        ASSERT_TRUE(ergebnis);
        EXPECT_EQ((*ergebnis)->name(), fall.name);
        EXPECT_EQ((*ergebnis)->stufe(), k.bausteine.at(fall.name).stufe);
        // Exactly one constructor call per build; this also makes front() below valid.
        ASSERT_EQ(probe.auftraege.size(), 1U);
        const Auftrag& a = probe.auftraege.front();
        EXPECT_EQ(a.name, fall.name);
        EXPECT_EQ(a.definition, k.bausteine.at(fall.name));
        EXPECT_EQ(a.quelle, fall.quelle);
        EXPECT_EQ(a.ziel, fall.ziel);
        EXPECT_EQ(a.fuerVergleich, fall.fuerVergleich);
        EXPECT_EQ(a.quellLocale, fall.quellLocale);
        EXPECT_EQ(a.zielLocale, fall.zielLocale);
        EXPECT_EQ(a.kennung, fall.kennung);
        EXPECT_EQ(a.helferStimme, fall.helferStimme);
        EXPECT_EQ(a.grundtempo, fall.grundtempo);
        // Presence is compared first and the voice only when both sides have one, so a mismatch is
        // reported without dereferencing an empty optional.
        EXPECT_EQ(a.sprache.has_value(), fall.stimme.has_value());
        if (a.sprache && fall.stimme) {
            EXPECT_EQ(a.sprache->stimme, *fall.stimme);
        }
        EXPECT_EQ(a.prozessName, fall.prozessName);
    }
}

TEST(BausteinBauerTest, UnregisteredArtsAndConstructorErrors) {
    const ZudadavizerKonfig k = konfig();
    // The four entries are valid and fit en→de, so the only thing left to refuse is the absent
    // constructor. That counts as an engine error (Art::baustein), not a configuration error.
    BausteinBauer leer;
    for (const auto& [name, art] : std::map<std::string, std::string>{
             {"asr", "helfer"}, {"diktat", "apple-diktat"}, {"sys-mt", "apple-translation"},
             {"stimme", "apple-stimme"}}) {
        SCOPED_TRACE(name);
        const auto ergebnis = leer.baue(k, "en", "de", name, false);
        ASSERT_FALSE(ergebnis);
        EXPECT_EQ(ergebnis.error().errorDescription(),
                  name + ": „" + art + "“ ist in dieser Version nicht verfügbar");
        EXPECT_EQ(ergebnis.error().art, ZudadavizerFehler::Art::baustein);
    }

    // The constructor's own error passes through unchanged.
    BausteinBauer bauer;
    const auto fehlt = ZudadavizerFehler::baustein("Stimme „anna“ ist nicht installiert");
    bauer.registriereSystemstimme(
        [&](const Auftrag&) { return BausteinBauer::Ergebnis(base::unexpected(fehlt)); },
        [](const Baustein&) { return true; });
    const auto ergebnis = bauer.baue(k, "en", "de", "stimme", false);
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(ergebnis.error(), fehlt);

    // Only pairs from the known list can be registered: "apple-diktat" exists for recognizing but
    // not for reading, and "zauber" for no stage. A refused registration leaves nothing behind for
    // hat() to find.
    EXPECT_FALSE(bauer.registriere(Stufe::vorlesen, "apple-diktat", {}));
    EXPECT_FALSE(bauer.registriere(Stufe::erkennen, "zauber", {}));
    EXPECT_FALSE(bauer.hat(Stufe::erkennen, "zauber"));
    // registriereSystemstimme has filled this slot under the reading stage. A known art without a
    // constructor, such as "helfer" here, still answers false.
    EXPECT_TRUE(bauer.hat(Stufe::vorlesen, "apple-stimme"));
    EXPECT_FALSE(bauer.hat(Stufe::vorlesen, "helfer"));
}

TEST(BausteinBauerTest, TheSystemVoiceIsKnownOnlyOnceRegistered) {
    const test::SkriptStimme stimme("stimme");
    const test::SkriptStimme andere("tts");
    BausteinBauer bauer;
    // Without a registered predicate the answer is no, whatever the engine is called.
    EXPECT_FALSE(bauer.istSystemstimme(stimme));
    // The predicate compares addresses, so a second engine of the same class does not count as the
    // system voice. It refers to stimme, which is declared before bauer and therefore outlives it.
    bauer.registriereSystemstimme(
        [](const Auftrag& a) {
            return BausteinBauer::Ergebnis(Probe::baue(Stufe::vorlesen, a.name));
        },
        [&](const Baustein& b) { return &b == &stimme; });
    EXPECT_TRUE(bauer.istSystemstimme(stimme));
    EXPECT_FALSE(bauer.istSystemstimme(andere));
}

// The helper places a direction gives reach every helper kind; without any, a helper gets
// places that allow nothing rather than none to check.
TEST(BausteinBauerTest, HelperKindsGetTheHelperPlaces) {
    const ZudadavizerKonfig k = konfig();
    const auto orte = std::make_shared<const HelferOrte>();
    // One helper entry for each of the three stages.
    for (const char* name : {"asr", "mt", "tts"}) {
        SCOPED_TRACE(name);
        Probe probe;
        // The order of these two builds fixes the indexes below: 0 was given places, 1 was not.
        ASSERT_TRUE(probe.bauer.baue(k, "en", "de", name, false, orte));
        ASSERT_TRUE(probe.bauer.baue(k, "en", "de", name, false));
        ASSERT_EQ(probe.auftraege.size(), 2U);
        // Pointer equality: the order shares the very object passed in, so it is not a copy with
        // equal content.
        EXPECT_EQ(probe.auftraege[0].helferOrte, orte);
        ASSERT_NE(probe.auftraege[1].helferOrte, nullptr);
        EXPECT_TRUE(probe.auftraege[1].helferOrte->ordner().empty());
    }
}

// An engine this build cannot make is a failed candidate like any other.
TEST(BausteinBauerTest, TheSwitchSkipsAnUnregisteredArt) {
    const ZudadavizerKonfig k = konfig();
    BausteinBauer bauer;
    // Only the recognizing helper is registered, so "diktat" passes the configuration checks and
    // then fails for want of a constructor.
    bauer.registriere(Stufe::erkennen, "helfer", [](const Auftrag& a) {
        return BausteinBauer::Ergebnis(Probe::baue(Stufe::erkennen, a.name));
    });
    test::WeicheProbe probe;
    Weiche::Einstellung einstellung;
    einstellung.ort = test::WeicheProbe::ort;
    // The order is the preference: "asr" can become active only after "diktat" has failed.
    einstellung.kandidaten = {"diktat", "asr"};
    einstellung.bereitS = 20;
    // The factory refers to bauer and k, which are declared earlier and so outlive weiche.
    auto weiche = Weiche::erstelle(
        einstellung,
        [&](const std::string& name, bool fuerVergleich) {
            return bauer.baue(k, "en", "de", name, fuerVergleich);
        },
        probe.fristen);
    weiche->weiter("Start", std::nullopt);
    // Read straight after weiter(), so the failed build and the move to the next candidate both
    // happen within that one call.
    EXPECT_EQ(weiche->stand().aktiv, "asr");
    EXPECT_EQ(weiche->stand().ausgefallen,
              (std::map<std::string, std::string>{
                  {"diktat", "diktat: „apple-diktat“ ist in dieser Version nicht verfügbar"}}));
    // "diktat" appears twice in the first entry because the error text already begins with the
    // entry's name. The dash in the second stands for no engine having been active before.
    EXPECT_EQ(probe.zeilen(),
              (std::vector<std::string>{
                  "notice diktat startet nicht: diktat: „apple-diktat“ ist in dieser Version "
                  "nicht verfügbar",
                  "notice – → asr (Start)"}));
}

}  // namespace
}  // namespace tessora
