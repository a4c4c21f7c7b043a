/*
 * Checks the steps that turn a catalogue and the user's choice into an interpreter configuration:
 * expanding placeholders, placing pack folders, the level rule, the build itself and the search
 * for helpers that cannot run. The build tests share one path: a catalogue, a choice from
 * einstellungen(), the resolver inAblage and a helper folder go into baueKonfig, and the result or
 * the error is read back. Paths such as /ablage need not exist; the test for missing helpers works
 * on real files in a temporary folder. The last tests add a Systemweg, through which system blocks
 * serve directions the catalogue leaves open.
 */
#include "NorvKamera/interpreter/ZudadavizerProdukt.h"

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestVerzeichnis.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using Produkt = ZudadavizerProdukt;

// Only compared as text in the expected paths, so the folder need not exist on the test machine.
const fs::path helfer = "/opt/tessora/libexec/tessora";

// Places every pack in /ablage, as the controller's resolver does.
std::optional<fs::path> inAblage(const std::string& id) {
    // An id that paketOrdnerIn refuses comes back as nullopt, and ersetzePlatzhalter then writes
    // its /nicht-installiert path instead.
    return Produkt::paketOrdnerIn("/ablage", id);
}

// The rows share one helper folder and one resolver, so each shows a rule of the expansion alone.
// In "{paket:a}/{paket:b" the first placeholder is closed and becomes /ablage/a, while the second
// stays as text: an unclosed brace does not undo what was replaced before it.
TEST(ZudadavizerProduktTest, PlaceholdersExpandToHelpersAndPackFolders) {
    struct Fall {
        const char* text;
        const char* erwartet;
    };
    // An empty id counts as not installed, so "{paket:}" ends in a bare slash after the folder
    // name.
    const Fall faelle[] = {
        {"{helfer}/aurello", "/opt/tessora/libexec/tessora/aurello"},
        {"{helfer}:{helfer}", "/opt/tessora/libexec/tessora:/opt/tessora/libexec/tessora"},
        {"--modell={paket:asr-en}/m.onnx", "--modell=/ablage/asr-en/m.onnx"},
        {"{paket:a}+{paket:b}", "/ablage/a+/ablage/b"},
        {"ohne Platzhalter", "ohne Platzhalter"},
        {"{paket:}", "/nicht-installiert/sprachpaket/"},
        // without its closing brace the rest stays as it stands
        {"{paket:asr-en", "{paket:asr-en"},
        {"{paket:a}/{paket:b", "/ablage/a/{paket:b"},
        // an id that is no single plain path component is never placed in the store
        {"{paket:../../etc}/passwd", "/nicht-installiert/sprachpaket/../../etc/passwd"},
        {"{paket:a/b}", "/nicht-installiert/sprachpaket/a/b"},
    };
    for (const Fall& fall : faelle)
        EXPECT_EQ(Produkt::ersetzePlatzhalter(fall.text, helfer, inAblage), fall.erwartet)
            << fall.text;
    // Having no resolver at all and having one that answers nullopt must end alike. The text
    // behind the placeholder, here "/model", is kept in both cases.
    EXPECT_EQ(Produkt::ersetzePlatzhalter("{paket:x}/model", helfer, {}),
              "/nicht-installiert/sprachpaket/x/model");
    EXPECT_EQ(Produkt::ersetzePlatzhalter(
                  "{paket:x}/model", helfer,
                  [](const std::string&) -> std::optional<fs::path> { return std::nullopt; }),
              "/nicht-installiert/sprachpaket/x/model");
}

// Guards against the expansion that never ended: a folder path holding a placeholder used to
// be expanded again and again.
TEST(ZudadavizerProduktTest, InsertedFoldersAreNeverExpandedAgain) {
    // Answers with a folder that contains the very placeholder it was asked for: "a" gives
    // "/s/{paket:a}". Scanning inserted text again would feed itself without end; instead the
    // expansion goes on behind it and still finds {paket:b} in the input.
    const auto selbst = [](const std::string& id) -> std::optional<fs::path> {
        return fs::path("/s/{paket:" + id + "}");
    };
    EXPECT_EQ(Produkt::ersetzePlatzhalter("{paket:a}/m {paket:b}", helfer, selbst),
              "/s/{paket:a}/m /s/{paket:b}");
    // The same rule for the helper folder: "/h/{helfer}" goes in once and its own placeholder
    // survives.
    EXPECT_EQ(Produkt::ersetzePlatzhalter("{helfer}/x", "/h/{helfer}", {}), "/h/{helfer}/x");
}

