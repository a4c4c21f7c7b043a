/*
 * Checks HelferUebersetzer in two ways: its conversions between JSON lines and structs directly,
 * and its running behaviour over a scripted fake helper. Probe builds the translator, connects the
 * recorders and waits for the first bereit; recognitions and whole-sentence requests then go in,
 * and pieces, sentence ends and answers are collected in lists. Deadlines come from a hand-driven
 * object, so a test fires them itself instead of waiting. The rule behind the request tests is
 * that a request is answered once, by a reply, a deadline, a stop, a failure or the release of the
 * translator.
 */
#include "NorvKamera/interpreter/HelferUebersetzer.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HandFristen.h"
#include "HelferTestHilfen.h"
#include "NorvKamera/interpreter/HelferOrte.h"
#include "base/HostClock.h"

namespace tessora {
namespace {

using nlohmann::json;
using test::Protokoll;

// Marks an absent value. NaN is unequal even to itself, so results are checked with isnan or by
// the missing key.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The whole line is compared as text, which works because nlohmann::json sorts object keys and
// writes doubles with a decimal point, as in 20.0.
TEST(HelferUebersetzerTest, RelaysRecognitionsAsLines) {
    Erkennung erkennung;
    erkennung.final = true;
    erkennung.n = 3;
    erkennung.t = 20;
    erkennung.bis = 2.5;
    erkennung.seg = 0.5;
    erkennung.rechenS = 0.05;
    // A NaN confidence leaves its key out, since JSON has no NaN. The same holds for the second
    // word below, which comes out without "s".
    erkennung.sicherheit = nan;
    erkennung.woerter = {{"das", 0.5, 1, 10.5, 0.9}, {"ist", 1, 1.5, 11, nan}};
    EXPECT_EQ(HelferUebersetzer::erkennungsObjekt(erkennung, 7).dump(),
              R"({"bis":2.5,"n":3,"rechen":0.05,"satz":7,"seg":0.5,"t":20.0,"typ":"final",)"
              R"("woerter":[{"a":0.5,"e":1.0,"eu":10.5,"s":0.9,"w":"das"},)"
              R"({"a":1.0,"e":1.5,"eu":11.0,"w":"ist"}]})");
    // The flag picks the type of the line, "final" or "teil", and a confidence that is a number is
    // now written.
    erkennung.final = false;
    erkennung.sicherheit = 0.5;
    const json teil = HelferUebersetzer::erkennungsObjekt(erkennung, 7);
    EXPECT_EQ(teil["typ"], "teil");
    EXPECT_EQ(teil["sicherheit"], 0.5);
}

// Decoding never rejects a line here: a missing or unfit value falls back to its default. "seg"
// stands in for "satz" when that key is absent. One entry of the wrong kind empties the whole word
// list, so ["a",1] gives no words, and "letztes" needs a real boolean.
TEST(HelferUebersetzerTest, DecodesPiecesAndSentenceEnds) {
    const struct {
        const char* zeile;
        UebersetztesStueck stueck;
    } stuecke[] = {
        {R"({"typ":"stueck","seg":7})", {7, {}, false, std::nullopt, std::nullopt, 0}},
        {R"({"typ":"stueck","satz":2,"seg":7,"woerter":["a","b"],"letztes":true,
            "quelle_eu":12.5,"asr_ms":50,"mt_ms":8,"quelle_n":4})",
         {2, {"a", "b"}, true, 12.5, 50, 8}},
        // a key "satz" of the wrong kind is absent, and "seg" is not asked then
        {R"({"typ":"stueck","satz":"2","seg":7,"woerter":["a",1],"letztes":1})",
         {0, {}, false, std::nullopt, std::nullopt, 0}},
    };
    for (const auto& fall : stuecke) {
        EXPECT_EQ(HelferUebersetzer::stueckAus(json::parse(fall.zeile)), fall.stueck) << fall.zeile;
    }

