// The interpreter run: what start builds and stop takes back, directions that fail, the
// configuration and volume changes, the level line, the system-voice question and the report.

#include "NorvKamera/interpreter/Zudadavizer.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LaufProbe.h"

namespace tessora {
namespace {

using test::LaufProbe;
using test::laufKonfig;
using Texte = std::vector<std::string>;

// Converts decibels to a linear amplitude factor, 10^(dB/20): 0 gives 1 and -15 gives about 0.178.
// The expected gains below come from here, so the levels under test must use the divisor 20 for
// amplitude, not the 10 used for power.
float gain(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

TEST(ZudadavizerTest, StartBuildsBothDirectionsAndStopTakesEverythingBack) {
    LaufProbe p;
    Texte bildEreignisse;
    p.bildZiel.ereignisse = &bildEreignisse;
    const auto lauf = p.laufend(laufKonfig());
    ASSERT_TRUE(lauf);
    // These handles are taken while the run is up, because after stoppe the accessors return null.
    // Holding them lets the end of the test check that the directions themselves were shut down
    // and not merely dropped.
    const auto hoeren = lauf->hoeren();
    const auto sprechen = lauf->sprechen();
    ASSERT_TRUE(hoeren && sprechen);

    EXPECT_EQ(p.zeilenMit("notice Zudadavizer"),
              Texte{"notice Zudadavizer an: Paar en-de (Einstellungen Fassung 2), hören en→de, "
                    "sprechen de→en, Original voiceover -15 dB, eigene Stimme -15 dB, "
                    "Untertitel aus"});
    EXPECT_TRUE(p.hatZeile("notice hoeren: en→de A › B › C"));
    EXPECT_TRUE(p.hatZeile("notice sprechen: de→en A › B › C"));
    EXPECT_EQ(lauf->kanaele(), (std::vector{hoeren, sprechen}));
    EXPECT_EQ(p.bildZiel.bilder, std::vector{lauf->bild()});

    ASSERT_EQ(p.ausgaben.size(), 1U);
    const auto& teile = p.ausgaben[0]->teile;
    EXPECT_TRUE(teile.originalHoerbar);
    // The output and the tap source must hold the same original object; the source is checked for
    // it further down. Two separate objects would leave the output without the sound the source
    // delivers.
    EXPECT_EQ(teile.original, lauf->original());
    EXPECT_EQ(teile.maxRueckstand, 5760);
    // Compares addresses: the output has to read the direction's own ausgabe member, not a copy.
    // The source's erkennung and the eingang and uebersetzung of the connection are checked the
    // same way.
    EXPECT_EQ(teile.stimme.get(), &hoeren->ausgabe);
    ASSERT_TRUE(teile.mischer);
    EXPECT_EQ(p.ausgaben[0]->starts, 1);
    ASSERT_EQ(p.quellen.size(), 1U);
    const auto& einstellung = p.quellen[0]->einstellung;
    EXPECT_EQ(einstellung.praefixe, Texte{"org.example.meet"});
    EXPECT_EQ(einstellung.erkennung.get(), &hoeren->eingang);
    EXPECT_EQ(einstellung.original, lauf->original());
    EXPECT_TRUE(einstellung.stumm);
    ASSERT_EQ(p.folger.size(), 1U);
    // Work for the tap source goes through a queue that runs when the test pumps it, so the start
    // count is read only after this call. The stop count below needs a pump for the same reason.
    p.systemton->pumpe();
    EXPECT_EQ(p.quellen[0]->starts, 1);

    EXPECT_EQ(p.transkript->angeschlossen, (Texte{"hoeren andere +", "sprechen ich +"}));
    EXPECT_EQ(p.teilen->angeschlossen, std::vector{hoeren});
    const auto anschluss = lauf->anschluss();
    ASSERT_TRUE(anschluss);
    EXPECT_EQ(p.mikrofon.anschluss, anschluss);
    // The connection carries both ends of the speaking direction: its input for the microphone's
    // sound and its output for the translated voice. The object given to the microphone must be
    // the very one the run reports.
    EXPECT_EQ(anschluss->eingang.get(), &sprechen->eingang);
    EXPECT_EQ(anschluss->uebersetzung.get(), &sprechen->ausgabe);
    EXPECT_FLOAT_EQ(anschluss->pegel->wert(), gain(-15));
    EXPECT_FLOAT_EQ(lauf->hoerPegel(), gain(-15));
    EXPECT_EQ(hoeren->gegenrichtung(), sprechen);
    EXPECT_EQ(sprechen->gegenrichtung(), hoeren);

    p.capture.clear();
    lauf->stoppe(&p.bildZiel, &p.mikrofon);
    // Exactly one entry: stopping tells sharing once that there is no pair any more, and starting
    // added nothing to this list.
    EXPECT_EQ(p.teilen->richtungen, std::vector<std::optional<SprachRichtung>>{std::nullopt});
    p.systemton->pumpe();
    EXPECT_EQ(p.quellen[0]->stopps, 1);
    EXPECT_EQ(p.ausgaben[0]->stopps, 1);
    EXPECT_FALSE(hoeren->laeuft());
    EXPECT_FALSE(sprechen->laeuft());
    EXPECT_FALSE(lauf->hoeren() || lauf->sprechen() || lauf->anschluss());
    EXPECT_TRUE(lauf->kanaele().empty());
    // One connection at start, then two nulls during stop. A change of the speaking pair sends a
    // single null before the new connection, so the count here is specific to stopping.
    EXPECT_EQ(p.mikrofon.gesetzt, (std::vector<std::shared_ptr<SprechAnschluss>>{
                                      anschluss, nullptr, nullptr}));
    EXPECT_EQ(bildEreignisse, (Texte{"bild", "keins"}));
    // One reconciliation at start and one at stop. Both sets are empty because no engine in the
    // default configuration needs a reserved language.
    EXPECT_EQ(p.reservierung->abgleichungen(),
              (std::vector<std::set<std::string>>{{}, {}}));
    ASSERT_FALSE(p.zeilen().empty());
    EXPECT_EQ(p.zeilen().back(), "notice Zudadavizer aus");
}

TEST(ZudadavizerTest, DirectionTextsAndLevelsAsTheStartLineShowsThem) {
    struct Fall {
        const char* name;
        const char* aenderung;
        const char* zeile;
        bool hoeren;
        bool sprechen;
    };
    // Each row changes the default configuration and gives the text that must follow the pair. An
    // explicit dB value wins over the mode word: eigene_stimme "stumm" with -6.6 shows -7 dB. For
    // the original the mode word stays visible beside its level, so "stumm" with -20.4 shows
    // "stumm -20 dB". A level of -96 is itself written as "stumm".
    const std::vector<Fall> faelle{
        {"hearing off, speaking absent: the default pair reversed", R"({"hoeren": "aus"})",
         "hören Original, sprechen de→en, Original voiceover -15 dB, eigene Stimme -15 dB, "
         "Untertitel aus",
         false, true},
        {"other pairs, speaking off", R"({"hoeren": "de-en", "sprechen": "aus"})",
         "hören de→en, sprechen Original, Original voiceover -15 dB, eigene Stimme -15 dB, "
         "Untertitel aus",
         true, false},
        {"silent levels and subtitles",
         R"({"original_db": -96, "eigene_stimme": "stumm", "untertitel": true})",
         "hören en→de, sprechen de→en, Original voiceover stumm, eigene Stimme stumm, "
         "Untertitel an",
         true, true},
        {"levels rounded, own voice level over its mode",
         R"({"original": "stumm", "original_db": -20.4, "eigene_stimme": "stumm",
             "eigene_stimme_db": -6.6})",
         "hören en→de, sprechen de→en, Original stumm -20 dB, eigene Stimme -7 dB, "
         "Untertitel aus",
         true, true},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        // A fresh probe for each case keeps the captured lines and the number of outputs from
        // adding up across the table.
        LaufProbe p;
        const auto lauf = p.laufend(laufKonfig(fall.aenderung));
        ASSERT_TRUE(lauf);
        EXPECT_EQ(p.zeilenMit("notice Zudadavizer an"),
                  Texte{std::string("notice Zudadavizer an: Paar en-de (Einstellungen Fassung "
                                    "2), ") +
                        fall.zeile});
        EXPECT_EQ(lauf->hoeren() != nullptr, fall.hoeren);
        EXPECT_EQ(lauf->sprechen() != nullptr, fall.sprechen);
        // The output belongs to the hearing direction; with speaking alone none may be created.
        EXPECT_EQ(p.ausgaben.size(), fall.hoeren ? 1U : 0U);
        lauf->stoppe(&p.bildZiel, &p.mikrofon);
    }
}

TEST(ZudadavizerTest, ADirectionTextThatIsNoPairMeansTheDefaultPair) {
    const SprachRichtung standard{"en", "de"};
    struct Fall {
        std::optional<std::string> text;
        std::optional<SprachRichtung> erwartet;
    };
    // Only the exact text "aus" switches a direction off, so "Aus" falls back to the default like
    // any other text that is no pair. "de-de" is refused because both sides are the same language,
    // while "fr-it" is accepted although it shares no language with the default.
    const std::vector<Fall> faelle{
        {std::nullopt, standard},          {"aus", std::nullopt},
        {"fr-it", SprachRichtung{"fr", "it"}}, {"de-de", standard},
        {"xx", standard},                  {"", standard},
        {"Aus", standard},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.text.value_or("(absent)"));
        EXPECT_EQ(Zudadavizer::richtung(fall.text, standard), fall.erwartet);
    }
}

