// The pack manager's catalogue refresh and install jobs over an in-memory server: adoption and
// its refusals, serialised refreshes, jobs with their progress, estimate, pause and retry of a
// damaged pack.

#include "NorvKamera/packs/Sprachpakete.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCoroTask>

#include "FakeTransport.h"
#include "base/Awaitables.h"
#include "base/Base64.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/QtTestApp.h"
#include "base/Signing.h"
#include "base/UserDefaults.h"

namespace tessora {
namespace {
namespace fs = std::filesystem;

using Paket = Paketverzeichnis::Paket;
using Paar = Paketverzeichnis::Paar;
using test::FakeTransport;

// Ends in a slash because file names and pack folders are appended to it directly.
const std::string quelle = "http://pakete.test/";
const std::string serverText =
    "Der Server ist gerade nicht erreichbar. Bitte später erneut laden; Angefangenes bleibt erhalten.";
const std::string beschaedigtText = "Eine Datei kam beschädigt an und wurde verworfen. Bitte erneut laden.";

// Sets up a pack manager whose surroundings are all replaced. The catalogue and its signature come
// from the map server through hole, pack files from transport, so a test can take away one and
// leave the other working. Calls only start work on the main loop; the helpers turn that loop
// until the result is there.
class SprachpaketeLadenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because the coroutines and signals used below run on Qt's event loop.
        test::qtTestApp();
        // Process id and test name together give every test a folder of its own.
        m_wurzel = fs::temp_directory_path() /
                   ("sprachpakete-laden-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An aborted run whose process id has come round again may have left files here.
        fs::remove_all(m_wurzel);
        transport = std::make_shared<FakeTransport>();
        pakete.ablage.ordner = m_wurzel / "Sprachpakete";
        pakete.quelle = quelle;
        pakete.appBuild = 100;
        pakete.transport = transport;
        // Gives no figure for the free space, so the outcome does not hang on the disk of the
        // machine running the tests.
        pakete.freierPlatz = [](const fs::path&) { return std::optional<std::int64_t>(); };
        // The public half of the pair that biete signs with. A signature from any other key would
        // be refused.
        pakete.schluessel = {base::encodeBase64(m_paar.publicKey)};
        // Time moves only when a test moves this clock, which is why the logged durations read "0
        // s".
        pakete.uhr = &uhr;
        // Returns at once instead of waiting, and reports false when the job has been cancelled.
        pakete.warte = [](double, const base::CancelToken& abbruch) { return !abbruch.isCancelled(); };
        pakete.holer = [this](std::string url, std::int64_t grenze, base::CancelToken abbruch) {
            return hole(std::move(url), grenze, std::move(abbruch));
        };
    }
    void TearDown() override { fs::remove_all(m_wurzel); }

    // The refresh's fetches: one main-loop turn each, so two refreshes can overlap.
    QCoro::Task<Sprachpakete::Ergebnis> hole(std::string url, std::int64_t, base::CancelToken abbruch) {
        // Counted before the first suspension, so a fetch that is cancelled or finds nothing
        // counts as well.
        ++abrufe[url];
        co_await base::delay(0.001, abbruch);
        // Cancellation is looked at after the delay and before the lookup, so a cancelled fetch
        // never reports a 404 or delivers data.
        if (abbruch.isCancelled()) co_return base::unexpected(LadeFehler(Abbruch{}));
        const auto datei = server.find(url);
        // Removing an entry from server is therefore enough to make that address fail.
        if (datei == server.end()) co_return base::unexpected(LadeFehler(PaketFehler::http(404)));
        co_return base::toBytes(datei->second);
    }

    // Lets a test start a refresh without waiting for it. The task is held by value in this
    // coroutine, while ergebnis is a reference that stays empty until the end and has to live that
    // long.
    QCoro::Task<> merke(QCoro::Task<bool> aufgabe, std::optional<bool>& ergebnis) {
        ergebnis = co_await std::move(aufgabe);
    }

