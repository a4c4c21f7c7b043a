// The direction's object (construction, start, stop, engines shown, switch hooks) and its first
// half: feeding the recognisers and turning recognitions into numbered sentences.

#include "NorvKamera/interpreter/ZudadavizerKanal.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KanalProbe.h"

namespace tessora {
namespace {

using test::erkennung;
using test::KanalProbe;
using Texte = std::vector<std::string>;

// Scripts an engine whose start fails with this text, which then appears in the error of the
// direction or in its choice of another engine.
KanalProbe::Vorgabe startFehler(std::string text) {
    KanalProbe::Vorgabe vorgabe;
    vorgabe.startFehler = std::move(text);
    return vorgabe;
}

// The missing entry is found while the direction is being built, before any engine could be
// started.
TEST(ZudadavizerKanalTest, ATargetLanguageWithoutSettingsMakesNoDirection) {
    KanalProbe probe;
    const auto kanal = probe.baue(test::kanalKonfig(), "hoeren", "de", "fr");
    ASSERT_FALSE(kanal);
    EXPECT_EQ(kanal.error().art, ZudadavizerFehler::Art::konfig);
    EXPECT_EQ(kanal.error().errorDescription(), "Zudadavizer-Einstellung: sprachen.fr fehlt");
}

// Follows one direction through its whole life. Start picks an engine for each of the three
// stages, logs and records each pick, and sets one timer on the watcher's queue. Stop ends the
// engines and that timer, and a repeated start or stop has no further effect.
TEST(ZudadavizerKanalTest, StartChoosesEveryStageAndStopEndsThemOnce) {
    KanalProbe probe;
    const auto kanal = probe.laufend(test::kanalKonfig());
    ASSERT_TRUE(kanal);
    EXPECT_EQ(probe.labels(), (Texte{"software.ombrelon.tessora.zudadavizer.hoeren.steuer",
                                     "software.ombrelon.tessora.zudadavizer.hoeren.vergleich",
                                     "software.ombrelon.tessora.zudadavizer.hoeren.vorlesen",
                                     "software.ombrelon.tessora.zudadavizer.hoeren.waechter"}));
    EXPECT_EQ(probe.zeilen(), (Texte{"notice hoeren en→de erkennen: – → A (Start)",
                                     "notice hoeren en→de uebersetzen: – → B (Start)",
                                     "notice hoeren en→de vorlesen: – → C (Start)",
                                     "notice hoeren: en→de A › B › C"}));
    EXPECT_EQ(probe.takte, (std::vector<std::pair<std::string, double>>{
                               {"software.ombrelon.tessora.zudadavizer.hoeren.waechter", 0.01}}));
    const auto wechsel = probe.protokoll->wechsel();
    ASSERT_EQ(wechsel.size(), 3U);
    EXPECT_EQ(wechsel[1].stufe, "uebersetzen");
    EXPECT_EQ(wechsel[1].nach, "B");
    EXPECT_EQ(wechsel[1].grund, "Start");
    EXPECT_EQ(wechsel[1].richtung, "en-de");

    ASSERT_TRUE(kanal->starte());  // running: nothing happens
    // Still one start of the recogniser, although starte was called twice.
    EXPECT_EQ(probe.erkenner()->gestartet(), 1);
    // Clears the start lines, so that the comparison below sees what stopping alone writes.
    probe.capture.clear();
    kanal->stoppe();
    kanal->stoppe();
    EXPECT_EQ(probe.zeilen(), Texte{"notice hoeren: gestoppt"});
    EXPECT_EQ(probe.taktStopps, 1);
    EXPECT_EQ(probe.erkenner()->zustand(), BausteinZustand::gestoppt());
    EXPECT_EQ(probe.stimme()->zustand(), BausteinZustand::gestoppt());
    EXPECT_FALSE(kanal->laeuft());
}

// A start fails as soon as one stage has no engine left, and the error names all such stages.
// Failures within a stage are sorted by engine name and joined with "; ", so A comes before A2
// although A2 is tried first. Stages follow their own order and are joined with " | ", so A's
// stage comes before C's whatever the order of the scripts.
TEST(ZudadavizerKanalTest, AStageWithoutEngineStopsTheStartWithItsFailures) {
    struct Fall {
        const char* name;
        const char* weichen;
        std::vector<std::pair<std::string, KanalProbe::Vorgabe>> vorgaben;
        std::string fehler;
    };
    const std::vector<Fall> faelle{
        {"every recogniser fails, sorted",
         R"({"weichen": {"standard": {"erkennen": ["A2", "A"]}}})",
         {{"A", startFehler("Modell fehlt")}, {"A2", startFehler("kein Mikrofon")}},
         "kein Baustein für erkennen: A Modell fehlt; A2 kein Mikrofon"},
        {"two stages, in stage order", R"({})",
         {{"C", startFehler("stumm")}, {"A", startFehler("taub")}},
         "kein Baustein für erkennen: A taub | vorlesen: C stumm"},
        {"no candidates at all", R"({"weichen": {"standard": {"uebersetzen": []}}})", {},
         "kein Baustein für uebersetzen: "},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        KanalProbe probe;
        // The scripts are set before the direction is built and started, so that the engines fail
        // on their first start.
        for (const auto& [name, vorgabe] : fall.vorgaben) probe.vorgabe(name, vorgabe);
        const auto kanal = probe.baue(test::kanalKonfig(fall.weichen));
        ASSERT_TRUE(kanal);
        const auto gestartet = (*kanal)->starte();
        ASSERT_FALSE(gestartet);
        EXPECT_EQ(gestartet.error().art, ZudadavizerFehler::Art::baustein);
        EXPECT_EQ(gestartet.error().errorDescription(), fall.fehler);
        // A failed start tidies up after itself: it sets no timer and already logs the stop.
        EXPECT_FALSE((*kanal)->laeuft());
        EXPECT_TRUE(probe.takte.empty());
        EXPECT_TRUE(probe.hatZeile("notice hoeren: gestoppt"));
        // With the log emptied, the following stoppe must add nothing, because the direction has
        // stopped already.
        probe.capture.clear();
        (*kanal)->stoppe();
        EXPECT_TRUE(probe.zeilen().empty());
    }
}

// The last argument limits the direction to recognition. B and C are scripted to fail, which would
// end a normal start, so success shows that their stages are left out. With one switch instead of
// three, the engine text has dashes for the other two.
TEST(ZudadavizerKanalTest, ARecognitionOnlyDirectionNeedsOnlyItsRecogniser) {
    KanalProbe probe;
    probe.vorgabe("B", startFehler("kein Modell"));
    probe.vorgabe("C", startFehler("keine Stimme"));
    const auto kanal = probe.baue(test::kanalKonfig(), "andere", "en", "de", true);
    ASSERT_TRUE(kanal);
    ASSERT_TRUE((*kanal)->starte());
    EXPECT_EQ((*kanal)->weichen().size(), 1U);
    EXPECT_EQ((*kanal)->bausteinText(), "A › – › –");
    EXPECT_TRUE(probe.hatZeile("notice andere: en→de A › – › –"));
    EXPECT_EQ((*kanal)->rueckeAuf(), Texte{});
}

TEST(ZudadavizerKanalTest, EngineTextNamesActiveAndComparisonEngines) {
    KanalProbe probe;
    const auto ohne = probe.baue(test::kanalKonfig());
    ASSERT_TRUE(ohne);
    // Before the start no engine is chosen, so each stage shows a dash.
    EXPECT_EQ((*ohne)->bausteinText(), "– › – › –");

    const auto kanal = probe.laufend(test::kanalKonfig(
        R"({"weichen": {"standard": {"vergleich": {"erkennen": "D", "vorlesen": "F"}}}})"));
    ASSERT_TRUE(kanal);
    // Stages without a comparison engine are left out of the brackets, here uebersetzen. The
    // comparison recogniser is also marked as having lower priority.
    EXPECT_EQ(kanal->bausteinText(), "A › B › C (Vergleich: erkennen D, vorlesen F)");
    EXPECT_TRUE(probe.engine<test::SkriptErkenner>("D")->nachrangig());
}

// The feeder thread is off here and the test makes each round by hand, which keeps block sizes and
// times predictable.
TEST(ZudadavizerKanalTest, FeederHandsBothRecognisersTheSameBlocks) {
    KanalProbe probe;
    const auto kanal = probe.laufend(
        test::kanalKonfig(R"({"weichen": {"standard": {"vergleich": {"erkennen": "D"}}}})"));
    ASSERT_TRUE(kanal);
    // An empty input gives 0, which the loop below uses as its end.
    EXPECT_EQ(kanal->fuettereEinmal(), 0);

    std::vector<float> proben(40000);
    // Each sample has its own value, exact in a float at this size, so a lost, doubled or swapped
    // sample would show in the comparison.
    for (std::size_t i = 0; i < proben.size(); ++i) proben[i] = static_cast<float>(i);
    ASSERT_EQ(kanal->eingang.write(proben.data(), 40000), 40000);
    std::vector<std::int64_t> runden;
    for (std::int64_t n = kanal->fuettereEinmal(); n > 0; n = kanal->fuettereEinmal()) {
        runden.push_back(n);
        probe.uhr->advance(0.5);
    }
    // A round takes at most 16000 samples: 40000 split into two full blocks and a rest of 8000,
    // which is handed on without waiting for more.
    EXPECT_EQ(runden, (std::vector<std::int64_t>{16000, 16000, 8000}));
    for (const auto& erkenner : {probe.erkenner("A"), probe.erkenner("D")}) {
        const auto bloecke = erkenner->bloecke();
        ASSERT_EQ(bloecke.size(), 3U);
        EXPECT_EQ(bloecke[0].hostZeit, 100.0);
        // The clock moves 0.5 s after each round, so the blocks carry 100.0, 100.5 and 101.0, and
        // both recognisers get the same times.
        EXPECT_EQ(bloecke[2].hostZeit, 101.0);
        EXPECT_EQ(erkenner->proben(), proben);
    }
}

TEST(ZudadavizerKanalTest, FeederThreadFeedsWhileRunningAndEndsWithStop) {
    KanalProbe probe;
    probe.fuetterer = true;
    const auto kanal = probe.laufend(test::kanalKonfig());
    ASSERT_TRUE(kanal);
    const std::vector<float> proben(20000, 0.25F);
    kanal->eingang.write(proben.data(), 20000);
    // A deadline on the real clock, since the feeder is a real thread. If it passes, the loop ends
    // and the comparison below reports the missing samples.
    const auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (probe.erkenner()->proben().size() < proben.size() &&
           std::chrono::steady_clock::now() < frist) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(probe.erkenner()->proben(), proben);
    kanal->stoppe();  // joins the feeder
    kanal->eingang.write(proben.data(), 100);
    // Gives a feeder that was still running the time to pick up the 100 new samples; the unchanged
    // count shows that none did.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(probe.erkenner()->proben().size(), proben.size());
}

// Collects what the direction reports to the outside: steht takes the numbers from onSatzSteht,
// saetze the number and text from onSatz.
struct Mitschrift {
    std::vector<std::int64_t> steht;
    std::vector<std::pair<std::int64_t, std::string>> saetze;
};

// The hooks keep a reference to mitschrift, so the direction may not report anything after it is
// gone.
void schreibMit(ZudadavizerKanal& kanal, Mitschrift& mitschrift) {
    kanal.onSatzSteht = [&mitschrift](std::int64_t satz) { mitschrift.steht.push_back(satz); };
    kanal.onSatz = [&mitschrift](std::int64_t satz, double, const std::string& text) {
        mitschrift.saetze.emplace_back(satz, text);
    };
}

// Flattens what a translator received into text and sentence number, so that one comparison covers
// kind, wording, number and order.
std::vector<std::pair<std::string, std::int64_t>> genommen(const test::SkriptUebersetzer& b) {
    std::vector<std::pair<std::string, std::int64_t>> result;
    for (const auto& g : b.genommen()) {
        result.emplace_back((g.erkennung.final ? "final " : "teil ") + g.erkennung.text(), g.satz);
    }
    return result;
}

// The number stays at 0 while partials arrive and moves on after a final result. The blank final
// uses up 1, so the next sentence is 2; it still goes to the translator, but neither hook reports
// it. The first hook fires once per sentence, however many partials there are.
TEST(ZudadavizerKanalTest, PartialsAndTheFinalResultShareOneSentenceNumber) {
    KanalProbe probe;
    const auto kanal = probe.laufend(test::kanalKonfig());
    ASSERT_TRUE(kanal);
    Mitschrift mitschrift;
    schreibMit(*kanal, mitschrift);
    const auto a = probe.erkenner();
    a->liefere(erkennung(false, {}));
    a->liefere(erkennung(false, {"hello"}));
    a->liefere(erkennung(false, {"hello", "wor"}));
    a->liefere(erkennung(true, {"hello", "world"}, 95.0));
    a->liefere(erkennung(true, {" "}));  // only a blank: numbered, reported to nobody
    a->liefere(erkennung(true, {"next"}));
    // Delivered results are worked off here, so checks on them have to come after it.
    probe.pumpe();

    EXPECT_EQ(genommen(*probe.uebersetzer()),
              (std::vector<std::pair<std::string, std::int64_t>>{{"teil ", 0},
                                                                 {"teil hello", 0},
                                                                 {"teil hello wor", 0},
                                                                 {"final hello world", 0},
                                                                 {"final  ", 1},
                                                                 {"final next", 2}}));
    EXPECT_EQ(mitschrift.steht, (std::vector<std::int64_t>{0, 2}));
    EXPECT_EQ(mitschrift.saetze,
              (std::vector<std::pair<std::int64_t, std::string>>{{0, "hello world"}, {2, "next"}}));

    const auto satz = probe.protokoll->satz("hoeren", 0);
    ASSERT_TRUE(satz);
    EXPECT_EQ(satz->erkennen, "A");
    EXPECT_EQ(satz->woerterQuelle, 2);
    EXPECT_EQ(satz->euVon, 95.0);
    EXPECT_EQ(satz->euBis, 95.1);
    // Wall time of the last word: now minus its age on the host clock.
    EXPECT_DOUBLE_EQ(*satz->zeit, probe.uhr->wallTime() - (100.0 - 95.1));
    EXPECT_EQ(satz->sicherheit, 0.912);
    EXPECT_EQ(satz->textQuelle, "hello world");
    EXPECT_EQ(satz->asrMs, 250);
}

// A generation is taken when it is higher than the last one. After 3, both the older 2 and a
// second 3 are ignored, so the one log line comes from the first call: one name in the index and a
// non-empty set of spoken forms.
TEST(ZudadavizerKanalTest, ProtectionGenerationsOnlyGrow) {
    KanalProbe probe;
    const auto kanal = probe.laufend(test::kanalKonfig());
    ASSERT_TRUE(kanal);
    probe.capture.clear();
    Begriffsschutz schutz;
    schutz.art = Begriffsschutz::Art::platzhalter;
    schutz.index["muenchen"] = {};
    Sprechformen formen;
    formen.ersatz["nasa"] = "nasa";
    kanal->setzeSchutz(schutz, formen, 3);
    kanal->setzeSchutz(Begriffsschutz::leer(), Sprechformen::leer(), 2);
    kanal->setzeSchutz(Begriffsschutz::leer(), Sprechformen::leer(), 3);
    EXPECT_EQ(probe.zeilen(),
              Texte{"notice hoeren: Begriffe platzhalter, 1 Namen, mit Aussprachen"});
}

// Protection replaces a term by a placeholder before translation and puts the target term back
// before speaking. The marks belong to the sentence and are set anew by each recognition.
TEST(ZudadavizerKanalTest, ProtectedWordsGoToTheTranslatorsAndALaterResultCanDropThem) {
    KanalProbe probe;
    const auto kanal = probe.laufend(
        test::kanalKonfig(R"({"weichen": {"standard": {"vergleich": {"uebersetzen": "E"}}}})"));
    ASSERT_TRUE(kanal);
    Begriffsschutz::Treffer treffer{1, 2, {.schreibung = "München", .ziel = "Munich",
                                           .schuetzen = true}};
    // Scripts one answer of the protection: the words with the placeholder, the mark that turns
    // XQ1 into "Munich", and the match behind it. The second recognition has no scripted answer
    // and passes unchanged.
    probe.schutzAntworten.push_back({erkennung(false, {"nach", "XQ1"}).woerter,
                                     {{"XQ1", "Munich"}}, {treffer}});
    const auto a = probe.erkenner();
    a->liefere(erkennung(false, {"nach", "München"}));
    probe.pumpe();
    // The active translator B and the comparison translator E must see the same protected text.
    for (const auto& b : {probe.uebersetzer("B"), probe.uebersetzer("E")}) {
        ASSERT_EQ(b->genommen().size(), 1U);
        EXPECT_EQ(b->genommen()[0].erkennung.text(), "nach XQ1");
    }
    // Sentence 0 keeps its mark: a piece with the placeholder is spoken with the term.
    probe.uebersetzer()->liefere(test::stueck(0, {"to", "XQ1."}));
    probe.pumpe();
    // The full stop attached to the placeholder survives the replacement.
    EXPECT_EQ(probe.stimme()->gesprochen().back().first, "to Munich.");

    // The final result no longer holds the term: matches emptied, mark gone.
    a->liefere(erkennung(true, {"nach", "Hause"}));
    probe.pumpe();
    EXPECT_EQ(probe.uebersetzer()->genommen().back().erkennung.text(), "nach Hause");
    probe.uebersetzer()->liefere(test::stueck(0, {"XQ1"}));
    probe.pumpe();
    // With the mark gone there is nothing to put back, so the placeholder text is spoken as it
    // came.
    EXPECT_EQ(probe.stimme()->gesprochen().back().first, "XQ1");
}

// The words of an open sentence exist in the recogniser that heard them, so its loss closes the
// sentence with what is known so far. The last partial is sent on as a final result under its old
// number. Losing the translator does not touch the recognition.
TEST(ZudadavizerKanalTest, ARecogniserChangeClosesTheOpenSentence) {
    KanalProbe probe;
    const auto kanal = probe.laufend(
        test::kanalKonfig(R"({"weichen": {"standard": {"erkennen": ["A", "A2"],
                                                       "uebersetzen": ["B", "B2"]}}})"));
    ASSERT_TRUE(kanal);
    Mitschrift mitschrift;
    schreibMit(*kanal, mitschrift);
    probe.erkenner("A")->liefere(erkennung(false, {"guten"}));
    probe.pumpe();