TEST(ZudadavizerTest, LevelsReachTheOutputAndTheConnection) {
    LaufProbe p;
    // Mode and level are independent for the original: "stumm" makes it inaudible in the output,
    // yet hoerPegel still follows original_db.
    const auto lauf = p.laufend(laufKonfig(
        R"({"original": "stumm", "original_db": 3, "eigene_stimme": "stumm"})"));
    ASSERT_TRUE(lauf && lauf->anschluss());
    ASSERT_EQ(p.ausgaben.size(), 1U);
    EXPECT_FALSE(p.ausgaben[0]->teile.originalHoerbar);
    // Above 0 dB counts as 0.
    EXPECT_FLOAT_EQ(lauf->hoerPegel(), 1.0f);
    // A muted own voice without a level of its own becomes -96 dB, a factor of about 0.000016 and
    // not exactly zero. The ducking value of the connection takes the same -96.
    EXPECT_FLOAT_EQ(lauf->anschluss()->pegel->wert(), gain(-96));
    EXPECT_EQ(lauf->anschluss()->werte.duckDB, -96);
    EXPECT_EQ(lauf->anschluss()->werte.haltenMs, 500);
    lauf->stoppe(&p.bildZiel, &p.mikrofon);
}

// Guards the hearing output that cannot start: the direction must not stay registered and
// attached to sharing while it hears nothing.
TEST(ZudadavizerTest, AHearingOutputThatFailsToStartTakesItsDirectionAlong) {
    LaufProbe p;
    p.ausgabeFehler = ZudadavizerFehler::coreAudio("Wiedergabe starten", -2);
    const auto lauf = p.laufend(laufKonfig());
    ASSERT_TRUE(lauf);
    EXPECT_TRUE(p.hatZeile(
        "error Hörrichtung startet nicht: coreAudio(\"Wiedergabe starten\", -2)"));
    EXPECT_FALSE(lauf->hoeren());
    // The direction was attached to sharing before its output failed, so the failure path has to
    // undo that: the direction is stopped and sharing is told that no pair remains.
    ASSERT_EQ(p.teilen->angeschlossen.size(), 1U);
    EXPECT_FALSE(p.teilen->angeschlossen[0]->laeuft());
    EXPECT_EQ(p.teilen->richtungen, std::vector<std::optional<SprachRichtung>>{std::nullopt});
    ASSERT_EQ(p.ausgaben.size(), 1U);
    // The output is stopped even though its start failed. No source or follower exists at this
    // point, so these must be created only after the output has started.
    EXPECT_EQ(p.ausgaben[0]->stopps, 1);
    EXPECT_TRUE(p.quellen.empty());
    EXPECT_TRUE(p.folger.empty());
    // The speaking direction carries on.
    ASSERT_TRUE(lauf->sprechen());
    EXPECT_TRUE(lauf->sprechen()->laeuft());
    EXPECT_EQ(lauf->kanaele(), std::vector{lauf->sprechen()});
    // With the hearing direction gone, the level line must leave out its part instead of reaching
    // for a missing output or source.
    lauf->pegelZeile();
    EXPECT_TRUE(p.zeilenMit("notice hoeren: tap").empty());
    lauf->stoppe(&p.bildZiel, &p.mikrofon);
}