    // Runs one refresh to its end. If the time runs out, the test is marked as failed and the
    // result counts as false.
    bool aktualisiere() {
        std::optional<bool> ergebnis;
        merke(pakete.aktualisiereVerzeichnis(), ergebnis);
        EXPECT_TRUE(test::pumpUntil([&] { return ergebnis.has_value(); }));
        return ergebnis.value_or(false);
    }

    // The manager resets aufgabe when a job is over, whether it succeeded, failed or was
    // cancelled, so this covers all three.
    void warteAufJob() {
        EXPECT_TRUE(test::pumpUntil([&] { return pakete.aufgabe == nullptr; }, std::chrono::seconds(30)));
    }

    // Three small files; the content depends on id and version.
    Paket paket(std::string id, std::int64_t version) {
        Paket p;
        p.id = std::move(id);
        p.version = version;
        p.art = "erkennen";
        p.titel = {{"de", "Test"}};
        p.viridi = "v";
        p.quelle = "q";
        // The sizes add up to 0 + 3000 + 5001 = 8001 bytes, a figure the log and progress checks
        // rely on. The last argument varies the content: "asr-en" in version 1 gives 1 + 6 = 7, in
        // version 2 it gives 8. Ids of equal length get the same number in the same version.
        test::fuelle(p, *transport, quelle, {{"leer.bin", 0}, {"a.bin", 3000}, {"m/b.bin", 5001}},
                     static_cast<int>(version) + static_cast<int>(p.id.size()));
        return p;
    }

    // A signed catalogue of these packs and pairs on the server.
    void biete(const std::string& stand, const std::vector<Paket>& liste, const std::vector<Paar>& paare) {
        // Keeps the keys in the order they are inserted.
        nlohmann::ordered_json wert;
        wert["format"] = "tessora-sprachpakete";
        wert["fassung"] = 1;
        wert["stand"] = stand;
        wert["pakete"] = nlohmann::ordered_json::array();
        for (const Paket& p : liste) wert["pakete"].push_back(encode(p));
        wert["paare"] = nlohmann::ordered_json::array();
        for (const Paar& paar : paare)
            wert["paare"].push_back(
                {{"fremd", paar.fremd}, {"eigen", paar.eigen}, {"pakete", paar.pakete}, {"app_build", paar.appBuild}});
        wert["zudadavizer"] = nlohmann::ordered_json::object();
        // Serialised once, because the signature has to cover exactly the bytes the server hands
        // out.
        const std::string daten = wert.dump();
        server[quelle + "verzeichnis.json"] = daten;
        // Ends in a line break like a signature file, so each refresh also relies on the tolerance
        // for white space at the edge.
        server[quelle + "verzeichnis.json.sig"] =
            base::encodeBase64(base::ed25519::sign(m_paar.seed, base::asBytes(daten)).value()) + "\n";
    }

    // Returns the matching lines in the order they were logged, so a test can check both their
    // number and their sequence.
    std::vector<std::string> zeilenMit(const base::LogCapture& log, const std::string& teil) const {
        std::vector<std::string> gefunden;
        for (const std::string& zeile : log.lines())
            if (zeile.find(teil) != std::string::npos) gefunden.push_back(zeile);
        return gefunden;
    }

    // Counts requests below the pack's folder. Zero proves that a pack was never begun, which its
    // absence from installiert alone would not.
    std::size_t teilAnfragen(const Paket& p) {
        const std::string vorne = quelle + p.ordnerPfad();
        const auto anfragen = transport->anfragen();
        return static_cast<std::size_t>(std::count_if(anfragen.begin(), anfragen.end(), [&](const auto& a) {
            return a.url.starts_with(vorne);
        }));
    }