    // Entries of "diag_eu" keep their places: text and null become NaN and true becomes 1.0, so
    // four entries in give four out.
    const SatzErgebnis ende = HelferUebersetzer::satzEndeAus(json::parse(
        R"({"typ":"segende","seg":4,"diag_eu":[10.5,"x",true,null],"quelle":"a b","ziel":"c"})"));
    EXPECT_EQ(ende.satz, 4);
    ASSERT_EQ(ende.diagEU.size(), 4U);
    EXPECT_EQ(ende.diagEU[0], 10.5);
    EXPECT_TRUE(std::isnan(ende.diagEU[1]));
    EXPECT_EQ(ende.diagEU[2], 1.0);
    EXPECT_TRUE(std::isnan(ende.diagEU[3]));
    EXPECT_EQ(ende.quelle, "a b");
    EXPECT_EQ(ende.ziel, "c");
    const SatzErgebnis leer = HelferUebersetzer::satzEndeAus(json{{"typ", "segende"}});
    EXPECT_EQ(leer.satz, 0);
    EXPECT_TRUE(leer.diagEU.empty());
    EXPECT_EQ(leer.quelle, "");
}

// What a translator's callbacks and answers delivered, in order.
struct Empfang {
    // Each list keeps its own order. For the order between an answer and a state report, a test
    // passes a Protokoll to antwort().
    test::Liste<UebersetztesStueck> stuecke;
    test::Liste<SatzErgebnis> enden;
    test::Liste<std::optional<std::string>> antworten;

    // The callbacks share ownership of the lists, so they may still run after this object is gone.
    void verbinde(HelferUebersetzer& uebersetzer) const {
        uebersetzer.setOnStueck(stuecke.nimm());
        uebersetzer.setOnSatzEnde(enden.nimm());
    }
    // An answer that also notes "antwort" in `protokoll`, when given.
    UebersetzenBaustein::Antwort antwort(std::optional<Protokoll> protokoll = {}) const {
        // The text is stored before the note is made, so a test that waited for the note finds the
        // answer in the list.
        return [nimm = antworten.nimm(), protokoll](std::optional<std::string> text) {
            nimm(text);
            if (protokoll) protokoll->notiere("antwort");
        };
    }
};

// A translator that is already running when the constructor returns. The hello and ready steps are
// put in front of the test's own, and the resulting "bereit" is the first entry in protokoll,
// which later counts must include.
struct Probe {
    std::shared_ptr<test::HandFristen> fristen = std::make_shared<test::HandFristen>();
    std::shared_ptr<HelferUebersetzer> uebersetzer;
    Protokoll protokoll;
    Empfang empfang;

    explicit Probe(const json& schritte) {
        json skript = json::array({test::hallo(), test::bereit()});
        for (const json& schritt : schritte) skript.push_back(schritt);
        uebersetzer = std::make_shared<HelferUebersetzer>(
            "mt", test::fakeProzess("mt de→en", Stufe::uebersetzen, skript), fristen);
        // The callbacks are connected before the start, or the first reports could be missed.
        protokoll.verbinde(*uebersetzer);
        empfang.verbinde(*uebersetzer);
        // The fatal ASSERT macros return from the function and cannot be used in a constructor, so
        // a failed start is recorded and the test goes on.
        EXPECT_TRUE(uebersetzer->starte());
        EXPECT_TRUE(protokoll.warteAuf(1));
    }
    // Deadlines are absolute times on the monotonic host clock; a negative value gives one that
    // has already passed.
    double spaeter(double s) const { return base::HostClock::monotonicSeconds() + s; }
};

TEST(HelferUebersetzerTest, RecognitionsInPiecesAndSentenceEndOut) {
    Probe probe(json::array({
        {{"warte", "final"}},
        {{"aus", json::parse(R"({"typ":"stueck","satz":3,"woerter":["hello"],"letztes":true})")}},
        {{"aus", json::parse(R"({"typ":"segende","satz":3,"quelle":"hallo","ziel":"hello"})")}},
    }));
    Erkennung erkennung;
    // The script waits for a "final" line; a partial recognition would go out as "teil" and leave
    // the fake waiting.
    erkennung.final = true;
    erkennung.woerter = {{"hallo", 0, 0.5, 10, std::nullopt}};
    probe.uebersetzer->nimm(erkennung, 3);
    // The piece stands before the sentence end in the script, so once the end is in, the piece is
    // too.
    ASSERT_TRUE(probe.empfang.enden.warteAuf(1));
    const std::vector<UebersetztesStueck> stuecke = probe.empfang.stuecke.werte();
    ASSERT_EQ(stuecke.size(), 1U);
    EXPECT_EQ(stuecke[0].woerter, std::vector<std::string>{"hello"});
    EXPECT_EQ(probe.empfang.enden.werte()[0].satz, 3);
    EXPECT_EQ(probe.empfang.enden.werte()[0].ziel, "hello");
}

