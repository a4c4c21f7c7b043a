// The Apertium translation service: the pair lookup, the strict pipeline reader and the
// deformatting on their own, then the installed eng-spa pair against the reference tool
// `apertium -u` (a few texts, and 20 sentences through both paths of the translator block), an
// unknown pair, a pipeline that may not run, and a stage killed between jobs.

#include "NorvKamera/speech/ApertiumDienst.h"

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "NorvKamera/speech/AppleUebersetzer.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/Process.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using Status = Uebersetzungsdienst::Status;

std::vector<std::string> woerter(const std::string& text) {
    std::istringstream strom(text);
    std::vector<std::string> ergebnis;
    for (std::string wort; strom >> wort;) ergebnis.push_back(wort);
    return ergebnis;
}

// What `echo TEXT | apertium -u eng-spa` prints, without its line end.
std::string referenz(const std::string& text) {
    auto ergebnis = base::run({.executable = "/usr/bin/apertium",
                               .arguments = {"-u", "eng-spa"},
                               .environment = base::copyEnvironment()},
                              base::asBytes(text + "\n"));
    EXPECT_TRUE(ergebnis && ergebnis->status.succeeded());
    std::string ausgabe = ergebnis ? base::toString(ergebnis->standardOutput) : std::string();
    while (!ausgabe.empty() && (ausgabe.back() == '\n' || ausgabe.back() == ' '))
        ausgabe.pop_back();
    return ausgabe;
}

bool paarInstalliert() { return fs::exists("/usr/share/apertium/modes/eng-spa.mode"); }

TEST(ApertiumDienstTest, PairModeIsTheFirstListedNameFromTheLocales) {
    const std::set<std::string> modi = {"eng-spa", "spa-eng", "spa-eng_US", "fr-es",
                                        "eng-cat_valencia", "eng-cat"};
    struct Fall {
        const char* quelle;
        const char* ziel;
        std::optional<std::string> modus;
    };
    const std::vector<Fall> faelle = {
        {"en", "es", "eng-spa"},       {"en-US", "es-ES", "eng-spa"},
        {"en_GB", "es", "eng-spa"},    {"es", "en-US", "spa-eng_US"},
        {"es-MX", "en", "spa-eng"},    {"fr-FR", "es", "fr-es"},
        {"en", "ca", "eng-cat"},       {"de", "en", std::nullopt},
        {"es", "fr", std::nullopt},    {"", "es", std::nullopt},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(std::string(fall.quelle) + " → " + fall.ziel);
        EXPECT_EQ(ApertiumDienst::modusFuer(fall.quelle, fall.ziel, modi), fall.modus);
    }
}

TEST(ApertiumDienstTest, PipelineReaderTakesOnlyPlainStagesAndQuotedWords) {
    using Stufen = std::vector<std::vector<std::string>>;
    EXPECT_EQ(ApertiumDienst::liesPipeline(
                  "lt-proc -z '/a b/x.bin' | apertium-tagger -z -g $2 '/p' | lt-proc -z $1 "
                  "'/g.bin'\n"),
              (Stufen{{"lt-proc", "-z", "/a b/x.bin"},
                      {"apertium-tagger", "-z", "-g", "/p"},
                      {"lt-proc", "-z", "-n", "/g.bin"}}));
    // Quoted, "$1" is a plain word.
    EXPECT_EQ(ApertiumDienst::liesPipeline("cat '$1'"), (Stufen{{"cat", "$1"}}));
    for (const char* zeile :
         {"cat; rm x", "cat `id`", "cat $(id)", "cat $HOME", "cat \"x\"", "cat > /tmp/x",
          "cat 'offen", "cat || cat", "| cat", "cat |", "cat & cat", "cat x\\ y", "cat ~/x",
          "cat *", "cat\ncat", ""}) {
        SCOPED_TRACE(zeile);
        EXPECT_EQ(ApertiumDienst::liesPipeline(zeile), std::nullopt);
    }
}