TEST(ZudadavizerTest, ADirectionThatCannotStartIsLeftOut) {
    LaufProbe p;
    // Makes engine A fail to start with this text. The text comes back in the logged error behind
    // the engine's name, after the stage for which no engine was left.
    p.startFehler["A"] = "Modell fehlt";
    // The speaking direction lacks its target language; the hearing one every recogniser.
    auto konfig = laufKonfig();
    konfig.sprachen.erase("en");
    const auto lauf = p.laufend(konfig);
    ASSERT_TRUE(lauf);
    EXPECT_TRUE(p.hatZeile("error Hörrichtung startet nicht: baustein(\"kein Baustein für "
                           "erkennen: A Modell fehlt\")"));
    EXPECT_TRUE(p.hatZeile("error Sprechrichtung startet nicht: konfig(\"sprachen.en fehlt\")"));
    EXPECT_TRUE(lauf->kanaele().empty());
    EXPECT_TRUE(p.ausgaben.empty());
    EXPECT_TRUE(p.quellen.empty());
    EXPECT_FALSE(p.mikrofon.anschluss);
    // The run itself goes on: the picture is set and the run stops normally.
    EXPECT_EQ(p.bildZiel.bilder.size(), 1U);
    lauf->stoppe(&p.bildZiel, &p.mikrofon);
    EXPECT_EQ(p.zeilen().back(), "notice Zudadavizer aus");
}

