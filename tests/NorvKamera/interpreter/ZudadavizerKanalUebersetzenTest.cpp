// The direction's second half on its control queue: translated pieces, sentence ends, the
// comparison engines and the back-translation check.

#include "NorvKamera/interpreter/ZudadavizerKanal.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KanalProbe.h"

namespace tessora {
namespace {

using test::erkennung;
using test::KanalProbe;
using test::satzEnde;
using test::stueck;
using Texte = std::vector<std::string>;

// Drives a running channel through its probe and checks what translated pieces and sentence ends
// do to speech, sentence records, statistics and callbacks. Deliveries from a scripted engine wait
// in queues until pumpe runs them, so a test first delivers, then pumps, then reads. Engine B
// translates and C speaks on the active path; with this configuration E and F run beside them for
// comparison. Later tests link a reverse channel for the back-translation check and script the
// term protection, whose placeholders have to come back as real words.
constexpr const char* mitVergleich =
    R"({"weichen": {"standard": {"vergleich": {"uebersetzen": "E", "vorlesen": "F"}}}})";

// The two paths must not mix: both translators deliver for sentence 0, yet the segment's piece
// count and mtMs take B's two pieces and leave out E's 80.6.
TEST(ZudadavizerKanalUebersetzenTest, ActivePiecesAreSpokenComparisonPiecesOnlyMeasured) {
    KanalProbe probe;
    const auto kanal = probe.laufend(test::kanalKonfig(mitVergleich));
    ASSERT_TRUE(kanal);
    probe.erkenner()->liefere(erkennung(true, {"hello", "world"}));
    probe.pumpe();
    probe.uebersetzer("B")->liefere(stueck(0, {"hallo"}, 30.4));
    probe.uebersetzer("B")->liefere(stueck(0, {"welt"}, 12));
    probe.uebersetzer("E")->liefere(stueck(0, {"servus"}, 80.6));
    probe.pumpe();

    EXPECT_EQ(probe.stimme("C")->gesprochen(),
              (std::vector<std::pair<std::string, double>>{{"hallo", 1.0}, {"welt", 1.0}}));
    EXPECT_EQ(probe.stimme("F")->gesprochen(),
              (std::vector<std::pair<std::string, double>>{{"servus", 1.0}}));
    EXPECT_EQ(kanal->stuecke().size(), 2U);
    EXPECT_EQ(kanal->segmente().at(0).stueckeAngekommen, 2);
    const auto statistik = kanal->statistik();
    EXPECT_EQ(statistik.mtMs, (std::vector<double>{30.4, 12}));
    EXPECT_EQ(statistik.asrMs, (std::vector<double>{250, 250}));

    // The comparison translator's sentence end fills only the comparison fields.
    probe.uebersetzer("E")->beende(satzEnde(0, "servus welt"));
    probe.pumpe();
    // The expectation must stay open here. If E's end set it, the sentence could count as heard
    // while B still owes pieces.
    EXPECT_FALSE(kanal->segmente().at(0).stueckeErwartet);
    auto satz = probe.protokoll->satz("hoeren", 0);
    EXPECT_EQ(satz->uebersetzen, "B");
    // The record keeps the first piece's 30.4, rounded to 30; the later 12 goes into the
    // statistics but does not replace it.
    EXPECT_EQ(satz->mtMs, 30);
    EXPECT_EQ(satz->vergleichUebersetzen, "E");
    // 80.6 becomes 81, so the value is rounded and not cut off.
    EXPECT_EQ(satz->vergleichMtMs, 81);
    EXPECT_EQ(satz->textVergleichUebersetzen, "servus welt");
    EXPECT_FALSE(satz->textZiel);
    EXPECT_EQ(satz->vergleichVorlesen, "F");
    EXPECT_EQ(satz->vergleichTtsMs, 10);
    EXPECT_EQ(satz->vorlesen, "C");
}

TEST(ZudadavizerKanalUebersetzenTest, ABusyComparisonVoiceSkipsPieces) {
    KanalProbe probe;
    const auto kanal = probe.laufend(test::kanalKonfig(mitVergleich));
    ASSERT_TRUE(kanal);
    probe.uebersetzer("E")->liefere(stueck(0, {"eins"}));
    probe.uebersetzer("E")->liefere(stueck(0, {"zwei"}));
    // Pumping just the control queue hands over "eins" and then meets "zwei" while F has not
    // spoken yet, so "zwei" is dropped instead of queued. The full pump lets F finish, and "drei"
    // finds it free.
    probe.queue("hoeren", ".steuer").pumpe();
    probe.pumpe();
    probe.uebersetzer("E")->liefere(stueck(0, {"drei"}));
    probe.pumpe();
    EXPECT_EQ(probe.stimme("F")->gesprochen(),
              (std::vector<std::pair<std::string, double>>{{"eins", 1.0}, {"drei", 1.0}}));
    EXPECT_TRUE(probe.stimme("C")->gesprochen().empty());
}

TEST(ZudadavizerKanalUebersetzenTest, TheActiveSentenceEndFixesTheExpectationAndTheRecord) {
    struct Fall {
        const char* name;
        const char* konfig;
        std::string ziel;
        bool gemeldet;
        std::string rueck;
    };
    // With checks on the result is "verworfen" because no reverse channel is set, with checks off
    // it is "aus", and an empty translation leaves it at "offen". The doubled space in "hallo
    // welt" stays in the recorded text but still gives two words.
    const std::vector<Fall> faelle{
        {"checks on", R"({})", "hallo  welt", true, "verworfen"},
        {"checks off", R"({"pruefen": {"rueck": false}, "texte_loggen": true})", "hallo welt",
         true, "aus"},
        {"empty translation", R"({})", "", false, "offen"},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        KanalProbe probe;
        const auto kanal = probe.laufend(test::kanalKonfig(fall.konfig));
        ASSERT_TRUE(kanal);
        std::vector<std::pair<std::int64_t, std::string>> uebersetzt;
        kanal->onUebersetzt = [&](std::int64_t satz, const std::string& text) {
            uebersetzt.emplace_back(satz, text);
        };
        probe.uebersetzer()->liefere(stueck(0, {"hallo"}));
        probe.uebersetzer()->beende(satzEnde(0, fall.ziel, {1.0}, "hello world"));
        probe.pumpe();

        const auto segment = kanal->segmente().at(0);
        // The expected number comes from the one piece that arrived before the end, so an end
        // handled ahead of its pieces would set it too low.
        EXPECT_EQ(segment.stueckeErwartet, 1);
        EXPECT_EQ(segment.diagEU, std::vector<double>{1.0});
        EXPECT_EQ(kanal->statistik().segmente, 1);
        const auto satz = probe.protokoll->satz("hoeren", 0);
        EXPECT_EQ(satz->uebersetzen, "B");
        EXPECT_EQ(satz->textZiel, fall.ziel);
        EXPECT_EQ(satz->woerterZiel, fall.ziel.empty() ? 0 : 2);
        EXPECT_EQ(satz->textQuelle, "hello world");  // none was recorded yet
        EXPECT_EQ(satz->rueck, fall.rueck);
        EXPECT_FALSE(satz->begriffe);
        // An empty translation is recorded and counted as a segment, but it is not reported
        // through onUebersetzt.
        EXPECT_EQ(uebersetzt.size(), fall.gemeldet ? 1U : 0U);
        // Texts reach the log only when the configuration says so.
        EXPECT_EQ(probe.hatZeile("notice hoeren Satz 0: hello world → hallo welt"),
                  std::string(fall.konfig).find("texte_loggen") != std::string::npos);
    }
}

TEST(ZudadavizerKanalUebersetzenTest, BackTranslationNeedsAReadyReverseTranslator) {
    struct Fall {
        const char* name;
        std::string gegenQuelle;
        std::string gegenZiel;
        bool bereit;
        bool gefragt;
    };
    // The channel runs from en to de, so its partner must translate de to en. Where nothing can be
    // asked the check closes at once as "verworfen"; a sent request holds it at "offen" until the
    // answer comes.
    const std::vector<Fall> faelle{
        {"reverse and ready", "de", "en", true, true},
        {"another pair", "de", "fr", true, false},
        {"not ready", "de", "en", false, false},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        KanalProbe probe;
        const auto konfig = test::kanalKonfig(R"({"sprachen": {"fr": {"stimme": "eve"}}})");
        const auto kanal = probe.laufend(konfig);
        ASSERT_TRUE(kanal);
        probe.vorgabe("B", {});  // the reverse direction's translator stays startet
        // The forward channel already has its ready B, so this setting touches just the B built
        // next, for the reverse channel.
        if (fall.bereit) probe.vorgabe("B", KanalProbe::sofortBereit());
        const auto gegen = probe.laufend(konfig, "sprechen", fall.gegenQuelle, fall.gegenZiel);
        ASSERT_TRUE(gegen);
        kanal->setzeGegenrichtung(gegen);
        // The scripted protection swaps "Anna" for "XQ1" in the text that is sent back and keeps
        // the pair for restoring the answer.
        probe.textSchutz = {{"XQ1 sagt hallo", {{"XQ1", "Anna"}}}};

        probe.erkenner()->liefere(erkennung(true, {"Anna", "says", "hello"}));
        probe.uebersetzer("B")->beende(satzEnde(0, "Anna sagt hallo"));
        probe.pumpe();
        // Index 1 picks the second B that was built, the one of the reverse channel.
        const auto rueckUebersetzer = probe.uebersetzer("B", 1);
        const auto anfragen = rueckUebersetzer->anfragen();
        ASSERT_EQ(anfragen.size(), fall.gefragt ? 1U : 0U);
        if (!fall.gefragt) {
            EXPECT_EQ(probe.protokoll->satz("hoeren", 0)->rueck, "verworfen");
            continue;
        }
        EXPECT_EQ(anfragen[0].first, "XQ1 sagt hallo");
        // The second value lies 8 s past the probe's clock, which stands at 100.
        EXPECT_EQ(anfragen[0].second, 100.0 + 8.0);
        EXPECT_EQ(probe.protokoll->satz("hoeren", 0)->rueck, "offen");
        // The answer has the placeholder in lower case and a doubled space. Restoring must cope
        // with both to reach "Anna says hello", which equals the recognised sentence and so gives
        // "ok".
        ASSERT_TRUE(rueckUebersetzer->beantworte("xq1 says  hello"));
        const auto satz = probe.protokoll->satz("hoeren", 0);
        EXPECT_EQ(satz->rueck, "ok");
        EXPECT_EQ(satz->textRueck, "Anna says hello");
    }
}

// Unlike the cases above, no partner is set at all. The check must cope with that and must not ask
// the forward translator in its place.
TEST(ZudadavizerKanalUebersetzenTest, WithoutReverseDirectionNothingIsAsked) {
    KanalProbe probe;
    const auto kanal = probe.laufend(test::kanalKonfig());
    ASSERT_TRUE(kanal);
    probe.erkenner()->liefere(erkennung(true, {"hello"}));
    probe.uebersetzer()->beende(satzEnde(0, "hallo"));
    probe.pumpe();
    EXPECT_EQ(probe.protokoll->satz("hoeren", 0)->rueck, "verworfen");
    EXPECT_TRUE(probe.uebersetzer()->anfragen().empty());
}

// Builds the protection's answer for "Anna München": München travels as XQ1 and comes back as
// Munich, while Anna stays in the text as written and is just listed as a hit to be counted.
Begriffsschutz::Geschuetzt muenchen(double eu) {
    const Begriffsschutz::Treffer geschuetzt{1, 2, {.schreibung = "München", .ziel = "Munich",
                                                    .schuetzen = true}};
    const Begriffsschutz::Treffer geschrieben{0, 1, {.schreibung = "Anna", .ziel = "Anna"}};
    return {erkennung(true, {"Anna", "XQ1"}, eu).woerter, {{"XQ1", "Munich"}},
            {geschrieben, geschuetzt}};
}

TEST(ZudadavizerKanalUebersetzenTest, SentenceEndRestoresTermsInBothTextsAndCountsThem) {
    KanalProbe probe;
    const auto kanal = probe.laufend(test::kanalKonfig());
    ASSERT_TRUE(kanal);
    // The answer has to be queued before the recognition that uses it, and the pump has to store
    // the marks before the sentence end needs them.
    probe.schutzAntworten.push_back(muenchen(90));
    probe.erkenner()->liefere(erkennung(true, {"Anna", "München"}));
    probe.pumpe();
    probe.uebersetzer()->beende(satzEnde(0, "Anna  xq1", {}, "Anna XQ1"));
    probe.pumpe();
    const auto satz = probe.protokoll->satz("hoeren", 0);
    EXPECT_EQ(satz->textZiel, "Anna Munich");
    // Both hits count, the protected one and the merely written one. Munich appears in the target
    // only after restoring, so a count taken earlier would report it as absent.
    EXPECT_EQ(satz->begriffe, 2);
    EXPECT_EQ(satz->begriffeFehlen, 0);
    // The recorded source text stays that of the recognition.
    EXPECT_EQ(satz->textQuelle, "Anna München");
}

TEST(ZudadavizerKanalUebersetzenTest, MarksOfSentencesFarBehindAreDropped) {
    KanalProbe probe;
    const auto kanal = probe.laufend(test::kanalKonfig());
    ASSERT_TRUE(kanal);
    const auto a = probe.erkenner();
    for (int satz = 0; satz <= 30; ++satz) {
        // Pumping inside the loop makes each scripted answer serve its own sentence. With 30 as
        // the newest sentence the marks reach back 20: 30 - 20 = 10 is kept, 9 is gone.
        if (satz == 9 || satz == 10) probe.schutzAntworten.push_back(muenchen(90));
        a->liefere(erkennung(true, {"wort"}));
        probe.pumpe();
    }
    probe.uebersetzer()->beende(satzEnde(30, "ende"));
    probe.uebersetzer()->liefere(stueck(9, {"XQ1"}));
    probe.uebersetzer()->liefere(stueck(10, {"XQ1"}));
    probe.pumpe();
    const auto gesprochen = probe.stimme()->gesprochen();
    ASSERT_EQ(gesprochen.size(), 2U);
    // Without its marks sentence 9 speaks the bare placeholder, which is what a shorter reach
    // would do to other late pieces.
    EXPECT_EQ(gesprochen[0].first, "XQ1");
    EXPECT_EQ(gesprochen[1].first, "Munich");
}

TEST(ZudadavizerKanalUebersetzenTest, AnswersOfAReplacedTranslatorAreDropped) {
    KanalProbe probe;
    const auto kanal = probe.laufend(
        test::kanalKonfig(R"({"weichen": {"standard": {"uebersetzen": ["B", "B2"]}}})"));
    ASSERT_TRUE(kanal);
    std::vector<std::int64_t> uebersetzt;
    kanal->onUebersetzt = [&](std::int64_t satz, const std::string&) { uebersetzt.push_back(satz); };
    const auto b = probe.uebersetzer("B");
    // B drops out before it delivers, so its piece and its end come from an engine the channel no
    // longer uses. A segment left over from them would mix with B2's work on the same sentence
    // number.
    b->fallAus("abgestürzt");
    b->liefere(stueck(0, {"spaet"}));
    b->beende(satzEnde(0, "spaet"));
    probe.pumpe();
    EXPECT_TRUE(probe.stimme()->gesprochen().empty());
    EXPECT_TRUE(kanal->segmente().empty());
    EXPECT_TRUE(uebersetzt.empty());
}

}  // namespace
}  // namespace tessora
