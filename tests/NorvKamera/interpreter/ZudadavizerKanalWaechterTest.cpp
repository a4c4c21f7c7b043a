// The watchdog: pieces that begin, word times, gaps and delays, heard sentences, translations
// that never end, switching between sentences, and the statistics line with its figures.

#include "NorvKamera/interpreter/ZudadavizerKanal.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "GermanLocale.h"
#include "KanalProbe.h"
#include "NorvKamera/interpreter/Quantil.h"

namespace tessora {
namespace {

using test::erkennung;
using test::hoere;
using test::KanalProbe;
using test::satzEnde;
using test::stueck;
using Texte = std::vector<std::string>;

// Checks what a call of wache makes of the passing time: it turns the reader's play times into
// begins of pieces and words, reports heard sentences, notices translations that do not end, swaps
// in waiting engines and writes the statistics line. A test delivers and pumps, reads samples with
// hoere at a chosen play time and then calls wache, which is when begins are worked out. Time
// comes from the probe's clock or from hoere's argument, so nothing really waits. The last tests
// need no channel and check the line's format, the quantile and the locale.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// The 2 s of silence that a first sentence gets in an empty area. A test has to read past them
// before the first piece sounds.
constexpr std::int64_t vorlauf = 96000;
constexpr std::int64_t tonProWort = 12000;

// Holds the arguments of one onStueckBeginn call. The defaulted comparison is exact, so expected
// times are written as the same sums that are fed in as play times.
struct Beginn {
    std::string text;
    std::int64_t satz;
    double beginn;
    double dauer;
    bool operator==(const Beginn&) const = default;
};

TEST(ZudadavizerKanalWaechterTest, NoPieceBeginsBeforeTheReaderReportsAPlayTime) {
    KanalProbe probe;
    const auto kanal = probe.laufend(test::kanalKonfig());
    ASSERT_TRUE(kanal);
    probe.uebersetzer()->liefere(stueck(0, {"eins"}));
    probe.pumpe();
    // All samples are taken, but a play time of 0.0 counts as none reported, so the piece stays in
    // the list although it has been read.
    hoere(kanal->ausgabe, vorlauf + tonProWort, 0.0);
    kanal->wache();
    EXPECT_EQ(kanal->stuecke().size(), 1U);
}

TEST(ZudadavizerKanalWaechterTest, GapsAreMeasuredInsideASentenceOnly) {
    struct Fall {
        std::int64_t zweiterSatz;
        double luecke;
        std::vector<double> lueckenS;
        std::int64_t luecken;
    };
    // A pause of 0.5 s counts as a gap, while one of 0.3 s is measured but not counted, so the
    // limit lies between them. A pause between two sentences is not even measured.
    const std::vector<Fall> faelle{
        {0, 0.5, {0.5}, 1},
        {0, 0.3, {0.3}, 0},
        {1, 0.5, {}, 0},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.luecke);
        KanalProbe probe;
        const auto kanal = probe.laufend(test::kanalKonfig());
        ASSERT_TRUE(kanal);
        std::vector<Beginn> begonnen;
        kanal->onStueckBeginn = [&](const std::string& text, std::int64_t satz, double beginn,
                                    double dauer) { begonnen.push_back({text, satz, beginn, dauer}); };
        probe.uebersetzer()->liefere(stueck(0, {"eins"}));
        probe.uebersetzer()->liefere(stueck(fall.zweiterSatz, {"zwei"}));
        probe.pumpe();
        // The first piece ends at 2.0.
        hoere(kanal->ausgabe, vorlauf, 0.5);
        // A block of one sample ties the play time to the first sample of the piece. "eins" has
        // 12000 samples, 0.25 s, so it ends at 1.75 + 0.25 = 2.0.
        hoere(kanal->ausgabe, 1, 1.75);
        kanal->wache();
        // The rest follows one sample later, 1/48000 s, so the sound runs on without a break and
        // the pause measured next starts at the end of the piece.
        hoere(kanal->ausgabe, tonProWort - 1, 1.75 + 1.0 / 48000);
        hoere(kanal->ausgabe, 1, 2.0 + fall.luecke);
        kanal->wache();
        EXPECT_EQ(begonnen, (std::vector<Beginn>{{"eins", 0, 1.75, 0.25},
                                                 {"zwei", fall.zweiterSatz, 2.0 + fall.luecke, 0.25}}));
        const auto statistik = kanal->statistik();
        ASSERT_EQ(statistik.lueckenS.size(), fall.lueckenS.size());
        for (std::size_t i = 0; i < fall.lueckenS.size(); ++i) {
            // The end of the first piece is computed from play times in floating point, so the
            // pause is compared with a small tolerance.
            EXPECT_NEAR(statistik.lueckenS[i], fall.lueckenS[i], 1e-9);
        }
        EXPECT_EQ(statistik.luecken, fall.luecken);
        EXPECT_TRUE(kanal->stuecke().empty());
    }
}

TEST(ZudadavizerKanalWaechterTest, WordsBeginByTheirShareOfUserPerceivedCharacters) {
    KanalProbe probe;
    const auto kanal = probe.laufend(test::kanalKonfig());
    ASSERT_TRUE(kanal);
    probe.stimme()->antworte([](const std::string& text, double tempo) {
        auto ergebnis = test::SkriptStimme("ton").sprich(text, tempo);
        // Sets the reported length to 1 s to get round numbers: 4 of 8 characters put the second
        // word at 16.5. Counting code points would give 5 of 9, about 16.56.
        ergebnis->dauerS = 1.0;
        return ergebnis;
    });
    // "Café" with its accent as a code point of its own: four characters, like "abcd".
    probe.uebersetzer()->liefere(stueck(0, {"Cafe\u0301", "abcd"}));
    probe.pumpe();
    hoere(kanal->ausgabe, vorlauf, 1.0);
    hoere(kanal->ausgabe, 1, 16.0);
    kanal->wache();
    EXPECT_EQ(kanal->segmente().at(0).wortBeginn,
              (std::vector<std::optional<double>>{16.0, 16.5}));
}

TEST(ZudadavizerKanalWaechterTest, AHeardSentenceGivesDelaysForWordsWithTimes) {
    KanalProbe probe;
    const auto kanal = probe.laufend(test::kanalKonfig());
    ASSERT_TRUE(kanal);
    std::vector<std::int64_t> gehoert;
    kanal->onSatzGehoert = [&](std::int64_t satz) { gehoert.push_back(satz); };
    bool erstes = true;
    // The first call returns silence and later ones a tone, so the first piece is not placed and
    // its word gets no begin time.
    probe.stimme()->antworte([&erstes](const std::string& text, double tempo) {
        if (std::exchange(erstes, false)) return std::optional(test::stille());
        return test::SkriptStimme("ton").sprich(text, tempo);
    });
    probe.erkenner()->liefere(erkennung(true, {"one", "two", "three"}));
    probe.uebersetzer()->liefere(stueck(0, {"eins"}));  // silent: no begin time
    probe.uebersetzer()->liefere(stueck(0, {"zwei", "drei"}));
    // A delay needs both times. "eins" has 10.0 but did not sound, "zwei" sounds but has NaN, so
    // "drei" alone gives a value.
    probe.uebersetzer()->beende(satzEnde(0, "eins zwei drei", {10.0, nan, 5.0}));
    probe.pumpe();
    // The silent piece already counts as begun, but the second one has not sounded, so the
    // sentence is not heard yet.
    kanal->wache();
    EXPECT_TRUE(gehoert.empty());

    hoere(kanal->ausgabe, vorlauf, 1.0);
    // One sample of the last piece is enough: a sentence counts as heard when its last piece
    // begins, not when that piece ends.
    hoere(kanal->ausgabe, 1, 16.0);
    kanal->wache();
    EXPECT_EQ(gehoert, std::vector<std::int64_t>{0});
    EXPECT_TRUE(kanal->segmente().empty());
    // "zwei drei" lasts 0.5 s from 16.0, and four of its eight letters come before "drei". That
    // word begins at 16.25, which gives 11.25.
    EXPECT_EQ(kanal->statistik().abstand, std::vector<double>{16.25 - 5.0});
    const auto satz = probe.protokoll->satz("hoeren", 0);
    EXPECT_EQ(satz->abstandP50, 11.25);
    EXPECT_EQ(satz->abstandMax, 11.25);
    // The play time is converted to wall time: the probe's clock stands at 100, so the voice began
    // 84 s before now.
    EXPECT_DOUBLE_EQ(*satz->stimmeBeginn, probe.uhr->wallTime() - (100.0 - 16.0));
}

TEST(ZudadavizerKanalWaechterTest, SentencesWithoutPiecesAreHeardInNumberOrder) {
    KanalProbe probe;
    const auto kanal = probe.laufend(test::kanalKonfig());
    ASSERT_TRUE(kanal);
    std::vector<std::int64_t> gehoert;
    kanal->onSatzGehoert = [&](std::int64_t satz) { gehoert.push_back(satz); };
    // The ends arrive as 7, then 5. With no pieces to wait for, both are heard in the next pass,
    // and the report goes by number and not by arrival.
    probe.uebersetzer()->beende(satzEnde(7, "sieben", {1.0}));
    probe.uebersetzer()->beende(satzEnde(5, "fuenf", {1.0}));
    probe.pumpe();
    kanal->wache();
    EXPECT_EQ(gehoert, (std::vector<std::int64_t>{5, 7}));
    // The end brought a time for the word, but no piece sounded, so there is no delay to record.
    EXPECT_FALSE(probe.protokoll->satz("hoeren", 5)->abstandP50);
}

TEST(ZudadavizerKanalWaechterTest, AWaitingEngineIsSwappedInOnlyBetweenSentences) {
    KanalProbe probe;
    KanalProbe::Vorgabe laedt;
    // The first A2 fails at its start, which leaves A active. rueckeAuf then builds a second A2,
    // index 1, which is not ready until werdeBereit is called.
    laedt.startFehler = "Sprachpaket fehlt";
    probe.vorgabe("A2", laedt);
    const auto kanal = probe.laufend(
        test::kanalKonfig(R"({"weichen": {"standard": {"erkennen": ["A2", "A"]}}})"));
    ASSERT_TRUE(kanal);
    probe.vorgabe("A2", {});
    EXPECT_EQ(kanal->rueckeAuf(), Texte{"A2"});
    const auto a = probe.erkenner("A");
    const auto a2 = probe.erkenner("A2", 1);

    // Three things hold the switch back in turn: a partial result, a translation without its end
    // and a piece that has not sounded. The test removes them one by one, so each check rests on
    // its own condition.
    a->liefere(erkennung(false, {"hello"}));
    probe.pumpe();
    a2->werdeBereit();
    kanal->wache();
    EXPECT_EQ(kanal->erkennen->stand().aktiv, "A");  // a partial result is pending

    // Only the control queue runs: the piece is counted but not placed yet.
    probe.uebersetzer()->liefere(stueck(0, {"hallo"}));
    a->liefere(erkennung(true, {"hello"}));
    probe.queue("hoeren", ".steuer").pumpe();
    kanal->wache();
    EXPECT_TRUE(kanal->stuecke().empty());
    EXPECT_EQ(kanal->erkennen->stand().aktiv, "A");  // the translation has not ended

    probe.uebersetzer()->beende(satzEnde(0, "hallo", {1.0}));
    probe.pumpe();
    kanal->wache();
    EXPECT_EQ(kanal->erkennen->stand().aktiv, "A");  // its piece waits to sound

    // The one sample past the lead-in lets the piece begin. The same wache call then has to see
    // the sentence as heard and swap the engine, so begins must be worked out before the swap is
    // considered.
    hoere(kanal->ausgabe, vorlauf + 1, 20.0);
    probe.capture.clear();
    kanal->wache();
    EXPECT_EQ(kanal->erkennen->stand().aktiv, "A2");
    EXPECT_TRUE(probe.hatZeile(
        "notice hoeren en→de erkennen: A → A2 (Sprachpaket da, zwischen zwei Sätzen umgeschaltet)"));
}

// A translator that takes a sentence and never ends it, while staying ready, was never
// replaced: 30 s after the hand-over its silence is reported once as a slow result.
TEST(ZudadavizerKanalWaechterTest, ATranslationThatNeverEndsCountsAsSlowOnce) {
    struct Fall {
        const char* name;
        const char* weichen;
        bool endet;
        std::string aktiv;
        std::optional<std::string> zeile;
    };
    // One slow result is enough here, because "anzahl" is 1. Without a second engine B stays
    // active and the line is a notice instead of an error.
    const std::vector<Fall> faelle{
        {"replaced", R"(["B", "B2"])", false, "B2",
         "error hoeren en→de uebersetzen: B fällt aus: zu langsam: 1× über 2000 ms, zuletzt 30000 ms"},
        {"no replacement", R"(["B"])", false, "B",
         "notice hoeren en→de uebersetzen: B zu langsam (30000 ms), kein Ersatz"},
        {"the end came", R"(["B", "B2"])", true, "B", std::nullopt},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        KanalProbe probe;
        const auto kanal = probe.laufend(test::kanalKonfig(
            std::string(R"({"grenzen": {"anzahl": 1}, "weichen": {"standard": {"uebersetzen": )") +
            fall.weichen + "}}}"));
        ASSERT_TRUE(kanal);
        probe.erkenner()->liefere(erkennung(false, {"hello"}));  // partials are not waited for
        probe.erkenner()->liefere(erkennung(true, {"hello"}));
        probe.pumpe();
        if (fall.endet) {
            probe.uebersetzer()->beende(satzEnde(0, "hallo", {1.0}));
            probe.pumpe();
        }
        // At 29 s nothing happens yet. The next second reaches 30 s, reported as 30000 ms against
        // the limit of 2000, and the 30 s after that show that the same sentence is not reported
        // again.
        probe.uhr->advance(29.0);
        kanal->wache();
        EXPECT_EQ(kanal->uebersetzen->stand().aktiv, "B");
        probe.capture.clear();
        probe.uhr->advance(1.0);
        kanal->wache();
        probe.uhr->advance(30);
        kanal->wache();
        EXPECT_EQ(kanal->uebersetzen->stand().aktiv, fall.aktiv);
        Texte erwartet;
        if (fall.zeile) erwartet.push_back(*fall.zeile);
        Texte zeilen;
        for (const std::string& zeile : probe.zeilen()) {
            // Keeps the lines about the translator and drops start and switch messages. The arrow
            // is searched with spaces around it, because the "en→de" in the wanted lines has none.
            if (zeile.find("uebersetzen:") != std::string::npos &&
                zeile.find("Start") == std::string::npos && zeile.find(" → ") == std::string::npos) {
                zeilen.push_back(zeile);
            }
        }
        EXPECT_EQ(zeilen, erwartet);
    }
}

TEST(ZudadavizerKanalWaechterTest, TheStatisticsLineComesEveryFiveSecondsAndStartsAfresh) {
    KanalProbe probe;
    const auto kanal = probe.laufend(test::kanalKonfig());
    ASSERT_TRUE(kanal);
    probe.capture.clear();
    // The first pass writes its line at once, without waiting five seconds. Figures with no values
    // show a dash, while counts and shares show 0.
    kanal->wache();
    EXPECT_EQ(probe.zeilen(),
              Texte{"notice hoeren: rueckstand=0.0s max=0.0s ring=0.0s ring_max=0.0s abstand "
                    "p50=–s p90=–s n=0 tempo 1.0×:0% 1.12×:0% 1.24×:0% asr=–ms mt=–ms tts=–ms "
                    "stuecke=0 segmente=0 luecken=0 vorlauf=0×–s bereit=2/2 A › B › C"});
    probe.uebersetzer()->liefere(stueck(0, {"eins"}));
    probe.pumpe();
    // 4.99 s after the first line there is no second one; the last 0.01 s completes the five
    // seconds.
    probe.uhr->advance(4.99);
    kanal->wache();
    EXPECT_EQ(probe.zeilen().size(), 1U);
    probe.uhr->advance(0.01);
    kanal->wache();
    const Texte zeilen = probe.zeilen();
    ASSERT_EQ(zeilen.size(), 2U);
    EXPECT_NE(zeilen[1].find("tts=10ms stuecke=1 segmente=0 luecken=0 vorlauf=1×2.0s bereit=2/2"),
              std::string::npos)
        << zeilen[1];
    // Writing the line empties the figures, so the piece counted in this line does not appear in
    // the next one.
    EXPECT_EQ(kanal->statistik(), ZudadavizerKanal::Statistik{});
}

TEST(ZudadavizerKanalWaechterTest, ARecognitionOnlyLineSaysSoAndCountsOnlyReadyEngines) {
    KanalProbe probe;
    // The last argument makes this a channel that only recognises, and baue leaves starting it to
    // the test.
    const auto kanal = probe.baue(test::kanalKonfig(), "andere", "en", "de", true);
    ASSERT_TRUE(kanal);
    ASSERT_TRUE((*kanal)->starte());
    probe.capture.clear();
    (*kanal)->wache();
    ASSERT_EQ(probe.zeilen().size(), 1U);
    const std::string zeile = probe.zeilen()[0];
    // The 2 stands for recogniser and translator. Here the translator does not exist, so 1/2 is
    // all there can be; in the second half 1/2 means that A is still starting.
    EXPECT_NE(zeile.find(" bereit=1/2 nur_erkennen A › – › –"), std::string::npos) << zeile;

    KanalProbe langsam;
    langsam.vorgabe("A", {});
    const auto startet = langsam.laufend(test::kanalKonfig());
    ASSERT_TRUE(startet);
    langsam.capture.clear();
    startet->wache();
    EXPECT_NE(langsam.zeilen().at(0).find(" bereit=1/2 A › B › C"), std::string::npos);
}

// Leaves the other figures at their defaults, so a test of the tempo shares depends on nothing
// else.
ZudadavizerKanal::Statistik mitTempo(std::map<double, std::int64_t> tempo) {
    ZudadavizerKanal::Statistik s;
    s.tempo = std::move(tempo);
    return s;
}

TEST(ZudadavizerKanalWaechterTest, StatisticsLineFromItsFigures) {
    // The lists are unsorted on purpose of the check. Sorted, the delays are 0.5, 1.25 and 2.0:
    // 0.5 × 3 cut to position 1 gives 1.25, and 0.9 × 3 cut to 2 gives 2.00. With two values the
    // median position is 1, the larger one, hence asr 201 from 200.6 and a lead-in of 2.0.
    ZudadavizerKanal::Statistik voll;
    voll.abstand = {2.0, 0.5, 1.25};
    voll.tempo = {{1.0, 1}, {1.24, 1}};
    voll.asrMs = {100.4, 200.6};
    voll.mtMs = {30};
    voll.ttsMs = {12.5, 80};
    voll.luecken = 1;
    voll.vorlaufS = {2.0, 1.5};
    voll.stuecke = 2;
    voll.segmente = 1;
    voll.rueckstandMax = 3.26;
    voll.ringMax = 5.26;
    struct Fall {
        ZudadavizerKanal::Statistik statistik;
        std::int64_t bereit;
        double rueckstand;
        double ring;
        std::string zeile;
    };
    const std::vector<Fall> faelle{
        {{}, 0, 0, 0,
         "rueckstand=0.0s max=0.0s ring=0.0s ring_max=0.0s abstand p50=–s p90=–s n=0 tempo "
         "1.0×:0% 1.12×:0% 1.24×:0% asr=–ms mt=–ms tts=–ms stuecke=0 segmente=0 luecken=0 "
         "vorlauf=0×–s bereit=0/2"},
        {voll, 2, 1.26, 3.26,
         "rueckstand=1.3s max=3.3s ring=3.3s ring_max=5.3s abstand p50=1.25s p90=2.00s n=3 tempo "
         "1.0×:50% 1.12×:0% 1.24×:50% asr=201ms mt=30ms tts=80ms stuecke=2 segmente=1 luecken=1 "
         "vorlauf=2×2.0s bereit=2/2"},
    };
    for (const Fall& fall : faelle) {
        EXPECT_EQ(ZudadavizerKanal::statistikZeile(fall.statistik, fall.bereit, fall.rueckstand,
                                                   fall.ring),
                  fall.zeile);
    }
    struct TempoFall {
        std::map<double, std::int64_t> tempo;
        std::string teil;
    };
    // 1.36 has no column but still counts in the total. One of two pieces at 1.0 therefore gives
    // 50%, and the shares shown need not add up to 100.
    const std::vector<TempoFall> tempi{
        {{{1.0, 3}, {1.12, 1}}, " tempo 1.0×:75% 1.12×:25% 1.24×:0% "},
        {{{1.36, 4}}, " tempo 1.0×:0% 1.12×:0% 1.24×:0% "},
        {{{1.0, 1}, {1.36, 1}}, " tempo 1.0×:50% 1.12×:0% 1.24×:0% "},
    };
    for (const TempoFall& fall : tempi) {
        const std::string zeile = ZudadavizerKanal::statistikZeile(mitTempo(fall.tempo), 0, 0, 0);
        EXPECT_NE(zeile.find(fall.teil), std::string::npos) << zeile;
    }
}

TEST(ZudadavizerKanalWaechterTest, QuantileIsTheSortedValueAtTheTruncatedPosition) {
    struct Fall {
        std::vector<double> werte;
        double p;
        double erwartet;
    };
    // For four values 0.5 × 4 = 2 is the third one, 3. With p = 1.0 and two values the position
    // would be 2, one past the end, so it is held at the last value.
    const std::vector<Fall> faelle{
        {{3, 1, 2}, 0.5, 2},
        {{1, 2, 3, 4}, 0.5, 3},
        {{7}, 0.0, 7},
        {{7}, 0.5, 7},
        {{7}, 0.99, 7},
        {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 0.9, 10},
        {{1, 2}, 1.0, 2},
    };
    for (const Fall& fall : faelle) {
        EXPECT_EQ(quantil(fall.werte, fall.p), fall.erwartet) << fall.p;
    }
    // An empty list gives NaN, and zahlText prints NaN as a dash. Together they produce the dashes
    // of a statistics line without values.
    EXPECT_TRUE(std::isnan(quantil({}, 0.5)));
    EXPECT_EQ(zahlText(2, nan), "–");
    EXPECT_EQ(zahlText(0, 200.6), "201");
}

// With the process locale German, printf writes "1,12"; the statistics line must not.
TEST(ZudadavizerKanalWaechterTest, TheLineIsTheSameUnderAGermanLocale) {
    std::string zeile;
    char gedruckt[16];
    {
        const tessora::testing::GermanLocale deutsch;
        ASSERT_TRUE(deutsch.active()) << "de_DE.UTF-8 lässt sich nicht erzeugen (Paket locales)";
        // Printed as a control while the locale is active: without the comma in this text, the
        // checks on the line would prove nothing.
        std::snprintf(gedruckt, sizeof gedruckt, "%.2f", 1.12);
        zeile = ZudadavizerKanal::statistikZeile(mitTempo({{1.0, 3}, {1.12, 1}}), 2, 1.26, 3.26);
    }
    ASSERT_STREQ(gedruckt, "1,12");  // the locale is in force
    EXPECT_NE(zeile.find("1.12×:25%"), std::string::npos) << zeile;
    EXPECT_NE(zeile.find("rueckstand=1.3s"), std::string::npos) << zeile;
}

}  // namespace
}  // namespace tessora