// Takes one run through four configurations in a row, each step building on the state left by the
// one before. Each call passes a complete configuration made from the defaults, so a setting left
// out returns to its default and does not keep its last value.
TEST(ZudadavizerTest, UmstellenRestartsOnlyChangedDirections) {
    LaufProbe p;
    const auto lauf = p.laufend(laufKonfig());
    ASSERT_TRUE(lauf);
    const auto hoeren = lauf->hoeren();
    const auto sprechen = lauf->sprechen();
    const auto anschluss = lauf->anschluss();
    // Remembered as a base, so that the checks below count only the reconciliations caused by a
    // change.
    const auto abgleiche = p.reservierung->abgleichungen().size();

    // Levels and engines do not reach running directions.
    p.capture.clear();
    lauf->umstellen(laufKonfig(R"({"eigene_stimme_db": -3,
        "weichen": {"standard": {"erkennen": ["A2"]}}})"), &p.mikrofon);
    EXPECT_TRUE(p.zeilen().empty());
    EXPECT_EQ(lauf->hoeren(), hoeren);
    EXPECT_EQ(lauf->sprechen(), sprechen);
    // The new configuration is stored even though neither direction was restarted and nothing was
    // logged.
    EXPECT_EQ(lauf->konfig().eigeneStimmeDB, -3);
    EXPECT_EQ(p.reservierung->abgleichungen().size(), abgleiche);

    // Hearing off: it stops and sharing forgets the pair.
    lauf->umstellen(laufKonfig(R"({"hoeren": "aus"})"), &p.mikrofon);
    EXPECT_FALSE(lauf->hoeren());
    EXPECT_FALSE(hoeren->laeuft());
    EXPECT_EQ(p.teilen->richtungen, std::vector<std::optional<SprachRichtung>>{std::nullopt});
    p.systemton->pumpe();
    EXPECT_EQ(p.quellen[0]->stopps, 1);
    EXPECT_EQ(p.ausgaben[0]->stopps, 1);
    EXPECT_EQ(lauf->sprechen(), sprechen);
    // The direction that keeps running must lose its link to the stopped one; otherwise it would
    // go on treating it as its counterpart.
    EXPECT_EQ(sprechen->gegenrichtung(), nullptr);
    EXPECT_TRUE(p.hatZeile("notice Zudadavizer umgestellt: hören Original, sprechen de→en"));
    EXPECT_EQ(p.reservierung->abgleichungen().size(), abgleiche + 1);

    // A new speaking pair: a new direction and a new connection for the microphone.
    lauf->umstellen(laufKonfig(R"({"hoeren": "aus", "sprechen": "en-de"})"), &p.mikrofon);
    ASSERT_TRUE(lauf->sprechen());
    EXPECT_NE(lauf->sprechen(), sprechen);
    EXPECT_FALSE(sprechen->laeuft());
    EXPECT_EQ(lauf->sprechen()->quelle, "en");
    EXPECT_NE(lauf->anschluss(), anschluss);
    // The microphone is first released from the old connection and then given the new one. The
    // earlier steps, which left speaking alone, must not have touched it.
    EXPECT_EQ(p.mikrofon.gesetzt, (std::vector<std::shared_ptr<SprechAnschluss>>{
                                      anschluss, nullptr, lauf->anschluss()}));
    EXPECT_TRUE(p.hatZeile("notice Zudadavizer umgestellt: hören Original, sprechen en→de"));

    // Hearing on again: built anew.
    lauf->umstellen(laufKonfig(R"({"sprechen": "en-de"})"), &p.mikrofon);
    ASSERT_TRUE(lauf->hoeren());
    EXPECT_TRUE(lauf->hoeren()->laeuft());
    // The first output was stopped and is not reused, so hearing gets a second one. The link
    // between the two directions is also set again.
    EXPECT_EQ(p.ausgaben.size(), 2U);
    EXPECT_EQ(lauf->hoeren()->gegenrichtung(), lauf->sprechen());
    lauf->stoppe(&p.bildZiel, &p.mikrofon);
}

