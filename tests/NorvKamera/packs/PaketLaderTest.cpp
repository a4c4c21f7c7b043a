/*
 * Runs complete installs of small packs against a fake transport: range probe, download by parts
 * or whole files, retries, digest check and the swap of the staged folder into place. The fixture
 * replaces what depends on the machine, namely free space, the clock and the pauses between
 * attempts. paket() has to come before the install of that version, as it fills the transport and
 * inhalt_; erwarteInstalliert() later compares the disk with inhalt_. Tests steer an install
 * through hooks such as stoerung, which injects a failure for a request, and nachTauschschritt,
 * which can cut the swap short after a step.
 */
#include "NorvKamera/packs/PaketLader.h"

#include "FakeTransport.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/Digest.h"
#include "base/HostClock.h"
#include "base/JsonWriter.h"

namespace tessora {
namespace {
namespace fs = std::filesystem;
using test::FakeTransport;
using test::hexVon;
using test::liesDatei;
using test::muster;

using Paket = Paketverzeichnis::Paket;
using Tauschschritt = PaketLader::Tauschschritt;

constexpr std::int64_t teil = 1024;
const std::string quelle = "http://pakete.test/";

class PaketLaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_wurzel = fs::temp_directory_path() /
                   ("paket-lader-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_wurzel);
        fs::create_directories(m_wurzel);
        transport = std::make_shared<FakeTransport>();
        lader.transport = transport;
        lader.ablage.ordner = m_wurzel / "Sprachpakete";
        lader.teil = teil;
        lader.reserve = 0;
        // No known amount of free space, which lets installs through; SpaceCheckAndAFullDisk sets
        // real numbers.
        lader.freierPlatz = [](const fs::path&) { return std::optional<std::int64_t>(); };
        lader.uhr = &uhr;
        // Records the pause instead of sleeping. true lets the loader try again, false reports
        // cancellation. The lock is there because jobs can wait on several threads at once.
        lader.warte = [this](double sekunden, const base::CancelToken& abbruch) {
            const std::lock_guard lock(m_sperre);
            pausen.push_back(sekunden);
            return !abbruch.isCancelled();
        };
    }
    void TearDown() override { fs::remove_all(m_wurzel); }

    // Files "leer.bin" (0), "genau.bin" (teil), "eins-mehr.bin" (teil + 1), "m/modell.bin" (3 parts).
    Paket paket(std::string id, std::int64_t version) {
        Paket p;
        p.id = std::move(id);
        p.version = version;
        p.art = "erkennen";
        p.titel = {{"de", "Test"}};
        p.viridi = "v";
        p.quelle = "q";
        // With a part size of 1024 the sizes cover an empty file, exactly one part, two parts with
        // a last one of a single byte, and three with a last one of 1019 bytes; 5116 bytes in all.
        test::fuelle(p, *transport, quelle,
                     {{"leer.bin", 0}, {"genau.bin", teil}, {"eins-mehr.bin", teil + 1}, {"m/modell.bin", 3 * teil - 5}},
                     static_cast<int>(version), &inhalt_);
        return p;
    }

    // 100 stands for the build of the running app; ABuildTooOldIsRefusedBeforeAnyFileOperation
    // asks for 101.
    base::Expected<void, LadeFehler> installiere(const Paket& p) {
        return lader.installiere(p, quelle, 100, [this](std::int64_t g, std::int64_t t) {
            const std::lock_guard lock(m_sperre);
            berichte.push_back({g, t});
        }, abbruch);
    }

    // The pack installed in exactly this version, every file intact.
    void erwarteInstalliert(const Paket& p) {
        const auto installiert = lader.ablage.installiertePakete();
        ASSERT_TRUE(installiert.contains(p.id));
        EXPECT_EQ(installiert.at(p.id).version, p.version);
        for (const auto& datei : p.dateien)
            EXPECT_EQ(liesDatei(lader.ablage.ordner / p.id / datei.pfad),
                      inhalt_[p.id + "/" + std::to_string(p.version) + "/" + datei.pfad])
                << datei.pfad;
    }