    fs::path m_wurzel;
    // Created anew for each test along with the fixture.
    base::ed25519::KeyPair m_paar = base::ed25519::generateKeyPair().value();
    base::ManualClock uhr;
    // Shared with the manager, so a test can change or remove files after SetUp and the next
    // request sees it.
    std::shared_ptr<FakeTransport> transport;
    std::map<std::string, std::string> server;
    std::map<std::string, int> abrufe;
    // Declared last and so destroyed first, while the clock and the map its callbacks reach
    // through this still exist.
    Sprachpakete pakete;
};

TEST_F(SprachpaketeLadenTest, ARefreshAdoptsAndStoresTheServersCatalogue) {
    biete("2025-10-01", {}, {{"en", "de", {}, 0}});
    // An old message that a successful refresh has to clear.
    pakete.meldung = "alt";
    std::vector<bool> sucht;
    int installiertSignale = 0;
    QObject::connect(&pakete, &Sprachpakete::suchtVerzeichnisChanged,
                     [&] { sucht.push_back(pakete.suchtVerzeichnis); });
    QObject::connect(&pakete, &Sprachpakete::installiertChanged, [&] { ++installiertSignale; });

    EXPECT_TRUE(aktualisiere());
    ASSERT_TRUE(pakete.verzeichnis);
    EXPECT_EQ(pakete.verzeichnis->stand, "2025-10-01");
    EXPECT_EQ(pakete.herkunft, "Server " + quelle + ", Stand 2025-10-01");
    EXPECT_EQ(pakete.meldung, std::nullopt);
    // The flag rises once and falls once, with no further signals in between.
    EXPECT_EQ(sucht, (std::vector<bool>{true, false}));
    // Adopting a catalogue emits this signal even though no pack was installed.
    EXPECT_EQ(installiertSignale, 1);
    // Stored byte for byte as served. A catalogue written out afresh might no longer match its
    // signature.
    EXPECT_EQ(test::liesDatei(pakete.ablage.ordner / "verzeichnis.json"), server[quelle + "verzeichnis.json"]);
    EXPECT_EQ(test::liesDatei(pakete.ablage.ordner / "verzeichnis.json.sig"),
              server[quelle + "verzeichnis.json.sig"]);
    // What a new start would pick up again.
    Sprachpakete neu;
    neu.ablage = pakete.ablage;
    // Without a shipped copy the stored pair is the only source left, and it is checked against
    // the same key.
    neu.ladeStartVerzeichnis(std::nullopt, pakete.schluessel);
    EXPECT_EQ(neu.herkunft, "zuletzt geladen, Stand 2025-10-01");
}

TEST_F(SprachpaketeLadenTest, FailedOrOlderRefreshesLeaveTheCatalogueAndTheStoredPair) {
    struct Fall {
        const char* was;
        std::function<void(std::map<std::string, std::string>&)> server;
        bool ergebnis;
        std::optional<std::string> meldung;
    };
    const std::string sig = quelle + "verzeichnis.json.sig";
    const std::string katalog = quelle + "verzeichnis.json";
    // The first four cases are failures with a message. An older catalogue is no failure: the
    // refresh reports success, yet the newer one stays in use.
    const std::vector<Fall> faelle{
        {"no catalogue", [&](auto& s) { s.erase(katalog); }, false, serverText},
        {"no signature", [&](auto& s) { s.erase(sig); }, false, serverText},
        {"a changed byte", [&](auto& s) { s[katalog][3] ^= 1; }, false,
         "Die Liste der Sprachpakete ist nicht von uns signiert und wird nicht benutzt."},
        {"signed but invalid", [&](auto& s) {
             // Properly signed and with a later stand, but without its lists. Neither the
             // signature nor the date may get it adopted.
             s[katalog] = R"({"format":"tessora-sprachpakete","fassung":1,"stand":"2026-01-01"})";
             s[sig] = base::encodeBase64(base::ed25519::sign(m_paar.seed, base::asBytes(s[katalog])).value());
         },
         false, "Die Liste der Sprachpakete ist fehlerhaft und wird nicht benutzt."},
        {"older", [&](auto&) { biete("2025-09-30", {}, {}); }, true, std::nullopt},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.was);
        fs::remove_all(pakete.ablage.ordner);
        // Also puts back whatever the previous case erased or altered on the server.
        biete("2025-10-01", {}, {});
        ASSERT_TRUE(aktualisiere());
        const std::string gespeichert = test::liesDatei(pakete.ablage.ordner / "verzeichnis.json");
        const std::string gespeicherteSig = test::liesDatei(pakete.ablage.ordner / "verzeichnis.json.sig");
        // A marker that has to go in every case: failures replace it with their own text, the
        // older catalogue clears it.
        pakete.meldung = "vorher";
        fall.server(server);

        EXPECT_EQ(aktualisiere(), fall.ergebnis);
        EXPECT_EQ(pakete.meldung, fall.meldung);
        EXPECT_EQ(pakete.verzeichnis->stand, "2025-10-01");
        EXPECT_EQ(pakete.herkunft, "Server " + quelle + ", Stand 2025-10-01");
        EXPECT_FALSE(pakete.suchtVerzeichnis);
        EXPECT_EQ(test::liesDatei(pakete.ablage.ordner / "verzeichnis.json"), gespeichert);
        EXPECT_EQ(test::liesDatei(pakete.ablage.ordner / "verzeichnis.json.sig"), gespeicherteSig);
    }
}