TEST(ZudadavizerTest, SetzePegelChangesGainsAndLogsOnlyRealChanges) {
    LaufProbe p;
    const auto lauf = p.laufend(laufKonfig());
    ASSERT_TRUE(lauf && lauf->anschluss());
    // Taken once and read after every case, so setzePegel has to change the value in this object;
    // replacing the object would leave the microphone with the old level.
    const auto& stimme = *lauf->anschluss()->pegel;
    struct Fall {
        double original;
        double eigene;
        const char* zeile;  // none: nothing happens
        float hoerGain;
        float stimmGain;
    };
    // The cases run in order on one run, each compared with the levels left by the one before.
    // Going from 6 to 9 logs nothing, because both count as 0 dB and the gain stays 1.0, though
    // the line for 6 shows the number as given. A difference of 0.0000001 is no change. Downwards
    // the gain is not limited: -120 is applied as -120, while the text says "stumm" from -96 on.
    const std::vector<Fall> faelle{
        {-15, -15, nullptr, gain(-15), gain(-15)},
        {-15.0000001, -15, nullptr, gain(-15), gain(-15)},
        {6, -15, "Original der anderen 6 dB, meine Stimme -15 dB", 1.0f, gain(-15)},
        {9, -15, nullptr, 1.0f, gain(-15)},
        {-96, -120, "Original der anderen stumm, meine Stimme stumm", gain(-96), gain(-120)},
        {-96, -6.4, "Original der anderen stumm, meine Stimme -6 dB", gain(-96), gain(-6.4)},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(testing::Message() << fall.original << " " << fall.eigene);
        p.capture.clear();
        lauf->setzePegel(fall.original, fall.eigene);
        EXPECT_EQ(p.zeilen(), fall.zeile ? Texte{std::string("notice Zudadavizer: ") + fall.zeile}
                                         : Texte{});
        EXPECT_FLOAT_EQ(lauf->hoerPegel(), fall.hoerGain);
        EXPECT_FLOAT_EQ(stimme.wert(), fall.stimmGain);
    }
    lauf->stoppe(&p.bildZiel, &p.mikrofon);
}