// Each request gets its reply once: a second reply for the same id, or one for an id nobody
// waits for, is ignored.
TEST(HelferUebersetzerTest, WholeSentenceRequestsAreAnsweredOnce) {
    // Three requests meet three outcomes: a text, a result without text and a rejection. The last
    // two both answer with no text.
    Probe probe(json::array({
        {{"warte", "satz"}},
        {{"antworte", {{"typ", "satz_ergebnis"}, {"text", "good morning"}}}},
        {{"antworte", {{"typ", "satz_ergebnis"}, {"text", "again"}}}},
        {{"aus", {{"typ", "satz_ergebnis"}, {"id", 99}, {"text", "nobody"}}}},
        {{"warte", "satz"}},
        {{"antworte", {{"typ", "satz_ergebnis"}}}},
        {{"warte", "satz"}},
        {{"aus", {{"typ", "satz_verworfen"}}}},  // without an id: ignored
        {{"antworte", {{"typ", "satz_verworfen"}}}},
    }));
    for (const char* text : {"guten Morgen", "eins", "zwei"}) {
        // The next request goes out after the previous answer is in, which pairs each "warte" step
        // with one request.
        const std::size_t erwartet = probe.empfang.antworten.anzahl() + 1;
        probe.uebersetzer->uebersetzeSatz(text, probe.spaeter(10), probe.empfang.antwort());
        ASSERT_TRUE(test::warteBis([&] { return probe.empfang.antworten.anzahl() == erwartet; }))
            << text;
    }
    // the replies all came before their deadlines, which then find nothing to answer; the
    // ignored lines came before the last reply, on the same reader
    EXPECT_EQ(probe.fristen->feuere(), 3);
    // An accepted "again" or "nobody" would show up here as an extra entry.
    EXPECT_EQ(probe.empfang.antworten.werte(), (std::vector<std::optional<std::string>>{
                                           "good morning", std::nullopt, std::nullopt}));
}