    // Sorted, since the directory order is not fixed. The error_code overloads turn a missing
    // staging folder into an empty list instead of an exception.
    std::vector<std::string> stagingEintraege() {
        std::vector<std::string> namen;
        std::error_code egal;
        for (fs::directory_iterator it(lader.ablage.staging(), egal), ende; !egal && it != ende; it.increment(egal))
            namen.push_back(it->path().filename().string());
        std::sort(namen.begin(), namen.end());
        return namen;
    }

    fs::path m_wurzel;
    std::shared_ptr<FakeTransport> transport;
    PaketLader lader;
    base::ManualClock uhr;
    base::CancelToken abbruch;
    std::vector<double> pausen;
    std::mutex m_sperre;
    std::vector<std::pair<std::int64_t, std::int64_t>> berichte;
    std::map<std::string, std::string> inhalt_;
};

TEST_F(PaketLaderTest, InstallsByRangesWithTheProbeFirstAndNoRequestForEmptyFiles) {
    const Paket p = paket("asr-test", 1);
    ASSERT_TRUE(installiere(p));
    erwarteInstalliert(p);
    EXPECT_TRUE(stagingEintraege().empty());
    // The order of the requests matters here: genau.bin fits into one part, so eins-mehr.bin is
    // the first file that can show whether the server delivers ranges.
    const auto anfragen = transport->anfragen();
    ASSERT_FALSE(anfragen.empty());
    // the range probe: the first part of the first multi-part file, alone
    EXPECT_EQ(anfragen[0], (FakeTransport::Anfrage{quelle + "pakete/asr-test/1/eins-mehr.bin", 0, teil}));
    std::map<std::string, int> jeDatei;
    for (const auto& anfrage : anfragen) ++jeDatei[anfrage.url.substr(quelle.size())];
    // 1024 bytes take one request, 1025 take two and 3067 take three; leer.bin is absent, since an
    // empty file has nothing to fetch.
    EXPECT_EQ(jeDatei, (std::map<std::string, int>{{"pakete/asr-test/1/genau.bin", 1},
                                                   {"pakete/asr-test/1/eins-mehr.bin", 2},
                                                   {"pakete/asr-test/1/m/modell.bin", 3}}));
    for (const auto& anfrage : anfragen)
        if (anfrage.url.ends_with("genau.bin")) {
            EXPECT_EQ(anfrage.bis, -1);  // whole, resumable
        }
    EXPECT_EQ(berichte.front(), (std::pair<std::int64_t, std::int64_t>{0, p.groesse}));
    EXPECT_EQ(berichte.back(), (std::pair<std::int64_t, std::int64_t>{p.groesse, p.groesse}));
}

TEST_F(PaketLaderTest, ACompletelyStagedPackNeedsNoRequest) {
    const Paket p = paket("asr-test", 1);
    // No part lists are written, so the full file size marks the parts as done; checking the
    // digests and the swap are what is left.
    for (const auto& datei : p.dateien) {
        const fs::path pfad = lader.ablage.ladeordner(p) / datei.pfad;
        fs::create_directories(pfad.parent_path());
        std::ofstream(pfad, std::ios::binary) << inhalt_["asr-test/1/" + datei.pfad];
    }
    ASSERT_TRUE(installiere(p));
    EXPECT_TRUE(transport->anfragen().empty());
    erwarteInstalliert(p);
}

TEST_F(PaketLaderTest, WithoutRangesTheWholeFilesResumeFromTheirFinishedPrefix) {
    const Paket p = paket("asr-test", 1);
    const fs::path modell = lader.ablage.ladeordner(p) / "m/modell.bin";
    fs::create_directories(modell.parent_path());
    // parts 0 and 2 on disk, part 1 a hole: only part 0 is a usable prefix
    const std::string inhalt = inhalt_["asr-test/1/m/modell.bin"];
    {
        std::ofstream(modell, std::ios::binary) << inhalt;
        std::ofstream(PaketAblage::teilListeNeben(modell)) << R"({"teil":1024,"fertig":[0,2]})";
    }
    transport->ohneBereiche = true;
    ASSERT_TRUE(installiere(p));
    erwarteInstalliert(p);
    bool modellAbTeil1 = false;
    // bis == -1 is an open end. The request starting at 1024 fetches part 2 a second time, because
    // without ranges the stream cannot skip what lies behind the gap.
    for (const auto& anfrage : transport->anfragen())
        if (anfrage.url.ends_with("modell.bin") && anfrage.bis == -1) modellAbTeil1 = anfrage.von == teil;
    EXPECT_TRUE(modellAbTeil1);
}

TEST_F(PaketLaderTest, RetriesTransientFailuresWithGrowingPausesAndStopsOnOthers) {
    struct Fall {
        const char* name;
        std::optional<LadeFehler> fehler;
        int versuche;
        std::vector<double> pausen;
        bool gelingt;
    };
    const LadeFehler netz = base::HttpFailure{base::HttpError::connectionLost, 0, "x"};
    // Three attempts leave two pauses, and the pause doubles from 2 to 4 seconds. A 404 ends the
    // install at once, and a single attempt leaves nothing to wait for. In the last case each part
    // has its own count of attempts, so three first pauses of 2 appear instead of a growing row.
    const Fall faelle[] = {
        {"503 bleibt", LadeFehler(PaketFehler::http(503)), 3, {2.0, 4.0}, false},
        {"Netz bleibt", netz, 3, {2.0, 4.0}, false},
        {"404 sofort", LadeFehler(PaketFehler::http(404)), 3, {}, false},
        {"ein Versuch", netz, 1, {}, false},
        // each of the model's three parts fails once
        {"503 einmal", LadeFehler(PaketFehler::http(503)), 3, {2.0, 2.0, 2.0}, true},
    };
    // One job at a time, or several parts could fail side by side and add pauses of their own.
    lader.parallel = 1;
    for (const Fall& fall : faelle) {
        // A failed install keeps its staging, and the next case would resume from it instead of
        // starting over.
        fs::remove_all(lader.ablage.ordner);
        transport->vergiss();
        pausen.clear();
        lader.versuche = fall.versuche;
        const bool einmal = fall.gelingt;
        transport->stoerung = [&, einmal](const std::string& url, int versuch) -> std::optional<LadeFehler> {
            if (!url.ends_with("modell.bin")) return std::nullopt;
            // versuch starts at 1 and counts per part, not per URL; the three parts share one URL,
            // and counting by it would fail the first request alone.
            if (einmal && versuch > 1) return std::nullopt;
            return fall.fehler;
        };
        const Paket p = paket("asr-test", 1);
        const auto ergebnis = installiere(p);
        EXPECT_EQ(static_cast<bool>(ergebnis), fall.gelingt) << fall.name;
        if (!fall.gelingt) {
            EXPECT_EQ(ergebnis.error(), *fall.fehler) << fall.name;
        }
        EXPECT_EQ(pausen, fall.pausen) << fall.name;
    }
}

TEST_F(PaketLaderTest, CancellingDuringARetryWaitEndsAtOnceAndKeepsTheStaging) {
    const Paket p = paket("asr-test", 1);
    transport->stoerung = [](const std::string& url, int) -> std::optional<LadeFehler> {
        if (url.ends_with("modell.bin")) return LadeFehler(PaketFehler::http(503));
        return std::nullopt;
    };
    // Cancels from within the pause, so the loader learns of it through the return value in the
    // middle of a retry.
    lader.warte = [this](double, const base::CancelToken& token) {
        abbruch.cancel();
        return !token.isCancelled();
    };
    const auto ergebnis = installiere(p);
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(ergebnis.error(), LadeFehler(Abbruch{}));
    EXPECT_TRUE(fs::exists(lader.ablage.ladeordner(p)));
    EXPECT_TRUE(fs::exists(lader.ablage.ladeordner(p) / ".eins-mehr.bin.teile"));
}

TEST_F(PaketLaderTest, TheBootTimeWaitEndsWhenCancelled) {
    base::CancelToken token;
    // Declared after token, so the thread is joined before token goes away. The cancel may come
    // before or during the wait; either way the call has to return false long before the hour is
    // over.
    std::jthread abbrecher([&] { token.cancel(); });
    EXPECT_FALSE(PaketLader::warteBootzeit(3600, token));
    EXPECT_TRUE(PaketLader::warteBootzeit(0.001, base::CancelToken()));
}

TEST_F(PaketLaderTest, SpaceCheckAndAFullDisk) {
    const Paket p = paket("asr-test", 1);
    lader.parallel = 1;
    lader.reserve = 100;
    // One byte short of reserve plus pack size. The check comes before the first request, as the
    // empty request list shows.
    lader.freierPlatz = [&](const fs::path&) { return std::optional<std::int64_t>(100 + p.groesse - 1); };
    auto ergebnis = installiere(p);
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(ergebnis.error(), LadeFehler(PaketFehler::zuWenigPlatz(100 + p.groesse, 100 + p.groesse - 1)));
    EXPECT_TRUE(transport->anfragen().empty());
    // equality passes
    lader.freierPlatz = [&](const fs::path&) { return std::optional<std::int64_t>(100 + p.groesse); };
    // a write that finds the disk full is missing space, not a network fault, and is not retried
    transport->stoerung = [](const std::string& url, int) -> std::optional<LadeFehler> {
        if (url.ends_with("genau.bin")) return LadeFehler(std::error_code(ENOSPC, std::generic_category()));
        return std::nullopt;
    };
    transport->kurzNach = 10;
    ergebnis = installiere(p);
    ASSERT_FALSE(ergebnis);
    const auto* fehler = std::get_if<PaketFehler>(&ergebnis.error());
    ASSERT_NE(fehler, nullptr) << logDescription(ergebnis.error());
    EXPECT_EQ(fehler->art, PaketFehler::Art::zuWenigPlatz);
    // The disk has refused a write, so the free space is given as 0 and not as what freierPlatz
    // claims.
    EXPECT_EQ(fehler->frei, 0);
    EXPECT_EQ(fehler->braucht, 100 + p.groesse - lader.ablage.schonGeladen(p));
    EXPECT_TRUE(pausen.empty());
    // the staged data stays
    EXPECT_EQ(dateigroesse(lader.ablage.ladeordner(p) / "genau.bin"), 10);
}

TEST_F(PaketLaderTest, ABuildTooOldIsRefusedBeforeAnyFileOperation) {
    Paket p = paket("asr-test", 1);
    p.appBuild = 101;
    const auto ergebnis = installiere(p);
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(ergebnis.error(), LadeFehler(PaketFehler::appZuAlt(101)));
    // Not even the storage folder exists, so the build is compared before any folder is created.
    EXPECT_FALSE(fs::exists(lader.ablage.ordner));
}

TEST_F(PaketLaderTest, ALinkPlantedInTheStagingIsNeverWrittenThrough) {
    const Paket p = paket("asr-test", 1);
    fs::create_directories(lader.ablage.ladeordner(p));
    const fs::path fremd = m_wurzel / "fremd";
    fs::create_directories(fremd);
    fs::create_directory_symlink(fremd, lader.ablage.ladeordner(p) / "m");
    const auto ergebnis = installiere(p);
    ASSERT_FALSE(ergebnis);
    // ELOOP is what POSIX reports when an open that must not follow links meets one. Following it
    // would have put modell.bin into fremd.
    EXPECT_EQ(ergebnis.error(), LadeFehler(std::error_code(ELOOP, std::generic_category())));
    EXPECT_TRUE(fs::is_empty(fremd));
}

TEST_F(PaketLaderTest, AWrongFileIsDeletedAndReported) {
    const Paket p = paket("asr-test", 1);
    // Changes the served bytes but not the digest in p, and keeps the length, so the digest is
    // what fails and not the size.
    transport->dateien[quelle + "pakete/asr-test/1/m/modell.bin"][5] ^= 1;
    const auto ergebnis = installiere(p);
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(ergebnis.error(), LadeFehler(PaketFehler::pruefsumme("m/modell.bin")));
    EXPECT_FALSE(fs::exists(lader.ablage.ladeordner(p) / "m/modell.bin"));
    EXPECT_FALSE(lader.ablage.installiertePakete().contains("asr-test"));
}

TEST_F(PaketLaderTest, InstallingAPackLeavesTheStagingOfPacksItsIdPrefixes) {
    const Paket de = paket("de", 4);
    for (const char* eintrag : {"de-3", "de-alt", "de-en-5", "de-en-alt"})
        fs::create_directories(lader.ablage.staging() / eintrag);
    ASSERT_TRUE(installiere(de));
    EXPECT_EQ(stagingEintraege(), (std::vector<std::string>{"de-en-5", "de-en-alt"}));
}

TEST_F(PaketLaderTest, ReplacingAVersionLeavesNoAltFolder) {
    ASSERT_TRUE(installiere(paket("asr-test", 1)));
    fs::create_directories(lader.ablage.staging() / "asr-test-2");  // stale, another version
    const Paket zwei = paket("asr-test", 3);
    ASSERT_TRUE(installiere(zwei));
    erwarteInstalliert(zwei);
    // Covers the staged folder of version 3, the stale one of version 2 and the -alt folder of the
    // replaced version 1.
    EXPECT_TRUE(stagingEintraege().empty());
}

// A crash after any step of the swap, then a new install: some version is always installed, and
// the next install of the same or another version completes.
TEST_F(PaketLaderTest, ASwapCutShortAfterAnyStepLosesNoVersion) {
    // Each step is tried with both kinds of swap and with two follow-up versions, 5 * 2 * 2 = 20
    // runs.
    const Tauschschritt schritte[] = {Tauschschritt::paketDatei, Tauschschritt::altEntfernt,
                                      Tauschschritt::getauscht, Tauschschritt::altVerschoben,
                                      Tauschschritt::fertig};
    for (const bool austausch : {true, false}) {
        lader.ohneAustausch = !austausch;
        for (const Tauschschritt schritt : schritte) {
            // 2 repeats the interrupted version, whose staged folder may still be around; 3 is
            // another one that has to clear it away.
            for (const std::int64_t danach : {2, 3}) {
                SCOPED_TRACE(std::to_string(static_cast<int>(schritt)) + " danach " + std::to_string(danach) +
                             (austausch ? " Austausch" : " zwei Schritte"));
                fs::remove_all(lader.ablage.ordner);
                // The hook of the previous run would otherwise stop this first install too.
                lader.nachTauschschritt = {};
                const Paket eins = paket("asr-test", 1);
                const auto erstes = installiere(eins);
                ASSERT_TRUE(erstes) << logDescription(erstes.error());
                // false stops the install right after that step, standing in for a crash; the
                // result of the next install is ignored for that reason.
                lader.nachTauschschritt = [schritt](Tauschschritt s) { return s != schritt; };
                (void)installiere(paket("asr-test", 2));
                // with the exchange a version is installed at every moment; the two moves leave
                // a moment without one, which the next install repairs
                if (austausch) {
                    EXPECT_TRUE(lader.ablage.installiertePakete().contains("asr-test"));
                }
                lader.nachTauschschritt = {};
                const Paket neu = paket("asr-test", danach);
                const auto wieder = installiere(neu);
                ASSERT_TRUE(wieder) << logDescription(wieder.error());
                erwarteInstalliert(neu);
                EXPECT_TRUE(stagingEintraege().empty());
            }
        }
    }
}

// The two moves' first step undone when nothing follows: the old version comes back from -alt.
TEST_F(PaketLaderTest, APreviousVersionLeftInAltIsMovedBackFirst) {
    // Swaps by two moves: the old version to -alt, then the staged one into its place.
    lader.ohneAustausch = true;
    const Paket eins = paket("asr-test", 1);
    ASSERT_TRUE(installiere(eins));
    // With two moves getauscht is reported between them, so no version is installed at this point.
    lader.nachTauschschritt = [](Tauschschritt s) { return s != Tauschschritt::getauscht; };
    (void)installiere(paket("asr-test", 2));
    EXPECT_FALSE(lader.ablage.installiertePakete().contains("asr-test"));
    // the next install of the pack moves it back before anything else
    lader.nachTauschschritt = [](Tauschschritt s) { return s != Tauschschritt::paketDatei; };
    (void)installiere(paket("asr-test", 3));
    // The second stop came before the swap, so version 1 is back because the repair ran first.
    erwarteInstalliert(eins);
}

TEST_F(PaketLaderTest, ParallelFromTheUserDefault) {
    // No value and 0 both mean the default of 4; other values are limited to the range 1 to 8, so
    // 20 gives 8 and -3 gives 1.
    EXPECT_EQ(PaketLader::parallelAus(std::nullopt), 4);
    EXPECT_EQ(PaketLader::parallelAus(0), 4);
    EXPECT_EQ(PaketLader::parallelAus(20), 8);
    EXPECT_EQ(PaketLader::parallelAus(-3), 1);
    EXPECT_EQ(PaketLader::parallelAus(2), 2);
}

}  // namespace
}  // namespace tessora