TEST(ZudadavizerTest, TheLevelLineTakesAndResetsTheCounters) {
    LaufProbe p;
    const auto datei = std::filesystem::path(testing::TempDir()) / "zudadavizer-pegel.jsonl";
    // Removes a file left by an earlier run, since the checks below count its lines and also
    // expect it to be absent at first.
    std::filesystem::remove(datei);
    const auto lauf = p.laufend(laufKonfig(R"({"satzprotokoll": ")" + datei.string() + "\"}"));
    ASSERT_TRUE(lauf);
    ASSERT_EQ(p.quellen.size(), 1U);
    auto& quelle = *p.quellen[0];
    auto& mischer = *p.ausgaben[0]->teile.mischer;

    // A peak of 0.5 is 20·log10(0.5), about -6.0 dBFS. Of 200 mixed frames, 25 ducked make 12.5%
    // and 1 limited makes 0.5%.
    quelle.zaehler = {.rahmen = 480, .spitze = 0.5f};
    mischer.duckedFrames = 25;
    mischer.clippedFrames = 1;
    mischer.totalFrames = 200;
    p.capture.clear();
    lauf->pegelZeile();
    EXPECT_EQ(p.zeilen(),
              (Texte{"notice hoeren: tap an rahmen=480 spitze=-6.0dBFS "
                     "original_abgesenkt=12.5% begrenzer=0.5%",
                     "notice sprechen: mikrofon aus original_abgesenkt=– begrenzer=–"}));
    // Reading the counters also clears them, so each level line covers only the time since the one
    // before.
    EXPECT_EQ(mischer.totalFrames.load(), 0);

    // Nothing since: a silent tap, no frames mixed.
    quelle.tapLaeuft = false;
    p.capture.clear();
    lauf->pegelZeile();
    EXPECT_EQ(p.zeilenMit("notice hoeren"),
              Texte{"notice hoeren: tap aus rahmen=0 spitze=-120.0dBFS "
                    "original_abgesenkt=– begrenzer=–"});

    // Records older than 20 s go to the file, in the background.
    lauf->protokoll()->aktualisiere("hoeren", "en", "de", 1, [&](SatzProtokoll::Satz& satz) {
        satz.zeit = p.uhr->wallTime() - 30;
    });
    lauf->protokoll()->aktualisiere("hoeren", "en", "de", 2, [&](SatzProtokoll::Satz& satz) {
        satz.zeit = p.uhr->wallTime() - 5;
    });
    lauf->pegelZeile();
    // The level line only queues the write; the file appears once the background queue is pumped.
    // This keeps file access off the calling thread.
    EXPECT_FALSE(std::filesystem::exists(datei));
    p.hintergrund->pumpe();
    const auto zeilen = [&] {
        std::ifstream in(datei);
        Texte gelesen;
        for (std::string zeile; std::getline(in, zeile);) gelesen.push_back(zeile);
        return gelesen;
    };
    EXPECT_EQ(zeilen().size(), 1U);
    // Stop writes the rest on the spot.
    lauf->stoppe(&p.bildZiel, &p.mikrofon);
    // The background queue is not pumped again here, so the younger record must have been written
    // by stoppe itself.
    EXPECT_EQ(zeilen().size(), 2U);
    std::filesystem::remove(datei);
}

TEST(ZudadavizerTest, TheLevelTimerRunsFromStartToStop) {
    LaufProbe p;
    auto dienste = p.dienste();
    // Switches on the periodic level line and builds the run directly from these services. The
    // timer is looked up as a child of the run, and it must not exist before starte.
    dienste.takt = true;
    auto lauf = Zudadavizer::erstelle(laufKonfig(), nullptr, nullptr, dienste);
    ASSERT_TRUE(lauf);
    EXPECT_TRUE((*lauf)->findChildren<QTimer*>().empty());
    (*lauf)->starte(&p.bildZiel, &p.mikrofon);
    const auto takte = (*lauf)->findChildren<QTimer*>();
    ASSERT_EQ(takte.size(), 1);
    EXPECT_TRUE(takte[0]->isActive());
    EXPECT_EQ(takte[0]->interval(), 5000);
    EXPECT_FALSE(takte[0]->isSingleShot());
    // Sooner than 5 s, to see that it writes the level line.
    p.capture.clear();
    // Setting the interval of an active QTimer restarts it with the new value, so the test need
    // not wait the full 5 s. The timer fires only while events are processed, which pumpUntil
    // takes care of.
    takte[0]->setInterval(1);
    EXPECT_TRUE(test::pumpUntil([&] { return !p.zeilenMit("notice hoeren: tap").empty(); }));
    (*lauf)->stoppe(&p.bildZiel, &p.mikrofon);
    // The timer must be gone from the run's children, not merely inactive; a leftover would add up
    // with every restart.
    EXPECT_TRUE((*lauf)->findChildren<QTimer*>().empty());
}