    // A translator change leaves the sentence open.
    probe.engine<test::SkriptUebersetzer>("B")->fallAus("weg");
    probe.pumpe();
    EXPECT_TRUE(mitschrift.saetze.empty());

    probe.erkenner("A")->fallAus("Mikrofon weg");
    probe.pumpe();
    const auto b2 = probe.uebersetzer("B2");
    ASSERT_EQ(b2->genommen().size(), 1U);
    EXPECT_TRUE(b2->genommen()[0].erkennung.final);
    EXPECT_EQ(b2->genommen()[0].erkennung.text(), "guten");
    EXPECT_EQ(mitschrift.saetze, (std::vector<std::pair<std::int64_t, std::string>>{{0, "guten"}}));
    // A result of the replaced recogniser is dropped; the new one starts the next number.
    probe.erkenner("A")->liefere(erkennung(true, {"spaet"}));
    probe.erkenner("A2")->liefere(erkennung(true, {"morgen"}));
    probe.pumpe();
    EXPECT_EQ(genommen(*b2), (std::vector<std::pair<std::string, std::int64_t>>{
                                 {"final guten", 0}, {"final morgen", 1}}));
    // The switch record of the recogniser change.
    const auto wechsel = probe.protokoll->wechsel();
    // The translator's change came earlier, so the last record is the recogniser's, and its reason
    // is the text the engine failed with.
    EXPECT_EQ(wechsel.back().von, "A");
    EXPECT_EQ(wechsel.back().nach, "A2");
    EXPECT_EQ(wechsel.back().grund, "Mikrofon weg");
}