TEST(HelferUebersetzerTest, DeadlineAnswersWithNoText) {
    // No line of type "nie" is ever sent, so the fake stays silent and the requests remain open.
    Probe probe(json::array({{{"warte", "nie"}}}));
    probe.uebersetzer->uebersetzeSatz("vorbei", probe.spaeter(-5), probe.empfang.antwort());
    const double bald = probe.spaeter(2);
    // The clock is read on both sides of the call because the moment the translator reads it is
    // unknown. The later reading gives the smaller remaining time and so the lower bound; with 2 s
    // to go the delay is about 2.5 s.
    const double vorher = base::HostClock::monotonicSeconds();
    probe.uebersetzer->uebersetzeSatz("bald", bald, probe.empfang.antwort());
    const double nachher = base::HostClock::monotonicSeconds();
    const std::vector<double> sekunden = probe.fristen->sekunden();
    ASSERT_EQ(sekunden.size(), 2U);
    // a deadline in the past is answered half a second after the request, a later one half a
    // second after itself, counted from whenever the request was made
    EXPECT_EQ(sekunden[0], 0.5);
    EXPECT_GE(sekunden[1], bald - nachher + 0.5);
    EXPECT_LE(sekunden[1], bald - vorher + 0.5);
    // Even the request whose deadline had passed is not answered inside the call; its answer comes
    // when the deadline fires.
    EXPECT_EQ(probe.empfang.antworten.anzahl(), 0U);
    EXPECT_EQ(probe.fristen->feuere(), 2);
    EXPECT_EQ(probe.empfang.antworten.werte(),
              (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
}

TEST(HelferUebersetzerTest, StopAnswersEveryPendingRequest) {
    Probe probe(json::array({{{"warte", "nie"}}}));
    for (int i = 0; i < 3; ++i) {
        probe.uebersetzer->uebersetzeSatz("satz", probe.spaeter(10), probe.empfang.antwort());
    }
    probe.uebersetzer->stoppe();
    // There is no wait here: the answers must be in by the time stoppe returns. The deadlines
    // fired next find nothing left to answer.
    EXPECT_EQ(probe.empfang.antworten.anzahl(), 3U);
    EXPECT_EQ(probe.fristen->feuere(), 3);
    EXPECT_EQ(probe.empfang.antworten.anzahl(), 3U);
    for (const auto& antwort : probe.empfang.antworten.werte()) EXPECT_FALSE(antwort);
}

// Nobody else would answer the requests of a translator that is let go.
TEST(HelferUebersetzerTest, ReleasedTranslatorAnswersItsPendingRequests) {
    // Lives outside the block so that it can still receive the answer after the translator was let
    // go without a stop.
    Empfang empfang;
    {
        Probe probe(json::array({{{"warte", "nie"}}}));
        probe.uebersetzer->uebersetzeSatz("satz", probe.spaeter(10), empfang.antwort());
    }
    // the helper's reader thread may hold the block a moment longer
    ASSERT_TRUE(test::warteBis([&] { return empfang.antworten.anzahl() == 1; }));
    EXPECT_EQ(empfang.antworten.werte(), std::vector<std::optional<std::string>>{std::nullopt});
}

// The switch hears of the failure before the pending requests are answered.
TEST(HelferUebersetzerTest, FailureAnswersPendingRequestsAfterTheSwitchHeardOfIt) {
    // The fake exits after it has read both requests, so neither can still be on its way when the
    // failure comes.
    Probe probe(json::array({{{"warte", "satz"}}, {{"warte", "satz"}}, {{"ende", 3}}}));
    for (int i = 0; i < 2; ++i) {
        probe.uebersetzer->uebersetzeSatz("satz", probe.spaeter(10),
                                          probe.empfang.antwort(probe.protokoll));
    }
    // Four entries: bereit, the failure and the two answers, which share one sequence because the
    // answers note themselves in the same Protokoll.
    ASSERT_TRUE(probe.protokoll.warteAuf(4));
    EXPECT_EQ(probe.protokoll.eintraege(),
              (std::vector<std::string>{"bereit", "ausgefallen: Prozess beendet (Status 3)",
                                        "antwort", "antwort"}));
}

TEST(HelferUebersetzerTest, CreationResolvesTheEntry) {
    ZudadavizerKonfig::Baustein baustein;
    baustein.stufe = Stufe::uebersetzen;
    baustein.art = "helfer";
    HelferOrte orte;
    // Without a program the creation fails with a configuration error instead of returning a
    // translator that could not start.
    const auto ohne = HelferUebersetzer::erstelle("mt", baustein, "de", "en", false, orte);
    ASSERT_FALSE(ohne);
    EXPECT_EQ(ohne.error(), ZudadavizerFehler::konfig("„programm“ fehlt"));

    const std::filesystem::path fake = TESSORA_FAKE_HELFER;
    orte.setze({fake.parent_path()});
    baustein.programm = fake.string();
    // The flag true marks a comparison run: the process name gets the suffix "(Vergleich)" and
    // both process and block are nachrangig, while the block keeps the plain name "mt".
    const auto vergleich = HelferUebersetzer::erstelle("mt", baustein, "de", "en", true, orte);
    ASSERT_TRUE(vergleich);
    EXPECT_EQ((*vergleich)->prozess()->name(), "mt de→en (Vergleich)");
    EXPECT_EQ((*vergleich)->prozess()->stufe(), Stufe::uebersetzen);
    EXPECT_TRUE((*vergleich)->prozess()->nachrangig());
    EXPECT_TRUE((*vergleich)->nachrangig());
    EXPECT_EQ((*vergleich)->name(), "mt");
}

}  // namespace
}  // namespace tessora
