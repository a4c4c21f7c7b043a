// Speech placement: tempo, lead-in, silent pieces, a missing or hanging voice, the replacement
// table and the output area.

#include "NorvKamera/interpreter/ZudadavizerKanal.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/regex.h>

#include "KanalProbe.h"

namespace tessora {
namespace {

using test::KanalProbe;
using test::stueck;
using Texte = std::vector<std::string>;

// Checks how translated pieces become sound in the output area and what happens when they cannot.
// The scripted translator delivers pieces, pumpe carries them through the queues to the voice, and
// the tests then read positions in the area, the stored pieces and the log. The amount of waiting
// sound drives both the lead-in silence and the tempo, so several tests fill the area first.
// Positions count values at 48 kHz, so 2 s are 96000. Clearing the captured log before the action
// keeps start-up lines out of the comparison.
constexpr std::int64_t tonProWort = 12000;  // SkriptStimme: 0.25 s at 48 kHz

// `sekunden` of silence already waiting in the output area.
void fuelle(ZudadavizerKanal& kanal, double sekunden) {
    // A null pointer writes silence; 2.5 s become 120000 values. The channel sees them as waiting
    // sound, though they belong to no piece or sentence.
    kanal.ausgabe.write(nullptr, static_cast<std::int64_t>(sekunden * 48000));
}

TEST(ZudadavizerKanalVorlesenTest, OnlyANewSentenceGetsTheLeadInThatIsStillMissing) {
    KanalProbe probe;
    const auto kanal = probe.laufend(test::kanalKonfig());
    ASSERT_TRUE(kanal);
    const auto b = probe.uebersetzer();
    b->liefere(stueck(0, {"eins"}));
    b->liefere(stueck(0, {"zwei"}));
    probe.pumpe();
    auto stuecke = kanal->stuecke();
    ASSERT_EQ(stuecke.size(), 2U);
    EXPECT_EQ(stuecke[0].start, 96000);
    EXPECT_EQ(stuecke[0].laenge, tonProWort);
    // "zwei" belongs to the sentence already begun, so it follows at 96000 + 12000 = 108000 with
    // no silence between.
    EXPECT_EQ(stuecke[1].start, 96000 + tonProWort);
    // Reading also empties the area: after these 96000 values and the 12000 of "eins", just the
    // 12000 of "zwei" are left, which the next step relies on.
    const std::vector<float> stille = test::hoere(kanal->ausgabe, 96000, 50.0);
    EXPECT_TRUE(std::all_of(stille.begin(), stille.end(), [](float x) { return x == 0.0F; }));
    const std::vector<float> ton = test::hoere(kanal->ausgabe, tonProWort, 52.0);
    EXPECT_NE(ton.at(100), 0.0F);

    // 0.25 s of sentence 0 still wait: sentence 1 gets the other 1.75 s.
    b->liefere(stueck(1, {"drei"}));
    probe.pumpe();
    // 96000 + 24000 + 84000 = 204000, where 84000 values are the 1.75 s.
    EXPECT_EQ(kanal->stuecke().back().start, 96000 + 2 * tonProWort + 84000);
    // 2 s or more wait: no silence, and 0.0 is recorded.
    b->liefere(stueck(2, {"vier"}));
    probe.pumpe();
    // Before this piece 84000 + 12000 + 12000 = 108000 values wait, which is 2.25 s, so it starts
    // straight after "drei" at 216000.
    EXPECT_EQ(kanal->stuecke().back().start, 96000 + 3 * tonProWort + 84000);
    // There is one entry for each new sentence; the second piece of sentence 0 adds none.
    EXPECT_EQ(kanal->statistik().vorlaufS, (std::vector<double>{2.0, 1.75, 0.0}));
}

TEST(ZudadavizerKanalVorlesenTest, TempoRisesWithTheBacklogBeyondTheLeadIn) {
    struct Fall {
        double wartend;
        double tempo;
    };
    // The 2 s of lead-in are taken off before the tempo is looked up. 5 s leave 3, below the step
    // at 4; 6 s leave 4, which already reaches it; 22 s leave 20, past the top step, and stay at
    // 1.24.
    for (const Fall fall : {Fall{5, 1.0}, Fall{6, 1.12}, Fall{22, 1.24}}) {
        SCOPED_TRACE(fall.wartend);
        KanalProbe probe;
        const auto kanal =
            probe.laufend(test::kanalKonfig(R"({"tempo": {"0": 1.0, "4": 1.12, "8": 1.24}})"));
        ASSERT_TRUE(kanal);
        fuelle(*kanal, fall.wartend);
        probe.uebersetzer()->liefere(stueck(0, {"eins"}));
        probe.pumpe();
        EXPECT_EQ(probe.stimme()->gesprochen().at(0).second, fall.tempo);
        ASSERT_EQ(kanal->stuecke().size(), 1U);
        EXPECT_EQ(kanal->stuecke()[0].tempo, fall.tempo);
        const auto statistik = kanal->statistik();
        EXPECT_EQ(statistik.tempo, (std::map<double, std::int64_t>{{fall.tempo, 1}}));
        EXPECT_DOUBLE_EQ(statistik.rueckstandMax, fall.wartend - 2.0);
        // The maximum is taken before the new piece is written; afterwards 5 s of waiting sound
        // would show as more than 5.
        EXPECT_DOUBLE_EQ(statistik.ringMax, fall.wartend);
        EXPECT_EQ(statistik.stuecke, 1);
        EXPECT_EQ(statistik.ttsMs, std::vector<double>{10});
    }
}

TEST(ZudadavizerKanalVorlesenTest, SilentPiecesAreRetriedOrCountAsHeard) {
    struct Fall {
        const char* name;
        std::vector<std::string> woerter;
        bool stummNurSchnell;  // else silent at every tempo
        std::optional<std::string> zeile;
        bool platziert;
    };
    // Silence from pure punctuation is expected and logs nothing. Silence from real words is
    // retried at tempo 1.0 and, if it stays, logged with the number of words lost.
    const std::vector<Fall> faelle{
        {"punctuation only", {"…", "–"}, false, std::nullopt, false},
        {"retried at base tempo", {"zwei", "worte"}, true,
         "notice hoeren: Stück stumm bei Tempo 1.12, im Grundtempo neu gesprochen", true},
        {"silent at every tempo", {"zwei", "worte"}, false,
         "error hoeren: Stück stumm, 2 Wörter nicht gesprochen", false},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        KanalProbe probe;
        const auto kanal = probe.laufend(test::kanalKonfig());
        ASSERT_TRUE(kanal);
        // 0.5 s beyond the lead-in raises the tempo above 1.0. Without that there would be no
        // slower tempo to retry at.
        fuelle(*kanal, 2.5);  // tempo 1.12
        const bool nurSchnell = fall.stummNurSchnell;
        probe.stimme()->antworte([nurSchnell](const std::string& text, double tempo) {
            if (nurSchnell && tempo == 1.0) return test::SkriptStimme("ton").sprich(text, tempo);
            return std::optional(test::stille());
        });
        probe.capture.clear();
        probe.uebersetzer()->liefere(stueck(0, fall.woerter));
        probe.pumpe();
        const Texte erwartet = fall.zeile ? Texte{*fall.zeile} : Texte{};
        EXPECT_EQ(probe.zeilen(), erwartet);
        EXPECT_EQ(kanal->stuecke().size(), fall.platziert ? 1U : 0U);
        if (fall.platziert) {
            EXPECT_EQ(kanal->stuecke()[0].tempo, 1.12);  // the chosen tempo stays recorded
            continue;
        }
        const auto segment = kanal->segmente().at(0);
        // A piece that was not placed cannot begin through playback, so it counts as begun at
        // once, with an empty time for each of its two words. Otherwise its sentence would wait
        // for it and not be reported as heard.
        EXPECT_EQ(segment.stueckeBegonnen, 1);
        EXPECT_EQ(segment.wortBeginn, (std::vector<std::optional<double>>(2, std::nullopt)));
        EXPECT_EQ(probe.protokoll->satz("hoeren", 0)->vorlesen, "C");
    }
}

TEST(ZudadavizerKanalVorlesenTest, WithoutVoiceEveryPieceFailsOnceAndStillCounts) {
    KanalProbe probe;
    const auto kanal = probe.laufend(test::kanalKonfig());
    ASSERT_TRUE(kanal);
    probe.stimme()->fallAus("Stimme fehlt");
    probe.capture.clear();
    probe.uebersetzer()->liefere(stueck(0, {"eins"}));
    probe.uebersetzer()->liefere(stueck(0, {"zwei"}));
    probe.uebersetzer()->beende(test::satzEnde(0, "eins zwei"));
    probe.pumpe();
    EXPECT_EQ(probe.zeilen(), (Texte{"error hoeren: Vorlesen gescheitert",
                                     "error hoeren: Vorlesen gescheitert"}));
    // A failed piece writes nothing, not even the lead-in silence of its new sentence.
    EXPECT_EQ(kanal->ausgabe.writePos(), 0);
    std::vector<std::int64_t> gehoert;
    kanal->onSatzGehoert = [&](std::int64_t satz) { gehoert.push_back(satz); };
    // The end expects two pieces and both failed ones count as begun, so a single watchdog pass
    // reports the sentence. The callback can be set this late because wache calls it, not the
    // pump.
    kanal->wache();
    EXPECT_EQ(gehoert, std::vector<std::int64_t>{0});
}

// A voice that hangs without failing: its wait counts as a slow result, so the switch replaces
// it on the ordinary too-slow path, and the switch hears of it before the failure is logged.
TEST(ZudadavizerKanalVorlesenTest, AVoiceWithoutResultReportsItsWaitBeforeFailing) {
    KanalProbe probe;
    const auto kanal = probe.laufend(test::kanalKonfig(
        R"({"weichen": {"standard": {"vorlesen": ["C", "C2"]}},
            "grenzen": {"vorlesen_ms": 3000, "anzahl": 1}})"));
    ASSERT_TRUE(kanal);
    const auto uhr = probe.uhr;
    // The scripted voice moves the shared clock on by 4 s and returns no result. The wait is
    // therefore measured as 4000 ms, above the limit of 3000, and with "anzahl" at 1 a single slow
    // result is enough for the switch.
    probe.stimme("C")->antworte([uhr](const std::string&, double) {
        uhr->advance(4.0);
        return std::optional<SprechErgebnis>();
    });
    probe.capture.clear();
    probe.uebersetzer()->liefere(stueck(0, {"eins"}));
    probe.pumpe();
    const Texte zeilen = probe.zeilen();
    const auto langsam = std::find(
        zeilen.begin(), zeilen.end(),
        "error hoeren en→de vorlesen: C fällt aus: zu langsam: 1× über 3000 ms, zuletzt 4000 ms");
    const auto gescheitert =
        std::find(zeilen.begin(), zeilen.end(), "error hoeren: Vorlesen gescheitert");
    // Both lines must be found before their iterators are compared, as end() would make the order
    // meaningless.
    ASSERT_NE(langsam, zeilen.end());
    ASSERT_NE(gescheitert, zeilen.end());
    EXPECT_LT(langsam, gescheitert);
    EXPECT_EQ(kanal->vorlesen->stand().aktiv, "C2");

    probe.uebersetzer()->liefere(stueck(0, {"zwei"}));
    probe.pumpe();
    // C2 speaks just "zwei"; "eins" failed with C and is not repeated.
    EXPECT_EQ(probe.stimme("C2")->gesprochen().size(), 1U);
}

TEST(ZudadavizerKanalVorlesenTest, AFullAreaTakesWhatFitsAndSaysHowMuchWasLost) {
    KanalProbe probe;
    const auto kanal = probe.laufend(test::kanalKonfig());
    ASSERT_TRUE(kanal);
    // Leaves room for 1000 values. The piece has 12000, so 11000 are lost. Far more than 2 s are
    // waiting, so no lead-in takes up part of the room.
    kanal->ausgabe.write(nullptr, ZudadavizerKanal::ausgabeGroesse - 1000);
    probe.capture.clear();
    probe.uebersetzer()->liefere(stueck(0, {"eins"}));
    probe.pumpe();
    EXPECT_EQ(probe.zeilen(), Texte{"error hoeren: Ausgabe-Ring voll, 11000 Werte verworfen"});
    ASSERT_EQ(kanal->stuecke().size(), 1U);
    // The stored length is what was written, not what the voice returned.
    EXPECT_EQ(kanal->stuecke()[0].laenge, 1000);
}

// Replacement entries that overlap gave a different spoken text in every build while the
// table's storage order decided: longer search texts go first, equal lengths in code-point
// order, and an empty search text is skipped.
TEST(ZudadavizerKanalVorlesenTest, ReplacementsApplyLongerSearchTextsFirst) {
    struct Fall {
        std::vector<std::string> woerter;
        std::string text;
    };
    // The other order would show in each result: "Dr." first gives "Doktor med. Weber", "ab" first
    // turns "aab" into "ax", and "é" first turns "éé" into "ee".
    const std::vector<Fall> faelle{
        {{"Dr.", "med.", "Weber"}, "Doktor der Medizin Weber"},
        {{"Dr.", "Weber"}, "Doktor Weber"},
        {{"aab"}, "bb"},  // "aa" before "ab"
        {{"éé"}, "E"},    // two code points, before the one-letter "é"
    };
    KanalProbe probe;
    const auto kanal = probe.laufend(test::kanalKonfig(R"({"sprachen": {"de": {"ersetzen":
        {"Dr.": "Doktor", "Dr. med.": "Doktor der Medizin", "": "X", "ab": "x", "aa": "b",
         "é": "e", "éé": "E"}}}})"));
    ASSERT_TRUE(kanal);
    for (std::size_t i = 0; i < faelle.size(); ++i) {
        probe.uebersetzer()->liefere(stueck(static_cast<std::int64_t>(i), faelle[i].woerter));
    }
    probe.pumpe();
    const auto gesprochen = probe.stimme()->gesprochen();
    const auto stuecke = kanal->stuecke();
    ASSERT_EQ(gesprochen.size(), faelle.size());
    ASSERT_EQ(stuecke.size(), faelle.size());
    for (std::size_t i = 0; i < faelle.size(); ++i) {
        EXPECT_EQ(gesprochen[i].first, faelle[i].text);
        EXPECT_EQ(stuecke[i].text, faelle[i].text);
        // The table changes the text of the piece but not its word list, so the words still line
        // up with the translator's times per word.
        EXPECT_EQ(stuecke[i].woerter, faelle[i].woerter);
    }
}