// Accepted ids consist of lower-case ASCII letters, digits and hyphens, and a hyphen may even come
// first. The strictness matters because the id becomes a path component below the store.
TEST(ZudadavizerProduktTest, OnlyPlainPackIdsArePlacedInTheStore) {
    for (const char* gut : {"asr-en", "a", "9", "-x", "mt-en-de-2"})
        EXPECT_EQ(Produkt::paketOrdnerIn("/ablage", gut), fs::path("/ablage") / gut) << gut;
    // Two of these would leave the store if they were simply joined to it: "../x" climbs out, and
    // "/abs" replaces the left side, since fs::path's operator/ drops it before an absolute path.
    for (const char* schlecht : {"", ".", "..", "../x", "a/b", "/abs", ".versteckt", "_x",
                                 "a b", "a\\b", "ä", "A", "a.b", "a_b"})
        EXPECT_EQ(Produkt::paketOrdnerIn("/ablage", schlecht), std::nullopt) << schlecht;
}

// Levels up to and including −33 become −96, levels above 0 become 0, and those between pass
// unchanged: −32.5 stays −32.5. As −96 and 0 map to themselves, applying the rule twice gives the
// same as once.
TEST(ZudadavizerProduktTest, LevelRuleMutesAtMinus33AndCapsAtZero) {
    const std::pair<double, double> faelle[] = {
        {-40, -96}, {-33, -96}, {-32.5, -32.5}, {-15, -15}, {0, 0}, {3, 0}, {-96, -96}};
    for (const auto& [db, erwartet] : faelle) EXPECT_EQ(Produkt::pegelRegel(db), erwartet) << db;
}

// Sets the fields that BuildLaysTheChoiceOverTheCatalogue reads back from the configuration. The
// two levels cover both outcomes of the level rule: −40 must arrive as −96, −21 as it is.
ZudadavizerEinstellungen einstellungen() {
    ZudadavizerEinstellungen e = test::testEinstellungen();
    e.wahl.andereDB = -40;
    e.wahl.meineStimmeDB = -21;
    e.wahl.untertitel = true;
    e.wahl.kennzeichenEcke = KennzeichenEcke::untenRechts;
    e.wahl.stimmen = {{"en", "M3"}, {"de", "F1"}};
    // Two entries begin with a hyphen, one with a name behind it and one without. Both must drop
    // out, which leaves com.example.meet and pid:42 in their order.
    e.programme = {"com.example.meet", "-us.zoom.", "pid:42", "-"};
    return e;
}

// Without a Systemweg the build draws on the catalogue and the choice alone.
TEST(ZudadavizerProduktTest, BuildLaysTheChoiceOverTheCatalogue) {
    const auto konfig = Produkt::baueKonfig(test::testVerzeichnis(), einstellungen(), inAblage,
                                            helfer, "/share/LABEL_AI_black.png");
    // Ends the test on an error, because the lines below dereference konfig; the printed error
    // then tells the cause.
    ASSERT_TRUE(konfig) << Produkt::gedruckt(konfig.error());
    EXPECT_EQ(konfig->fassung, 2);
    EXPECT_EQ(konfig->paar, "en-de");
    EXPECT_EQ(konfig->hoerenRichtung, "en-de");
    EXPECT_EQ(konfig->sprechenRichtung, "de-en");
    EXPECT_EQ(konfig->kennzeichen, "/share/LABEL_AI_black.png");
    // removal markers name no program and stay out
    EXPECT_EQ(konfig->quelle, (std::vector<std::string>{"com.example.meet", "pid:42"}));
    EXPECT_EQ(konfig->original, "voiceover");
    EXPECT_EQ(konfig->originalDB, -96);
    EXPECT_EQ(konfig->eigeneStimmeDB, -21);
    EXPECT_TRUE(konfig->untertitel);
    EXPECT_EQ(konfig->kennzeichenEcke, KennzeichenEcke::untenRechts);
    EXPECT_FALSE(konfig->texteLoggen);
    EXPECT_EQ(konfig->satzprotokoll, std::nullopt);

    EXPECT_EQ(konfig->bausteine.at("asr").programm, helfer.string() + "/aurello");
    // /ablage comes from inAblage, so this shows that the build passes its resolver down to the
    // arguments of the single blocks.
    EXPECT_EQ(konfig->bausteine.at("asr").argumente,
              (std::vector<std::string>{"--modell", "/ablage/asr-en/modell.onnx"}));
    EXPECT_EQ(konfig->weichen.at("standard").vorlesen, std::vector<std::string>{"tts"});
    EXPECT_EQ(konfig->weichen.at("de-en").vorlesen, std::vector<std::string>{"tts"});
    EXPECT_EQ(konfig->weichen.at("standard").erkennen, std::vector<std::string>{"asr"});

    EXPECT_EQ(konfig->sprachen.at("de").helferStimme, "F1");  // Lea
    EXPECT_EQ(konfig->sprachen.at("de").grundtempo, 1.2);
    EXPECT_EQ(konfig->sprachen.at("en").helferStimme, "M3");
    EXPECT_EQ(konfig->sprachen.at("en").grundtempo, 1.05);
    // the catalogue has no French voice
    EXPECT_EQ(konfig->sprachen.at("fr").helferStimme, std::nullopt);
    EXPECT_EQ(konfig->sprachen.at("de").locale, "de_DE");
}