TEST_F(SprachpaketeLadenTest, AnOverlappingRefreshWaitsForTheRunningOneAndSharesItsResult) {
    biete("2025-10-01", {}, {});
    std::optional<bool> erstes;
    std::optional<bool> zweites;
    merke(pakete.aktualisiereVerzeichnis(), erstes);
    // Starts while the first refresh still hangs in its delay, since the main loop has not turned
    // in between. One fetch for each address then proves that the second refresh did no work of
    // its own.
    merke(pakete.aktualisiereVerzeichnis(), zweites);
    ASSERT_TRUE(test::pumpUntil([&] { return erstes && zweites; }));
    EXPECT_TRUE(*erstes);
    EXPECT_TRUE(*zweites);
    EXPECT_EQ(abrufe, (std::map<std::string, int>{{quelle + "verzeichnis.json", 1},
                                                  {quelle + "verzeichnis.json.sig", 1}}));
    // Once it has ended, the next refresh fetches again.
    EXPECT_TRUE(aktualisiere());
    EXPECT_EQ(abrufe[quelle + "verzeichnis.json"], 2);
}

TEST_F(SprachpaketeLadenTest, AJobInstallsTheMissingPacksOfItsPairsAndReportsProgress) {
    const Paket asr = paket("asr-en", 1);
    const Paket mt = paket("mt-en-de", 1);
    biete("2025-10-01", {asr, mt}, {{"en", "de", {"asr-en", "mt-en-de"}, 0}});
    base::LogCapture log;
    std::vector<Sprachpakete::Ladestand> staende;
    // The signal also fires when the progress is cleared. Only real states are kept, so front and
    // back are the first and last progress shown.
    QObject::connect(&pakete, &Sprachpakete::ladestandChanged, [&] {
        if (pakete.ladestand) staende.push_back(*pakete.ladestand);
    });
    int installiertSignale = 0;
    QObject::connect(&pakete, &Sprachpakete::installiertChanged, [&] { ++installiertSignale; });

    // The job looks the pair up again in the fetched catalogue: the given pack list is stale.
    pakete.lade({{"en", "de", {"alt"}, 0}}, true);
    ASSERT_NE(pakete.aufgabe, nullptr);
    // Holding the job keeps it alive after the manager lets go of it, so its finished signal can
    // still be received and checked.
    const std::shared_ptr<PaketAufgabe> erste = pakete.aufgabe;
    pakete.lade({{"fr", "de", {"fr"}, 0}}, true);  // dropped: one job at a time
    EXPECT_EQ(pakete.aufgabe, erste);
    bool fertig = false;
    // Connecting after the start is early enough, because the job's first fetch has to wait for
    // the main loop.
    QObject::connect(erste.get(), &PaketAufgabe::finished, [&] { fertig = true; });
    warteAufJob();

    EXPECT_TRUE(fertig);
    EXPECT_TRUE(pakete.installiert.contains("asr-en"));
    EXPECT_TRUE(pakete.installiert.contains("mt-en-de"));
    EXPECT_EQ(pakete.ladestand, std::nullopt);
    EXPECT_EQ(pakete.laufend, std::nullopt);
    EXPECT_GE(installiertSignale, 3);  // the adopted catalogue, then each pack
    ASSERT_FALSE(staende.empty());
    // The total is known from the start: 8001 + 8001 = 16002 bytes for both packs, with nothing
    // loaded and no estimate yet.
    EXPECT_EQ(staende.front(), (Sprachpakete::Ladestand{"en-de", 0, asr.groesse + mt.groesse, std::nullopt}));
    EXPECT_EQ(staende.back().geladen, asr.groesse + mt.groesse);
    EXPECT_EQ(zeilenMit(log, "installiert, geprüft"),
              (std::vector<std::string>{
                  "notice zudadavizer Sprachpakete: asr-en Version 1 installiert, geprüft (3 Dateien, SHA-256), 0 s",
                  "notice zudadavizer Sprachpakete: mt-en-de Version 1 installiert, geprüft (3 Dateien, SHA-256), 0 s"}));
    // Exactly one line, so the pack was not begun a second time.
    EXPECT_EQ(zeilenMit(log, "lade asr-en"),
              std::vector<std::string>{"notice zudadavizer Sprachpakete: lade asr-en Version 1 (8001 Bytes) von " +
                                       quelle});

    // Everything installed and current: the job sets its progress and clears it at once.
    transport->vergiss();
    staende.clear();
    pakete.lade({{"en", "de", {}, 0}}, true);
    warteAufJob();
    EXPECT_TRUE(transport->anfragen().empty());
    EXPECT_EQ(staende, (std::vector<Sprachpakete::Ladestand>{{"en-de", 0, 0, std::nullopt}}));
}