TEST(ApertiumDienstTest, EscapingFollowsTheTextDeformatter) {
    EXPECT_EQ(ApertiumDienst::maskiere("a^$/<>@[]{}\\b ~ c"),
              "a\\^\\$\\/\\<\\>\\@\\[\\]\\{\\}\\\\b [~] c.[]");
    EXPECT_EQ(ApertiumDienst::maskiere(std::string("a\0b", 3)), "a b.[]");
    EXPECT_EQ(ApertiumDienst::demaskiere("a\\^\\$\\/\\<\\>\\@\\[\\]\\{\\}\\\\b [~] c.[]"),
              "a^$/<>@[]{}\\b ~ c");
    // What apertium-destxt makes of blanks and of the end: one space stays bare, any other run
    // of blanks is a superblank, and the sentence end follows the last character that is no
    // blank, with the trailing blanks after it.
    const std::pair<std::string, std::string> faelle[] = {
        {"", ".[]"},
        {"He left", "He left.[]"},
        {"He left.", "He left..[]"},
        {"a  b\tc\nd", "a[  ]b[\t]c[\n]d.[]"},
        {" a ", " a.[] "},
        {"a  ", "a.[][  ]"},
        {"   ", ".[][   ]"},
    };
    for (const auto& [text, maskiert] : faelle) {
        EXPECT_EQ(ApertiumDienst::maskiere(text), maskiert) << text;
        // and apertium-retxt's way back: the added sentence end goes, the blanks stay
        EXPECT_EQ(ApertiumDienst::demaskiere(maskiert), text) << maskiert;
    }
    EXPECT_EQ(ApertiumDienst::demaskiere(" Puso el libro.[][  ]"), " Puso el libro  ");
    EXPECT_EQ(ApertiumDienst::demaskiere("a\\.[]"), "a.");
    // Bytes that are not UTF-8 become U+FFFD each; valid text stays.
    EXPECT_EQ(ApertiumDienst::demaskiere("a\xFF" "b\xC3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(ApertiumDienst::demaskiere("Canción"), "Canción");
}

TEST(ApertiumDienstTest, InstalledPairTranslatesLikeTheReferenceTool) {
    if (!paarInstalliert()) GTEST_SKIP() << "apertium-eng-spa fehlt";
    ApertiumDienst dienst;
    EXPECT_EQ(dienst.status("en-US", "es"), Status::installed);
    EXPECT_EQ(dienst.status("de", "en"), Status::unsupported);
    auto sitzung = dienst.sitzung("en", "es", false);
    ASSERT_TRUE(sitzung) << sitzung.error();

    auto test = (*sitzung)->uebersetze("This is a test.");
    ASSERT_TRUE(test) << test.error();
    EXPECT_EQ(woerter(*test), woerter(referenz("This is a test.")));
    EXPECT_EQ(woerter(*test), (std::vector<std::string>{"Esto", "es", "una", "prueba", "."}));

    // Text that would be stream syntax comes back as the reference tool gives it.
    const std::string unsicher = "Look: ^$/<>@[]{}~\\ here.";
    auto zurueck = (*sitzung)->uebersetze(unsicher);
    ASSERT_TRUE(zurueck) << zurueck.error();
    EXPECT_EQ(*zurueck, referenz(unsicher));
    auto nackt = (*sitzung)->uebersetze("^$/<>@[]{}~\\");
    ASSERT_TRUE(nackt) << nackt.error();
    EXPECT_EQ(*nackt, referenz("^$/<>@[]{}~\\"));
}

TEST(ApertiumDienstTest, UnknownPairOrAPipelineThatMayNotRunIsUnsupported) {
    if (!paarInstalliert()) GTEST_SKIP() << "apertium-eng-spa fehlt";
    ApertiumDienst dienst;
    EXPECT_EQ(dienst.status("xx", "es"), Status::unsupported);
    EXPECT_FALSE(dienst.sitzung("de", "en", false));

    const fs::path ordner = fs::temp_directory_path() /
                            ("apertium-modi-" + std::to_string(::getpid()));
    fs::create_directories(ordner);
    for (const char* inhalt : {"lt-proc -z '/x.bin' | cat /etc/passwd; echo $HOME\n",
                               "/opt/fremd -z '/x.bin' | lt-proc $1 '/y.bin'\n"}) {
        SCOPED_TRACE(inhalt);
        std::ofstream(ordner / "eng-spa.mode") << inhalt;
        ApertiumDienst fremd({.modi = ordner});
        base::LogCapture capture;
        EXPECT_EQ(fremd.status("en", "es"), Status::unsupported);
        EXPECT_FALSE(capture.lines().empty());
    }
    fs::remove_all(ordner);
}

// What `apertium -u eng-spa` prints for the text given as it stands: the command line's own
// deformatter and reformatter around the pair, without the unknown-word marks (the session's
// generator runs without them as well).
std::string kommandozeile(const std::string& text) {
    auto ergebnis = base::run({.executable = "/usr/bin/apertium",
                               .arguments = {"-u", "eng-spa"},
                               .environment = base::copyEnvironment()},
                              base::asBytes(text));
    EXPECT_TRUE(ergebnis && ergebnis->status.succeeded());
    return ergebnis ? base::toString(ergebnis->standardOutput) : std::string();
}

// Guards the feed that differed from the command line: without the sentence end the tagger
// settled some last words otherwise, and the block joined the translated words with single
// blanks where the pair leaves two. Both paths of the block, a whole sentence and a finished
// recognition of its words, must give the command line's text byte for byte, one session after
// the other as the interpreter uses it.
TEST(ApertiumDienstTest, SentencesTranslateAsTheCommandLineTranslatesThem) {
    if (!paarInstalliert()) GTEST_SKIP() << "apertium-eng-spa fehlt";
    std::ifstream datei(TESSORA_SOURCE_DIR "/tests/fixtures/systemsprache/apertium-en.txt");
    std::vector<std::string> saetze;
    for (std::string zeile; std::getline(datei, zeile);) saetze.push_back(zeile);
    ASSERT_EQ(saetze.size(), 20U);

    struct Ergebnisse {
        std::mutex sperre;
        std::condition_variable neu;
        std::map<std::int64_t, std::string> ziele;
        std::map<std::int64_t, std::optional<std::string>> ganze;
    };
    auto ergebnisse = std::make_shared<Ergebnisse>();
    auto block = AppleUebersetzer::erstelle("uebersetzer", "en", "es", "en", "es",
                                            "Systemübersetzung en→es",
                                            std::make_shared<ApertiumDienst>());
    block->setOnSatzEnde([ergebnisse](const SatzErgebnis& ende) {
        const std::lock_guard lock(ergebnisse->sperre);
        ergebnisse->ziele[ende.satz] = ende.ziel;
        ergebnisse->neu.notify_all();
    });
    ASSERT_TRUE(block->starte());
    for (std::size_t i = 0; i < saetze.size(); ++i) {
        const auto satz = static_cast<std::int64_t>(i);
        Erkennung erkennung;
        erkennung.final = true;
        for (const std::string& wort : woerter(saetze[i]))
            erkennung.woerter.push_back({wort, 0, 0, 0, {}});
        block->nimm(erkennung, satz);
        block->uebersetzeSatz(saetze[i], base::HostClock::monotonicSeconds() + 600,
                              [ergebnisse, satz](std::optional<std::string> text) {
                                  const std::lock_guard lock(ergebnisse->sperre);
                                  ergebnisse->ganze[satz] = std::move(text);
                                  ergebnisse->neu.notify_all();
                              });
    }
    {
        std::unique_lock lock(ergebnisse->sperre);
        // a bound for a broken run only: each job has the service's own 10 s
        ASSERT_TRUE(ergebnisse->neu.wait_for(lock, std::chrono::minutes(5), [&] {
            return ergebnisse->ziele.size() == saetze.size() &&
                   ergebnisse->ganze.size() == saetze.size();
        }));
    }
    block->stoppe();
    for (std::size_t i = 0; i < saetze.size(); ++i) {
        SCOPED_TRACE(saetze[i]);
        const auto satz = static_cast<std::int64_t>(i);
        EXPECT_EQ(ergebnisse->ganze[satz], kommandozeile(saetze[i]));
        // a recognition has its words, one blank apart
        std::string gesprochen;
        for (const std::string& wort : woerter(saetze[i]))
            gesprochen += (gesprochen.empty() ? "" : " ") + wort;
        EXPECT_EQ(ergebnisse->ziele[satz], kommandozeile(gesprochen));
    }
}

// Our children of the given program name, from every thread's list in /proc.
std::vector<pid_t> kinder(const std::string& programm) {
    std::vector<pid_t> gefunden;
    for (const auto& faden : fs::directory_iterator("/proc/self/task")) {
        std::ifstream liste(faden.path() / "children");
        for (pid_t pid; liste >> pid;) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == programm) gefunden.push_back(pid);
        }
    }
    return gefunden;
}

TEST(ApertiumDienstTest, KilledStageFailsOneJobAndTheNextGetsAFreshPipeline) {
    if (!paarInstalliert()) GTEST_SKIP() << "apertium-eng-spa fehlt";
    ApertiumDienst dienst;
    auto sitzung = dienst.sitzung("en", "es", false);
    ASSERT_TRUE(sitzung) << sitzung.error();
    ASSERT_TRUE((*sitzung)->uebersetze("This is a test."));

    const std::vector<pid_t> stufen = kinder("lt-proc");
    ASSERT_FALSE(stufen.empty());
    ASSERT_EQ(::kill(stufen.front(), SIGKILL), 0);
    EXPECT_FALSE((*sitzung)->uebersetze("The house is red."));

    auto danach = (*sitzung)->uebersetze("This is a test.");
    ASSERT_TRUE(danach) << danach.error();
    EXPECT_EQ(woerter(*danach), woerter(referenz("This is a test.")));
}

}  // namespace
}  // namespace tessora