// Each row changes one field of the choice and states both directions, with "aus" for one that
// does not run. Hearing goes from fremd to eigen, speaking from ichSpreche to the target, and a
// direction whose two ends are the same language is off. With eigen = "en", hearing would be en-en
// and is off, while speaking stays de-en because it does not start from eigen.
TEST(ZudadavizerProduktTest, DirectionsFollowTheChoice) {
    struct Fall {
        const char* name;
        // A plain function pointer is enough: the lambdas in the rows capture nothing and so
        // convert to it.
        void (*aendere)(UebersetzenWahl&);
        const char* hoeren;
        const char* sprechen;
    };
    // sprechZielWahl replaces the default target, which is the foreign language. "fr" gives de-fr,
    // whereas "de" would give de-de and switches speaking off; ichSpreche = "en" meets the target
    // en with the same effect. Hearing stays en-de in these three rows.
    const Fall faelle[] = {
        {"beide", [](UebersetzenWahl&) {}, "en-de", "de-en"},
        {"nicht hoeren", [](UebersetzenWahl& w) { w.hoerenUebersetzt = false; }, "aus", "de-en"},
        {"gleiche Sprache", [](UebersetzenWahl& w) { w.eigen = "en"; }, "aus", "de-en"},
        {"nicht sprechen", [](UebersetzenWahl& w) { w.sprechenUebersetzt = false; }, "en-de", "aus"},
        {"eigenes Ziel", [](UebersetzenWahl& w) { w.sprechZielWahl = "fr"; }, "en-de", "de-fr"},
        {"Ziel ist die eigene Sprache",
         [](UebersetzenWahl& w) { w.sprechZielWahl = "de"; }, "en-de", "aus"},
        {"spreche die fremde Sprache", [](UebersetzenWahl& w) { w.ichSpreche = "en"; }, "en-de",
         "aus"},
    };
    for (const Fall& fall : faelle) {
        // Taken anew for each row, so that a change does not carry over into the next one.
        ZudadavizerEinstellungen e = einstellungen();
        fall.aendere(e.wahl);
        const auto konfig = Produkt::baueKonfig(test::testVerzeichnis(), e, inAblage, helfer, "");
        ASSERT_TRUE(konfig) << fall.name;
        EXPECT_EQ(konfig->hoerenRichtung, fall.hoeren) << fall.name;
        EXPECT_EQ(konfig->sprechenRichtung, fall.sprechen) << fall.name;
    }
}

// The error is a variant of two kinds. Fehler::verzeichnis means that the catalogue's interpreter
// entry is no object; ZudadavizerFehler means that it is one but cannot be decoded. gedruckt turns
// either into text.
TEST(ZudadavizerProduktTest, BuildFailuresNameTheirCause) {
    Paketverzeichnis ohne = test::testVerzeichnis();
    // Assigning nullptr makes the entry a JSON null; the second catalogue gets an array. Neither
    // is an object, so both must end in the same error.
    ohne.zudadavizer = nullptr;
    Paketverzeichnis liste = test::testVerzeichnis();
    liste.zudadavizer = nlohmann::json::array({1});
    for (const Paketverzeichnis& verzeichnis : {ohne, liste}) {
        const auto konfig = Produkt::baueKonfig(verzeichnis, einstellungen(), inAblage, helfer, "");
        ASSERT_FALSE(konfig);
        // std::get throws when the variant holds the other kind, so a decoding error would fail
        // here too.
        EXPECT_EQ(std::get<Produkt::Fehler>(konfig.error()), Produkt::Fehler::verzeichnis);
        EXPECT_EQ(Produkt::gedruckt(konfig.error()), "verzeichnis");
    }
    Paketverzeichnis kaputt = test::testVerzeichnis();
    // The entry is still an object, so the build gets as far as decoding and fails there. The
    // message has to name the key that is missing.
    kaputt.zudadavizer.erase("sprachen");
    const auto konfig = Produkt::baueKonfig(kaputt, einstellungen(), inAblage, helfer, "");
    ASSERT_FALSE(konfig);
    ASSERT_TRUE(std::holds_alternative<ZudadavizerFehler>(konfig.error()));
    // For a decoding error gedruckt passes on errorDescription() unchanged.
    EXPECT_EQ(Produkt::gedruckt(konfig.error()),
              std::get<ZudadavizerFehler>(konfig.error()).errorDescription());
    EXPECT_NE(Produkt::gedruckt(konfig.error()).find("sprachen"), std::string::npos)
        << Produkt::gedruckt(konfig.error());
}