TEST_F(SprachpaketeLadenTest, ANewerVersionIsLoadedOnlyWhenUpdatesAreWanted) {
    biete("2025-10-01", {paket("asr-en", 1)}, {{"en", "de", {"asr-en"}, 0}});
    pakete.ladePaket({"asr-en"}, true);
    warteAufJob();
    ASSERT_EQ(pakete.installiert.at("asr-en").version, 1);

    biete("2025-10-02", {paket("asr-en", 2)}, {{"en", "de", {"asr-en"}, 0}});
    // Updates are declined here. The job still adopts the newer catalogue, but the installed
    // version 1 stays.
    pakete.ladePaket({"asr-en"}, false);
    warteAufJob();
    EXPECT_EQ(pakete.verzeichnis->stand, "2025-10-02");
    EXPECT_EQ(pakete.installiert.at("asr-en").version, 1);
    // Same catalogue as before; only the wish for updates has changed, and that is what brings
    // version 2 in.
    pakete.ladePaket({"asr-en"}, true);
    warteAufJob();
    EXPECT_EQ(pakete.installiert.at("asr-en").version, 2);
}

TEST_F(SprachpaketeLadenTest, WithTheServerUnreachableTheJobInstallsFromTheCatalogueInUse) {
    const Paket asr = paket("asr-en", 1);
    biete("2025-10-01", {asr}, {});
    ASSERT_TRUE(aktualisiere());
    // Takes away the catalogue only. The pack files remain in transport, so the job can still
    // install.
    server.clear();
    std::vector<std::optional<std::string>> meldungen;
    QObject::connect(&pakete, &Sprachpakete::meldungChanged, [&] { meldungen.push_back(pakete.meldung); });

    pakete.ladePaket({"asr-en"}, true);
    warteAufJob();
    // The failed refresh shows its message first, and it is gone again by the time the job has
    // installed the pack.
    EXPECT_EQ(meldungen, (std::vector<std::optional<std::string>>{serverText, std::nullopt}));
    EXPECT_TRUE(pakete.installiert.contains("asr-en"));

    // Packs that cannot be fetched either: the pack's own failure is shown.
    const Paket mt = paket("mt-en-de", 1);
    // Has to follow the call to paket, which places the new pack's files in transport.
    transport->dateien.clear();
    // Entered directly into the catalogue in use, because no refresh can bring it while the server
    // map is empty.
    pakete.verzeichnis->pakete.push_back(mt);
    pakete.ladePaket({"mt-en-de"}, true);
    warteAufJob();
    EXPECT_EQ(pakete.meldung, serverText);
    EXPECT_FALSE(pakete.installiert.contains("mt-en-de"));
}