TEST(ZudadavizerKanalVorlesenTest, SpokenFormsChangeWhatIsSaidNotThePieceText) {
    KanalProbe probe;
    const auto kanal = probe.laufend(test::kanalKonfig());
    ASSERT_TRUE(kanal);
    UErrorCode status = U_ZERO_ERROR;
    Sprechformen formen;
    // The key is in lower case while the pattern ignores case, so the "Weber" found in the text
    // must be lower-cased before it is looked up.
    formen.ersatz["weber"] = "Wäber";
    // The lookarounds refuse a letter or digit on either side, so a longer word such as "Weberei"
    // would stay as it is. reset takes ownership of the compiled pattern.
    formen.ausdruck.reset(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(R"((?<![\p{L}\p{N}])(?:weber)(?![\p{L}\p{N}]))"),
        UREGEX_CASE_INSENSITIVE, status));
    ASSERT_TRUE(U_SUCCESS(status));
    kanal->setzeSchutz(Begriffsschutz::leer(), formen, 1);
    probe.uebersetzer()->liefere(stueck(0, {"Frau", "Weber"}));
    probe.pumpe();
    EXPECT_EQ(probe.stimme()->gesprochen().at(0).first, "Frau Wäber");
    // The replacement table of the test before also changes the stored text; spoken forms reach
    // the voice alone.
    EXPECT_EQ(kanal->stuecke().at(0).text, "Frau Weber");
}