// Needs real files, as the search depends on whether a program is there and may be executed. The
// same konfig is asked again after the files have changed, so an answer must come from the disk at
// the time of the call and not from the build.
TEST(ZudadavizerProduktTest, MissingHelpersAreTheFirstCandidatesThatCannotRun) {
    test::TestOrdner ordner;
    ASSERT_FALSE(ordner.pfad().empty());
    // Creates the file, or empties an existing one, and then sets its mode. The chmod is needed
    // because a file made by ofstream has no execute bit; unlike the mode at creation it is not
    // cut by the umask.
    const auto lege = [&](const char* name, mode_t modus) {
        std::ofstream(ordner.pfad() / name) << "#!/bin/sh\n";
        ::chmod((ordner.pfad() / name).c_str(), modus);
    };
    lege("aurello", 0755);
    lege("lingrel", 0644);  // there, but not executable
    // The temporary folder takes the place of helfer, so the programs in the configuration are
    // paths to the files laid above.
    const auto konfig =
        Produkt::baueKonfig(test::testVerzeichnis(), einstellungen(), inAblage, ordner.pfad(), "");
    ASSERT_TRUE(konfig);
    // both directions need lingrel and vocelle; each is named once
    EXPECT_EQ(Produkt::fehlendeHelfer(*konfig), (std::vector<std::string>{"lingrel", "vocelle"}));

    lege("lingrel", 0755);
    lege("vocelle", 0755);
    EXPECT_TRUE(Produkt::fehlendeHelfer(*konfig).empty());

    ZudadavizerKonfig system = *konfig;
    // A list is judged by its first name. With apple-stimme in front of mt, lingrel is no longer
    // reported although it is removed below, because apple-stimme has no helper program to look
    // for.
    system.weichen["standard"].uebersetzen = std::vector<std::string>{"apple-stimme", "mt"};
    fs::remove(ordner.pfad() / "lingrel");
    EXPECT_TRUE(Produkt::fehlendeHelfer(system).empty());
}

using Namen = std::optional<std::vector<std::string>>;

// The built-in catalogue has an empty interpreter object: the system road alone makes the run.
TEST(ZudadavizerProduktTest, SystemRoadAloneServesAnEmptyCatalogue) {
    Paketverzeichnis leer;
    // An object without keys, as opposed to the null that BuildFailuresNameTheirCause sees
    // refused.
    leer.zudadavizer = nlohmann::json::object();
    ZudadavizerEinstellungen e = test::testEinstellungen();
    // Speaking goes from en to the foreign es; with hearing switched off, en-es is the one
    // direction to be served.
    e.wahl.fremd = "es";
    e.wahl.ichSpreche = "en";
    e.wahl.hoerenUebersetzt = false;
    // The first member holds the directions the system can serve. The second tells whether a
    // helper voice for a language is installed; false for every language leaves the system voice
    // in play.
    Produkt::Systemweg weg{{"en-es"}, [](std::string_view) { return false; }};
    const auto konfig = Produkt::baueKonfig(leer, e, inAblage, helfer, "", weg);
    ASSERT_TRUE(konfig) << Produkt::gedruckt(konfig.error());
    EXPECT_EQ(konfig->hoerenRichtung, "aus");
    EXPECT_EQ(konfig->sprechenRichtung, "en-es");
    // The direction gets one system block for each of its three stages, and the names in its lists
    // must also exist in bausteine with the matching art.
    const auto& weiche = konfig->weichen.at("en-es");
    EXPECT_EQ(weiche.erkennen, Namen({"system-erkennung"}));
    EXPECT_EQ(weiche.uebersetzen, Namen({"system-uebersetzung"}));
    EXPECT_EQ(weiche.vorlesen, Namen({"system-stimme"}));
    const std::pair<const char*, const char*> arten[] = {{"system-erkennung", "apple-sprache"},
                                                         {"system-uebersetzung", "apple-translation"},
                                                         {"system-stimme", "apple-stimme"}};
    for (const auto& [name, art] : arten) EXPECT_EQ(konfig->bausteine.at(name).art, art) << name;
    // the voice of the code, else the locale's voice; the locale the checks asked about
    EXPECT_EQ(konfig->sprachen.at("es").stimme, "es");
    EXPECT_EQ(konfig->sprachen.at("es").locale, "es");
    EXPECT_EQ(konfig->sprachen.at("en").locale, "en");

    // without the system road the same catalogue gives no configuration at all
    EXPECT_FALSE(Produkt::baueKonfig(leer, e, inAblage, helfer, ""));
}