TEST_F(SprachpaketeLadenTest, ADamagedPackIsLoadedOnceMoreThenFailsAndStopsTheJob) {
    const Paket kaputt = paket("asr-en", 1);
    const Paket danach = paket("mt-en-de", 1);
    biete("2025-10-01", {kaputt, danach}, {});
    // Flips one bit after the checksums were taken. The size stays right, so only the digest can
    // reveal the damage, and it does so again on the second attempt.
    transport->dateien[quelle + kaputt.ordnerPfad() + "a.bin"][7] ^= 1;
    base::LogCapture log;

    pakete.ladePaket({"asr-en", "mt-en-de"}, true);
    warteAufJob();
    // One line means one further attempt, after which the pack is given up.
    EXPECT_EQ(zeilenMit(log, "lade neu").size(), 1u);
    EXPECT_EQ(zeilenMit(log, "asr-en nicht geladen").size(), 1u);
    EXPECT_EQ(pakete.meldung, beschaedigtText);
    EXPECT_TRUE(pakete.installiert.empty());
    // The failure ends the whole job, so the second pack is not even asked for.
    EXPECT_EQ(teilAnfragen(danach), 0u);
}

TEST_F(SprachpaketeLadenTest, PausingDuringTheSecondPackKeepsTheFirstAndResumesFromTheStagedBytes) {
    const Paket eins = paket("eins", 1);
    const Paket zwei = paket("zwei", 1);
    const Paket drei = paket("drei", 1);
    biete("2025-10-01", {eins, zwei, drei}, {});
    // The second pack's big file pauses the job once the small one is on disk: one file at a
    // time makes that order certain.
    auto einstellungen = std::make_shared<base::UserDefaults>();
    ASSERT_TRUE(einstellungen->setInteger("ZudadavizerParallel", 1));
    pakete.einstellungen = einstellungen;
    std::atomic<bool> anhalten = true;
    // Cancels the job from within the request for the chosen file and lets that request end as
    // aborted, so the pause falls at the same point in every run.
    transport->stoerung = [&](const std::string& url, int) -> std::optional<LadeFehler> {
        if (anhalten && url == quelle + zwei.ordnerPfad() + "m/b.bin") {
            pakete.aufgabe->cancel();
            return LadeFehler(Abbruch{});
        }
        return std::nullopt;
    };
    base::LogCapture log;
    pakete.ladePaket({"eins", "zwei", "drei"}, true);
    warteAufJob();
    EXPECT_TRUE(pakete.installiert.contains("eins"));
    EXPECT_FALSE(pakete.installiert.contains("zwei"));
    EXPECT_EQ(pakete.ladestand, std::nullopt);
    EXPECT_EQ(pakete.laufend, std::nullopt);
    // A pause is not an error and leaves no message for the user.
    EXPECT_EQ(pakete.meldung, std::nullopt);
    // leer.bin and a.bin were complete and m/b.bin had brought nothing, so 0 + 3000 bytes are
    // kept.
    EXPECT_EQ(zeilenMit(log, "angehalten"),
              std::vector<std::string>{"notice zudadavizer Sprachpakete: zwei angehalten, 3000 Bytes liegen bereit"});
    EXPECT_EQ(teilAnfragen(drei), 0u);

    // From here on stoerung lets every request pass, including the one that paused the job.
    anhalten = false;
    std::vector<Sprachpakete::Ladestand> staende;
    QObject::connect(&pakete, &Sprachpakete::ladestandChanged, [&] {
        if (pakete.ladestand) staende.push_back(*pakete.ladestand);
    });
    pakete.ladePaket({"eins", "zwei", "drei"}, true);
    warteAufJob();
    EXPECT_TRUE(pakete.installiert.contains("zwei"));
    EXPECT_TRUE(pakete.installiert.contains("drei"));
    ASSERT_FALSE(staende.empty());
    // The installed first pack still gives the label but no longer counts towards the total, which
    // is 8001 + 8001 = 16002. Progress starts at the 3000 bytes kept from the paused job.
    EXPECT_EQ(staende.front(), (Sprachpakete::Ladestand{"eins", 3000, zwei.groesse + drei.groesse, std::nullopt}));
}