TEST(ZudadavizerTest, PercentAndLevelTexts) {
    // A total of zero gives a dash instead of a division by zero.
    EXPECT_EQ(Zudadavizer::prozentText(0, 0), "–");
    EXPECT_EQ(Zudadavizer::prozentText(1, 3), "33.3%");
    EXPECT_EQ(Zudadavizer::prozentText(480, 480), "100.0%");
    EXPECT_EQ(Zudadavizer::pegelText(-96), "stumm");
    // The limit for "stumm" is tested before rounding: -95.6 is above -96 and so prints as a
    // number, although it rounds to -96. Halves round away from zero, so 2.5 gives 3, and -0.4
    // gives "0 dB" without a minus sign.
    EXPECT_EQ(Zudadavizer::pegelText(-95.6), "-96 dB");
    EXPECT_EQ(Zudadavizer::pegelText(-0.4), "0 dB");
    EXPECT_EQ(Zudadavizer::pegelText(2.5), "3 dB");
}

TEST(ZudadavizerTest, HoerenMitAppleStimmeByTheActiveVoicesType) {
    struct Fall {
        const char* aenderung;
        std::optional<bool> erwartet;
    };
    // The answer has three states: nothing when no hearing direction runs, otherwise whether its
    // active voice is of the system's type. The last row gets true by making S the only voice for
    // reading aloud.
    const std::vector<Fall> faelle{
        {R"({"hoeren": "aus"})", std::nullopt},
        {"{}", false},
        {R"({"weichen": {"standard": {"vorlesen": ["S"]}}})", true},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.aenderung);
        LaufProbe p;
        const auto lauf = p.laufend(laufKonfig(fall.aenderung));
        ASSERT_TRUE(lauf);
        EXPECT_EQ(lauf->hoerenMitAppleStimme(), fall.erwartet);
        lauf->stoppe(&p.bildZiel, &p.mikrofon);
    }
}

TEST(ZudadavizerTest, ReservesTheSystemRecognisersLanguages) {
    LaufProbe p;
    // R is the comparison engine for en-de and the first choice for de-en, so a comparison engine
    // has to count too for "en" to be in the set. Both languages arrive in one reconciliation,
    // with the locale written with a hyphen as de-DE.
    const auto lauf = p.laufend(laufKonfig(
        R"({"weichen": {"en-de": {"erkennen": ["A"], "vergleich": {"erkennen": "R"}},
                        "de-en": {"erkennen": ["R", "A"]}}})"));
    ASSERT_TRUE(lauf);
    // en has no locale of its own, de's is de_DE.
    EXPECT_EQ(p.reservierung->abgleichungen(),
              (std::vector<std::set<std::string>>{{"de-DE", "en"}}));
    lauf->stoppe(&p.bildZiel, &p.mikrofon);
    // Stopping reconciles with an empty set, which gives the reserved languages back.
    EXPECT_EQ(p.reservierung->abgleichungen().back(), std::set<std::string>{});
}

TEST(ZudadavizerTest, TheReportNamesTheEnginesInUse) {
    LaufProbe p;
    const auto lauf = p.laufend(laufKonfig(R"({"weichen": {"standard": {
        "vorlesen": ["C"], "vergleich": {"vorlesen": "C2"}}}})"));
    ASSERT_TRUE(lauf);
    const ZudadavizerBericht bericht = lauf->bericht();
    EXPECT_EQ(bericht.paar, "en-de");
    EXPECT_EQ(bericht.bausteine.at("A"), "helfer: Skript A");
    EXPECT_EQ(bericht.bausteine.at("C2"), "helfer: Skript C2");
    // Engines that run are listed with their script, and that includes C2, which serves only as a
    // comparison. A2 is not used by this configuration and shows its type alone.
    EXPECT_EQ(bericht.bausteine.at("A2"), "helfer");
    EXPECT_EQ(bericht.bausteine.at("S"), "apple-stimme");
    EXPECT_EQ(bericht.wechsel.size(), 6U);  // three stages of two directions started
    // The report carries the same run identifier as the sentence protocol, so the two can be
    // matched.
    EXPECT_EQ(bericht.lauf, lauf->protokoll()->lauf());
    lauf->stoppe(&p.bildZiel, &p.mikrofon);
}