// The system blocks come after the catalogue's candidates; the system voice stays in a
// direction's speech list exactly while no helper voice speaks its target language.
TEST(ZudadavizerProduktTest, SystemRoadFollowsTheCatalogueAndTheInstalledVoices) {
    struct Fall {
        const char* name;
        bool deutscheHelferstimme;
        Namen hoerenVorlesen;  // en-de
        Namen standardVorlesen;
    };
    // Without a German helper voice apple-stimme stands twice in the list: at its head, and again
    // at the end as the system's candidate behind tts. With one, en-de keeps no speech list of its
    // own, hence nullopt.
    const Fall faelle[] = {
        {"keine Helferstimme", false, Namen({"apple-stimme", "tts", "apple-stimme"}),
         Namen({"tts"})},
        // with a helper voice for German the system voice leaves every list
        {"Helferstimme da", true, std::nullopt, Namen({"tts"})},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        Paketverzeichnis verzeichnis = test::testVerzeichnis();
        // a system translator of the catalogue that serves another pair only
        verzeichnis.zudadavizer["bausteine"]["apple-mt"] = {
            {"stufe", "uebersetzen"}, {"art", "apple-translation"}, {"richtungen", {{"fr-de", nlohmann::json::object()}}}};
        // apple-mt is a candidate, but its richtungen hold fr-de alone. So en-de still gets
        // system-uebersetzung behind it, whereas for speech the catalogue's apple-stimme serves
        // the language and no system-stimme is created.
        verzeichnis.zudadavizer["weichen"]["standard"]["uebersetzen"] = {"mt", "apple-mt"};
        const bool helferDe = fall.deutscheHelferstimme;
        // English has a helper voice either way, so de-en always loses the system voice
        Produkt::Systemweg weg{{"en-de"}, [helferDe](std::string_view sprache) {
                                   return sprache == "en" || (helferDe && sprache == "de");
                               }};
        const auto konfig = Produkt::baueKonfig(verzeichnis, einstellungen(), inAblage, helfer,
                                                "", weg);
        ASSERT_TRUE(konfig) << Produkt::gedruckt(konfig.error());
        const auto& hoeren = konfig->weichen.at("en-de");
        EXPECT_EQ(hoeren.erkennen, Namen({"asr", "system-erkennung"}));
        EXPECT_EQ(hoeren.uebersetzen, Namen({"mt", "apple-mt", "system-uebersetzung"}));
        EXPECT_EQ(hoeren.vorlesen, fall.hoerenVorlesen);
        EXPECT_EQ(konfig->weichen.at("standard").vorlesen, fall.standardVorlesen);
        // The target here is English, which has a helper voice in both rows, so the list does not
        // depend on the row.
        EXPECT_EQ(konfig->weichen.at("de-en").vorlesen, Namen({"tts"}));
        // the speaking direction has its packs: no system blocks
        EXPECT_EQ(konfig->bausteinNamen(Stufe::erkennen, "de", "en"),
                  std::vector<std::string>{"asr"});
        EXPECT_FALSE(konfig->bausteine.contains("system-stimme"));
        // the catalogue's languages keep their settings; a missing locale is the code
        EXPECT_EQ(konfig->sprachen.at("de").stimme, "anna");
        EXPECT_EQ(konfig->sprachen.at("de").locale, "de_DE");
        EXPECT_EQ(konfig->sprachen.at("en").locale, "en");
    }
}

}  // namespace
}  // namespace tessora