TEST(ZudadavizerKanalVorlesenTest, PieceAudioIsCountedPerSentenceForSharing) {
    KanalProbe probe;
    // The builder has to be in place before the channel is built. Its factory is not expected to
    // run and returns an error if it does; what matters is the second function, by which C counts
    // as a system voice.
    probe.bauer = std::make_shared<BausteinBauer>();
    probe.bauer->registriereSystemstimme(
        [](const BausteinBauer::Auftrag&) -> BausteinBauer::Ergebnis {
            return base::unexpected(ZudadavizerFehler::baustein("nie gebaut"));
        },
        [](const Baustein& baustein) { return baustein.name() == "C"; });
    const auto kanal = probe.laufend(test::kanalKonfig());
    ASSERT_TRUE(kanal);
    struct Ton {
        std::int64_t satz;
        std::int64_t index;
        std::size_t proben;
        std::string text;
        bool system;
        bool operator==(const Ton&) const = default;
    };
    std::vector<Ton> toene;
    // The span is just a view of the samples, so the test keeps their number and does not hold on
    // to the span after the call.
    kanal->onStueckTon = [&](std::int64_t satz, std::int64_t index, std::span<const float> proben,
                             const std::string& text, bool system) {
        toene.push_back({satz, index, proben.size(), text, system});
    };
    const auto b = probe.uebersetzer();
    b->liefere(stueck(0, {"eins", "zwei"}));
    b->liefere(stueck(0, {"drei"}));
    b->liefere(stueck(1, {"vier"}));
    probe.pumpe();
    EXPECT_EQ(toene, (std::vector<Ton>{{0, 0, 2 * tonProWort, "eins zwei", true},
                                       {0, 1, tonProWort, "drei", true},
                                       {1, 0, tonProWort, "vier", true}}));

    // Past 64 sentences only the last 32 keep their count.
    for (std::int64_t satz = 2; satz <= 64; ++satz) b->liefere(stueck(satz, {"x"}));
    // Sentences 0 to 64 make 65 counts, one past the limit, so those of 33 to 64 remain. Sentence
    // 10 therefore starts again at index 0, while 40 goes on with index 1.
    b->liefere(stueck(10, {"x"}));
    b->liefere(stueck(40, {"x"}));
    probe.pumpe();
    EXPECT_EQ(toene[toene.size() - 2].index, 0);
    EXPECT_EQ(toene.back().index, 1);
}

}  // namespace
}  // namespace tessora