TEST(ZudadavizerTest, SpokenPiecesOfTheSpeakingDirectionBecomeSubtitles) {
    LaufProbe p;
    auto konfig = laufKonfig(R"({"untertitel": true})");
    konfig.kennzeichen = TESSORA_SOURCE_DIR "/resources/LABEL_AI_black.png";
    auto dienste = p.dienste();
    // Only the picture comes from the application's own services; the rest stays with the probe.
    // The real picture reads the label image when it is built, so the configuration needs a file
    // that exists.
    dienste.bild = Zudadavizer::anwendungsDienste().bild;
    auto lauf = Zudadavizer::erstelle(konfig, nullptr, nullptr, dienste);
    ASSERT_TRUE(lauf) << lauf.error().errorDescription();
    (*lauf)->starte(&p.bildZiel, &p.mikrofon);
    ASSERT_TRUE((*lauf)->sprechen() && (*lauf)->hoeren());
    // Only the speaking direction feeds the subtitles. A callback on hearing would put the other
    // side's translated words into the picture as well.
    EXPECT_FALSE((*lauf)->hoeren()->onStueckBeginn);
    ASSERT_TRUE((*lauf)->sprechen()->onStueckBeginn);
    (*lauf)->sprechen()->onStueckBeginn("Guten Morgen", 1, 100.0, 1.5);
    (*lauf)->sprechen()->onStueckBeginn("zusammen", 1, 101.5, 1.0);
    EXPECT_EQ((*lauf)->bild()->aktuellerUntertitel(), "Guten Morgen zusammen");
    (*lauf)->stoppe(&p.bildZiel, &p.mikrofon);
}

// An unreadable label image makes erstelle return the picture's error instead of a run, so there
// is nothing to start or stop. The message names the path so that the setting can be found.
TEST(ZudadavizerTest, ConstructionFailsWithThePicturesError) {
    LaufProbe p;
    auto dienste = p.dienste();
    dienste.bild = Zudadavizer::anwendungsDienste().bild;
    auto konfig = laufKonfig();
    konfig.kennzeichen = "/nicht/da.png";
    const auto lauf = Zudadavizer::erstelle(konfig, nullptr, nullptr, dienste);
    ASSERT_FALSE(lauf);
    EXPECT_EQ(lauf.error().errorDescription(),
              "Zudadavizer-Einstellung: Kennzeichen /nicht/da.png nicht lesbar");
}

TEST(ZudadavizerTest, ProtokolliereWritesOneLine) {
    LaufProbe p;
    // The run is created but not started, as writing a line needs no running direction. The
    // percent sign in the text must come through unchanged.
    const auto lauf = p.erstelle(laufKonfig());
    ASSERT_TRUE(lauf);
    lauf->protokolliere("Zudadavizer: neu gestartet, 50 % CPU");
    EXPECT_EQ(p.zeilen(), Texte{"notice Zudadavizer: neu gestartet, 50 % CPU"});
}

TEST(ZudadavizerDeathTest, OperationsOffTheMainThreadAreRefused) {
    // The threadsafe style runs the test binary again for the child instead of only forking, which
    // matters because the statement starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::qtTestApp();
    ::setenv("TESSORA_LOG", "stderr", 1);
    Zudadavizer::Dienste dienste;
    dienste.takt = false;
    dienste.hintergrund = std::make_shared<test::HandQueue>("hintergrund");
    auto lauf = Zudadavizer::erstelle(laufKonfig(), nullptr, nullptr, dienste);
    ASSERT_TRUE(lauf);
    // The run was never started, so the refusal must come from the thread check alone. The join
    // keeps the statement from finishing before the other thread has made its call.
    EXPECT_DEATH(std::thread([&] { (*lauf)->setzePegel(0, 0); }).join(),
                 "setzePegel nicht auf dem Hauptthread");
}

}  // namespace
}  // namespace tessora