// The comparison result arrives first, yet it neither opens a sentence nor uses up a number: the
// active recogniser's sentence still gets 0. All results are placed at 90.0 s. The log keeps the
// early comparison text and attaches it to that sentence.
TEST(ZudadavizerKanalTest, AComparisonRecognitionOnlyReachesTheSentenceLog) {
    KanalProbe probe;
    const auto kanal = probe.laufend(
        test::kanalKonfig(R"({"weichen": {"standard": {"vergleich": {"erkennen": "D"}}}})"));
    ASSERT_TRUE(kanal);
    Mitschrift mitschrift;
    schreibMit(*kanal, mitschrift);
    probe.erkenner("D")->liefere(erkennung(true, {"helo", "wordl"}, 90.0));
    probe.erkenner("D")->liefere(erkennung(false, {"partial"}, 90.0));
    probe.pumpe();
    // Neither the translator nor the hook has heard of D's results at this point.
    EXPECT_TRUE(probe.uebersetzer()->genommen().empty());
    EXPECT_TRUE(mitschrift.steht.empty());

    probe.erkenner("A")->liefere(erkennung(true, {"hello", "world"}, 90.0));
    probe.pumpe();
    ASSERT_EQ(probe.uebersetzer()->genommen().size(), 1U);
    EXPECT_EQ(probe.uebersetzer()->genommen()[0].satz, 0);
    const auto satz = probe.protokoll->satz("hoeren", 0);
    EXPECT_EQ(satz->vergleichErkennen, "D");
    // D's final text is stored; its later partial does not replace it.
    EXPECT_EQ(satz->textVergleichErkennen, "helo wordl");
}

}  // namespace
}  // namespace tessora