TEST_F(SprachpaketeLadenTest, AnEmptyPackListRefreshesAndInstallsNothing) {
    biete("2025-10-01", {}, {});
    // An empty list of packs still starts a job for the sake of the refresh, unlike the empty list
    // of pairs further down.
    pakete.ladePaket({}, true);
    ASSERT_NE(pakete.aufgabe, nullptr);
    warteAufJob();
    EXPECT_EQ(pakete.herkunft, "Server " + quelle + ", Stand 2025-10-01");
    EXPECT_TRUE(transport->anfragen().empty());

    // An empty pair list starts nothing at all.
    pakete.lade({}, true);
    EXPECT_EQ(pakete.aufgabe, nullptr);
}

TEST_F(SprachpaketeLadenTest, WithoutAnyCatalogueTheJobEndsAtOnce) {
    // Nothing was offered on the server and no catalogue was loaded at the start, so the refresh
    // fails and there is none to fall back on.
    pakete.ladePaket({"asr-en"}, true);
    warteAufJob();
    EXPECT_EQ(pakete.verzeichnis, std::nullopt);
    EXPECT_EQ(pakete.meldung, serverText);
    EXPECT_EQ(pakete.ladestand, std::nullopt);
}

TEST(SprachpaketeRestzeitTest, TheEstimateUsesOnlyThisJobsOwnRate) {
    struct Fall {
        // schon is what was already there when the job began. Those bytes count towards the
        // progress but must not raise the measured rate.
        std::int64_t geladen, gesamt, schon;
        double sekunden;
        std::optional<double> rest;
    };
    // In the third case 10,000,000 bytes arrived in 2 seconds, which is 5,000,000 a second. The
    // 90,000,000 still missing then take 18 seconds. Counting the earlier bytes too would give a
    // far shorter time.
    const Fall faelle[] = {
        {950, 1000, 900, 0.5, std::nullopt},       // within the first second
        {900, 1000, 900, 5.0, std::nullopt},       // no byte arrived yet
        {910'000'000, 1'000'000'000, 900'000'000, 2.0, 18.0},
        {1000, 1000, 0, 4.0, 0.0},
        {1200, 1000, 0, 4.0, 0.0},  // more than planned never gives a negative time
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.geladen);
        // An exact comparison is possible because the rates and quotients in the table have exact
        // floating-point values.
        EXPECT_EQ(Sprachpakete::restSekunden(fall.geladen, fall.gesamt, fall.schon, fall.sekunden), fall.rest);
    }
}

}  // namespace
}  // namespace tessora
