// The transcript controller on a manual clock, over the interpreter tests' scripted engines and
// catalogue: starting, feeding with and without the interpreter, the run's key, its failures,
// stopping, clearing an error and the application's end.

#include "NorvKamera/transcript/TranskriptSteuerung.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../interpreter/LaufProbe.h"
#include "../interpreter/TestVerzeichnis.h"
#include "NorvKamera/interpreter/ZudadavizerSteuerung.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/packs/Sprachpakete.h"
#include "NorvKamera/transcript/TranskriptEinstellungen.h"
#include "NorvKamera/transcript/TranskriptJournal.h"
#include "NorvKamera/transcript/TranskriptLauf.h"
#include "TranskriptTestHilfe.h"
#include "base/UserDefaults.h"

namespace tessora {
namespace {

using namespace transkript_test;
using Art = TranskriptLage::Art;

// Runs the transcript controller against scripted engines, a manual clock and a temporary folder,
// and checks what it leaves behind. Aufbau owns these parts and wires them into the controller
// through baue(). A test sets the catalogue, the interpreter's directions or the program list,
// calls starte() or aktualisiere(), and then reads the state, the run, the microphone flag, the
// files and the log. The writer works on its own queue, so a test that feeds sentences waits with
// synchronisiere() before it looks at a count or a journal.
struct Aufbau {
    QtZuerst qt;
    test::LaufProbe probe;
    TempOrdner ordner;
    std::shared_ptr<base::ManualClock> uhr = std::make_shared<base::ManualClock>(
        base::ManualClock::Start{.monotonic = 100, .boot = 100, .wall = t0});
    base::UserDefaults defaults = base::UserDefaults::inMemory();
    Sprachpakete pakete;
    ZudadavizerSteuerung zudadavizer{pakete};
    MicrophonePipeline mikrofon{defaults};
    TranskriptSteuerung::Richtungen richtungen;
    int laeufe = 0;
    // baue() runs in this initialiser, so the clock, folder and probe it reads have to be declared
    // above it. Members are destroyed in reverse order, so the controller also goes before the
    // parts its lambdas reach through `this`.
    std::unique_ptr<TranskriptSteuerung> steuerung = baue();
    const TranskriptEinstellungen einstellungen{.eigen = "de", .fremd = "en", .schild = false};
    std::vector<std::string> programme{"a", "b"};

    std::unique_ptr<TranskriptSteuerung> baue() {
        TranskriptSteuerung::Dienste d;
        d.uhr = uhr;
        // The writer's clock is left null here, yet the expected line times follow the manual
        // clock, which goes to the controller as d.uhr.
        d.verteiler = {.uhr = nullptr, .locale = "de_DE", .ordner = ordner.pfad()};
        // Counts builds, not successful starts: laeufe rises before the run exists. A count of 0
        // therefore means that the controller gave up before it asked for a run.
        d.lauf = [this](const ZudadavizerKonfig& konfig) {
            ++laeufe;
            const Zudadavizer::Dienste z = probe.dienste();
            return std::make_unique<TranskriptLauf>(
                konfig, TranskriptLauf::Dienste{.kanal = z.kanal,
                                                .quelle = z.quelle,
                                                .folger = z.folger,
                                                .reservierung = probe.reservierung});
        };
        // Reads the member at the time of the call and ignores the interpreter passed in. A test
        // switches directions by assigning richtungen; the controller sees it with the next
        // starte() or aktualisiere().
        d.richtungen = [this](const ZudadavizerSteuerung&) { return richtungen; };
        // The same object goes to the runs above, so abgleichungen() shows what the controller and
        // its runs did together.
        d.reservierung = probe.reservierung;
        d.helfer = "/opt/tessora/helfer";
        d.kennzeichenPfad = "";
        d.zaehler = false;
        return std::make_unique<TranskriptSteuerung>(std::move(d));
    }

    void starte() {
        // The notice counts as confirmed ten seconds before the start, which puts 14:04:50 in the
        // header of a file opened at 14:05:00.
        steuerung->starte(einstellungen, t0 - 10, ordner.pfad(), zudadavizer, programme, mikrofon);
    }
    void aktualisiere() { steuerung->aktualisiere(einstellungen, zudadavizer, programme, mikrofon); }
    // Hidden files are listed too, so a count of one also shows that no journal lies beside the
    // transcript. The order is whatever the file system gives.
    std::vector<fs::path> dateien() const {
        std::vector<fs::path> gefunden;
        for (const auto& e : fs::directory_iterator(ordner.pfad())) gefunden.push_back(e.path());
        return gefunden;
    }
    // Compares whole lines, level and category included; a part of a line does not match.
    bool hatZeile(const std::string& zeile) const {
        const auto zeilen = probe.capture.lines();
        return std::find(zeilen.begin(), zeilen.end(), zeile) != zeilen.end();
    }
};

// The catalogue stays unset and the directions keep their defaults, so neither an own run nor the
// interpreter can supply sentences.
TEST(TranskriptSteuerungTest, WithoutCatalogueOrInterpreterTheFileGoesAgainAndTheErrorIsShown) {
    Aufbau a;
    a.starte();
    EXPECT_EQ(a.steuerung->lage().art, Art::fehler);
    EXPECT_EQ(a.steuerung->lage().text,
              "Die Spracherkennung lässt sich nicht einrichten. Einzelheiten stehen im Protokoll.");
    EXPECT_TRUE(a.dateien().empty()) << "opened, then removed without a sentence";
    EXPECT_FALSE(a.steuerung->letzteDatei());
    EXPECT_FALSE(a.mikrofon.transcribing());
    EXPECT_EQ(a.laeufe, 0);
    EXPECT_TRUE(a.hatZeile("error transkript Transkript: Einstellungen aus dem Verzeichnis nicht "
                           "lesbar: verzeichnis"));

    // Stopping in fehler leaves it as it is; clearing it gives aus.
    a.steuerung->stoppe(a.mikrofon);
    EXPECT_EQ(a.steuerung->lage().art, Art::fehler);
    // The return value does not tell whether an error was cleared: it is false here, while the
    // state does go back to its default.
    EXPECT_FALSE(a.steuerung->quittiereFehler());
    EXPECT_EQ(a.steuerung->lage(), TranskriptLage{});
}

TEST(TranskriptSteuerungTest, AFileThatCannotBeMadeIsAnErrorWithItsReason) {
    Aufbau a;
    // With the catalogue in place, the folder is what makes this start fail.
    a.pakete.verzeichnis = test::testVerzeichnis();
    a.steuerung->starte(a.einstellungen, t0, "/proc/self", a.zudadavizer, a.programme, a.mikrofon);
    EXPECT_EQ(a.steuerung->lage().art, Art::fehler);
    // rfind with position 0 tests for a prefix; the reason after it comes from the failure and is
    // left open.
    EXPECT_EQ(a.steuerung->lage().text.rfind("Die Datei lässt sich nicht anlegen: ", 0), 0u);
    EXPECT_EQ(a.steuerung->lauf(), nullptr);
    EXPECT_EQ(a.laeufe, 0);
}

TEST(TranskriptSteuerungTest, WithoutInterpreterOneRunRecognisesBothAndTheHeaderNamesTheSettings) {
    Aufbau a;
    a.pakete.verzeichnis = test::testVerzeichnis();
    int aenderungen = 0;
    // Connected before the start, so the single change expected below is the step from aus to
    // laeuft.
    QObject::connect(a.steuerung.get(), &TranskriptSteuerung::lageChanged, [&] { ++aenderungen; });
    a.starte();
    ASSERT_EQ(a.steuerung->lage().art, Art::laeuft);
    EXPECT_EQ(a.steuerung->lage().seit, t0);
    EXPECT_FALSE(a.steuerung->lage().mitZudadavizer);
    EXPECT_EQ(aenderungen, 1);
    ASSERT_NE(a.steuerung->lauf(), nullptr);
    EXPECT_TRUE(a.steuerung->lauf()->andere() && a.steuerung->lauf()->ich());
    // The sides cross over: the others are recognised in `fremd`, the user in `eigen`.
    EXPECT_EQ(a.steuerung->lauf()->andere()->quelle, "en");
    EXPECT_EQ(a.steuerung->lauf()->ich()->quelle, "de");
    EXPECT_TRUE(a.steuerung->lauf()->reserviert());
    EXPECT_TRUE(a.mikrofon.transcribing());
    // The key joins whatever must force a new run when it changes. The first two flags follow the
    // recognised sides, andere and ich; the last is false here and true in the test where an
    // interpreter runs.
    EXPECT_EQ(a.steuerung->laufSchluessel(), "de|en|[\"a\", \"b\"]|2025-03|true|true|false");

    const auto dateien = a.dateien();
    ASSERT_EQ(dateien.size(), 1u);
    const std::string kopf = lies(dateien[0]);
    EXPECT_EQ(kopf,
              "Tessora – Transkript vom 1. März 2026 um 14:05\n"
              "Sprachen – Ich: Deutsch, Andere: Englisch\n"
              "Hinweis an die Teilnehmer bestätigt um 14:04:50.\n"
              "Automatisch erkannt, kann Fehler enthalten.\n\n");

    // The same inputs keep the run; another program list builds a new one.
    TranskriptLauf* erster = a.steuerung->lauf();
    a.aktualisiere();
    EXPECT_EQ(a.steuerung->lauf(), erster);
    EXPECT_EQ(a.laeufe, 1);
    // The languages stay the same, so the list alone changes the key and brings the second build.
    a.programme = {"c"};
    a.aktualisiere();
    EXPECT_EQ(a.laeufe, 2);
    EXPECT_EQ(a.steuerung->laufSchluessel(), "de|en|[\"c\"]|2025-03|true|true|false");
    // A second start while it runs does nothing.
    a.starte();
    EXPECT_EQ(a.dateien().size(), 1u);
}

TEST(TranskriptSteuerungTest, AnInterpreterWithBothDirectionsTakesOverAndTheOwnRunStops) {
    Aufbau a;
    a.pakete.verzeichnis = test::testVerzeichnis();
    a.starte();
    ASSERT_NE(a.steuerung->lauf(), nullptr);
    // Taken after the start, because starting may reconcile the locales itself; what counts is
    // that the takeover adds nothing.
    const std::size_t abgleiche = a.probe.reservierung->abgleichungen().size();

    a.richtungen = {.laeuft = true, .hoeren = true, .sprechen = true};
    a.aktualisiere();
    EXPECT_EQ(a.steuerung->lauf(), nullptr);
    EXPECT_EQ(a.probe.reservierung->abgleichungen().size(), abgleiche)
        << "stopped without releasing the locales";
    EXPECT_EQ(a.steuerung->lage().art, Art::laeuft);
    EXPECT_TRUE(a.steuerung->lage().mitZudadavizer);
    EXPECT_EQ(a.steuerung->lage().seit, t0);
    EXPECT_TRUE(a.mikrofon.transcribing());
    EXPECT_TRUE(a.hatZeile("notice transkript Transkript: schreibt beim Zudadavizer mit (mit Übersetzung)"));
}

TEST(TranskriptSteuerungTest, AnInterpreterWithoutSpeakingLeavesTheUserToTheOwnRun) {
    Aufbau a;
    a.pakete.verzeichnis = test::testVerzeichnis();
    // Set before the start, so the controller has to split the work at once: the interpreter
    // covers the others, the own run the user.
    a.richtungen = {.laeuft = true, .hoeren = true, .sprechen = false};
    a.starte();
    ASSERT_NE(a.steuerung->lauf(), nullptr);
    EXPECT_FALSE(a.steuerung->lauf()->andere());
    EXPECT_TRUE(a.steuerung->lauf()->ich());
    EXPECT_FALSE(a.steuerung->lauf()->reserviert());
    EXPECT_TRUE(a.mikrofon.transcribing());
    // Compared with the run for both sides, the flag for andere turns false and the last one true,
    // so a change of the interpreter's directions also changes the key.
    EXPECT_EQ(a.steuerung->laufSchluessel(), "de|en|[\"a\", \"b\"]|2025-03|false|true|true");
    EXPECT_TRUE(a.hatZeile(
        "notice transkript Transkript: dem Zudadavizer fehlt die Sprechrichtung, eigener Lauf übernimmt"));
}

TEST(TranskriptSteuerungTest, ARunThatCannotStartEndsTheTranscriptWithTheDataText) {
    Aufbau a;
    a.pakete.verzeichnis = test::testVerzeichnis();
    // The scripted failure has its own reason, but the state shows the text about missing language
    // data instead.
    a.probe.startFehler["asr"] = "kein Modell";
    a.starte();
    EXPECT_EQ(a.steuerung->lage().art, Art::fehler);
    EXPECT_EQ(a.steuerung->lage().text,
              "Für die Erkennung fehlen Sprachdaten. Lade sie unter Einstellungen › Transkript.");
    EXPECT_TRUE(a.dateien().empty());
    EXPECT_FALSE(a.mikrofon.transcribing());
}

TEST(TranskriptSteuerungTest, StoppingPublishesTheFileWithSentencesAndCountsThem) {
    Aufbau a;
    a.pakete.verzeichnis = test::testVerzeichnis();
    // With both directions at the interpreter there is no own run, so the test can act as the
    // channel and feed the writer directly.
    a.richtungen = {.laeuft = true, .hoeren = true, .sprechen = true};
    a.starte();
    const auto kanal = a.steuerung->verteiler()->verbinde(TranskriptSprecher::ich, false);
    Schreiber::satz(kanal, 1, "Guten Morgen", *a.uhr);
    a.steuerung->verteiler()->synchronisiere();
    // Without the synchronisiere() before it, the count could be read while the sentence is still
    // in the queue.
    a.steuerung->zaehle();
    EXPECT_EQ(a.steuerung->saetze(), 1);

    a.uhr->advance(60);
    a.steuerung->stoppe(a.mikrofon);
    EXPECT_EQ(a.steuerung->lage().art, Art::aus);
    // The controller's count goes back to zero on stopping, although the writer's own anzahl()
    // keeps its value after closing.
    EXPECT_EQ(a.steuerung->saetze(), 0);
    ASSERT_TRUE(a.steuerung->letzteDatei());
    const std::string text = lies(*a.steuerung->letzteDatei());
    EXPECT_NE(text.find("[14:05:00] Ich: Guten Morgen\n\nEnde um 14:06:00.\n"), std::string::npos);
    EXPECT_FALSE(a.mikrofon.transcribing());

    // A later transcript without a sentence keeps the last file.
    const fs::path letzte = *a.steuerung->letzteDatei();
    // This start opens a second file; stopping removes it for lack of a sentence, and
    // letzteDatei() must not point to it or become empty.
    a.starte();
    a.steuerung->stoppe(a.mikrofon);
    EXPECT_EQ(a.steuerung->letzteDatei(), letzte);
}

TEST(TranskriptSteuerungTest, TheApplicationsEndWritesTheFooterAndCreationRecoversJournals) {
    Aufbau a;
    a.pakete.verzeichnis = test::testVerzeichnis();
    a.richtungen = {.laeuft = true, .hoeren = true, .sprechen = true};
    a.starte();
    // `true` announces a translation that never comes, so the sentence is held back and lies in
    // the journal, not yet in the transcript.
    const auto kanal = a.steuerung->verteiler()->verbinde(TranskriptSprecher::andere, true);
    Schreiber::satz(kanal, 1, "waits", *a.uhr);
    a.steuerung->verteiler()->synchronisiere();
    fs::path datei;
    // The folder holds the transcript and its journal; the leading dot tells them apart.
    for (const fs::path& pfad : a.dateien())
        if (pfad.filename().string().front() != '.') datei = pfad;
    ASSERT_TRUE(fs::exists(TranskriptJournal::pfad(datei)));

    // As after a crash: the next controller on the folder appends what the journal holds, on
    // the writer's queue.
    auto zweite = a.baue();
    // Waits until the recovery posted by the constructor is done; before that the journal may
    // still exist.
    zweite->verteiler()->synchronisiere();
    EXPECT_FALSE(fs::exists(TranskriptJournal::pfad(datei)));
    EXPECT_NE(lies(datei).find("[14:05:00] Andere: waits\n"), std::string::npos);

    Aufbau b;
    b.pakete.verzeichnis = test::testVerzeichnis();
    b.richtungen = {.laeuft = true, .hoeren = true, .sprechen = true};
    b.starte();
    const auto ich = b.steuerung->verteiler()->verbinde(TranskriptSprecher::ich, false);
    Schreiber::satz(ich, 1, "bis gleich", *b.uhr);
    // No synchronisiere() comes first: beende() itself has to see the queued sentence through,
    // since a file without a sentence would get no footer.
    b.steuerung->beende();
    const auto dateien = b.dateien();
    ASSERT_EQ(dateien.size(), 1u);
    EXPECT_NE(lies(dateien[0]).find("\nEnde um 14:05:00.\n"), std::string::npos);
    EXPECT_EQ(b.steuerung->lage().art, Art::laeuft) << "nothing else changes";
}

TEST(TranskriptSteuerungTest, TheProgramListIsWrittenAsAQuotedList) {
    // This text is a part of the run's key, so its quotes and the space after the comma show up
    // there as well.
    EXPECT_EQ(TranskriptSteuerung::programmText({}), "[]");
    EXPECT_EQ(TranskriptSteuerung::programmText({"us.zoom.", "com.x"}), "[\"us.zoom.\", \"com.x\"]");
}

}  // namespace
}  // namespace tessora
