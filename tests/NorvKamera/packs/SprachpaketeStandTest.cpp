// The pack manager's pack states, languages, removal, start-up catalogue and user messages.

#include "NorvKamera/packs/Sprachpakete.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <QLocale>

#include "base/Base64.h"
#include "base/JsonWriter.h"
#include "base/Signing.h"

namespace tessora {
namespace {
namespace fs = std::filesystem;

using Paket = Paketverzeichnis::Paket;
using Stand = Sprachpakete::PaketStand;

// Every test gets its own folder tree and a manager pointed into it, so pack records, staging and
// the catalogue pair go through the real file system. The helpers write straight to disk, past the
// manager; a test that wants the manager to know of installed packs must then copy
// installiertePakete() into installiert.
class SprachpaketeStandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep the folders of parallel test processes apart.
        m_wurzel = fs::temp_directory_path() /
                   ("sprachpakete-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short never reached TearDown, and process ids come round again, so
        // leftovers are cleared first.
        fs::remove_all(m_wurzel);
        pakete.ablage.ordner = m_wurzel / "Sprachpakete";
        // The build number decides which catalogue entries count as usable; PackStates sets one
        // entry to 121 to land just above it.
        pakete.appBuild = 120;
    }
    void TearDown() override { fs::remove_all(m_wurzel); }

    // The pack's single file is as large as the whole pack, so the share staged of m.bin is also
    // the share of the pack.
    static Paket paket(std::string id, std::int64_t version, std::int64_t groesse = 100'000'000) {
        Paket p{std::move(id), version, "erkennen"};
        p.dateien = {{"m.bin", groesse, std::string(64, '0')}};
        p.groesse = groesse;
        return p;
    }
    // Only the pack's record is written, not m.bin: the record alone is enough for
    // installiertePakete() to list the pack.
    void installiere(const Paket& p) {
        fs::create_directories(pakete.ablage.ordner / p.id);
        // The stream is a temporary, so it is flushed and closed at the end of the statement,
        // before anything reads the file.
        std::ofstream(pakete.ablage.ordner / p.id / ".paket.json") << base::encodeStored(encode(p)).value();
    }
    // Only the stand varies. The signature covers these exact bytes, so the text must be signed
    // and handed over unchanged.
    std::string katalog(std::string stand) {
        return R"({"format":"tessora-sprachpakete","fassung":1,"stand":")" + stand +
               R"(","pakete":[],"paare":[],"zudadavizer":{}})";
    }
    std::string signiert(const std::string& daten) {
        return base::encodeBase64(base::ed25519::sign(m_paar.seed, base::asBytes(daten)).value());
    }
    // The accepted keys are just the public half of this fixture's pair, so only what signiert()
    // produces can pass.
    std::vector<std::string> schluessel() const { return {base::encodeBase64(m_paar.publicKey)}; }
    // Nothing is checked here, which lets a test store a signature that does not fit its
    // catalogue.
    void lege(const std::string& daten, const std::string& signatur) {
        fs::create_directories(pakete.ablage.ordner);
        std::ofstream(pakete.ablage.ordner / "verzeichnis.json") << daten;
        std::ofstream(pakete.ablage.ordner / "verzeichnis.json.sig") << signatur;
    }

    fs::path m_wurzel;
    Sprachpakete pakete;
    // GoogleTest builds a new fixture object for each test, so each test signs with a fresh pair.
    base::ed25519::KeyPair m_paar = base::ed25519::generateKeyPair().value();
};

TEST_F(SprachpaketeStandTest, PackStates) {
    Paketverzeichnis verzeichnis;
    verzeichnis.pakete = {paket("neu", 3), paket("spaeter", 3), paket("halb", 1), paket("nichts", 1)};
    // Build 121 is above the fixture's 120, so version 3 of this pack is not offered and the state
    // stays Geladen{2}, while "neu" with the same versions becomes NeuerStand{2, 3}.
    verzeichnis.pakete[1].appBuild = 121;
    pakete.verzeichnis = verzeichnis;
    installiere(paket("neu", 2));
    installiere(paket("spaeter", 2));
    installiere(paket("fremd", 1));
    pakete.installiert = pakete.ablage.installiertePakete();
    const fs::path staged = pakete.ablage.ladeordner(verzeichnis.pakete[2]) / "m.bin";
    fs::create_directories(staged.parent_path());
    std::ofstream(staged) << "";
    // Resizing needs an existing file, hence the empty one before it, and sets the length without
    // writing 40 MB of data. 40,000,000 of 100,000,000 bytes gives the 0.4 expected below.
    fs::resize_file(staged, 40'000'000);
    // This id is neither in the catalogue nor installed, so its state can come only from the
    // running download.
    pakete.laufend = Sprachpakete::Laufend{"laeuft", 0.25};
    struct Fall {
        const char* id;
        Stand erwartet;
    };
    // "fremd" is installed but not listed in the catalogue and still counts as loaded; "nichts" is
    // listed but has neither a record nor staged bytes.
    const Fall faelle[] = {
        {"neu", {Stand::NeuerStand{2, 3}}},  {"spaeter", {Stand::Geladen{2}}},
        {"fremd", {Stand::Geladen{1}}},      {"halb", {Stand::Angehalten{0.4}}},
        {"nichts", {Stand::NichtGeladen{}}}, {"laeuft", {Stand::Laedt{0.25}}},
    };
    for (const Fall& fall : faelle) EXPECT_EQ(pakete.stand(fall.id), fall.erwartet) << fall.id;
    verzeichnis.paare = {{"en", "de", {"halb"}, 0}};
    // The manager holds its own copy of the catalogue, so the pairs added to the local one must be
    // assigned again.
    pakete.verzeichnis = verzeichnis;
    // Staged bytes are taken off: 100,000,000 - 40,000,000 = 60,000,000.
    EXPECT_EQ(pakete.nochZuLaden(verzeichnis.paare), 60'000'000);
    EXPECT_EQ(pakete.paar("en-de"), verzeichnis.paare[0]);
    // A pair's id is read in its written order; the reversed id finds nothing.
    EXPECT_EQ(pakete.paar("de-en"), std::nullopt);
}

TEST_F(SprachpaketeStandTest, LanguagesAreTheSortedKeysOfTheInterpreterObject) {
    EXPECT_TRUE(pakete.sprachen().empty());
    Paketverzeichnis verzeichnis;
    verzeichnis.zudadavizer = JSONWert::parse(R"({"sprachen": {"fr": {}, "de": {"locale": 3}, "en": {}}})");
    pakete.verzeichnis = verzeichnis;
    EXPECT_EQ(pakete.sprachen(), (std::vector<std::string>{"de", "en", "fr"}));
    EXPECT_EQ(pakete.locale("de"), "de");  // a locale that is no text counts as none
    // An array where an object is expected yields no languages instead of a failure.
    pakete.verzeichnis->zudadavizer = JSONWert::parse(R"({"sprachen": []})");
    EXPECT_TRUE(pakete.sprachen().empty());
}

TEST_F(SprachpaketeStandTest, RemovingAllTakesInstalledPacksAndTheCataloguesStaging) {
    installiere(paket("a", 1));
    installiere(paket("b", 1));
    // Staging folders are named by id and version, so "c-1" belongs to version 1 of pack c.
    fs::create_directories(pakete.ablage.staging() / "c-1");
    fs::create_directories(pakete.ablage.staging() / "d-1");
    pakete.installiert = pakete.ablage.installiertePakete();
    // Views of staged amounts hear of it as a change of the whole object.
    int installiertSignale = 0;
    int ganzSignale = 0;
    QObject::connect(&pakete, &Sprachpakete::installiertChanged, [&] { ++installiertSignale; });
    QObject::connect(&pakete, &Sprachpakete::geaendert, [&] { ++ganzSignale; });
    pakete.alleLoeschen();
    EXPECT_TRUE(pakete.installiert.empty());
    // Two packs go, yet the signal comes once for the whole removal, not once per pack.
    EXPECT_EQ(installiertSignale, 1);
    EXPECT_EQ(ganzSignale, 1);
    EXPECT_TRUE(fs::exists(pakete.ablage.staging() / "c-1"));  // no catalogue names c
    Paketverzeichnis verzeichnis;
    verzeichnis.pakete = {paket("c", 1)};
    pakete.verzeichnis = verzeichnis;
    pakete.alleLoeschen();
    EXPECT_FALSE(fs::exists(pakete.ablage.staging() / "c-1"));
    // The catalogue lists c but not d, so d's staging survives even the second call.
    EXPECT_TRUE(fs::exists(pakete.ablage.staging() / "d-1"));
}

TEST_F(SprachpaketeStandTest, StartUpTakesTheHigherStandAndTheStoredCopyOnATie) {
    struct Fall {
        const char* name;
        std::optional<std::string> abgelegt;  // stand of the stored copy
        bool abgelegtKaputt;
        std::optional<std::string> mitgeliefert;
        std::string herkunft;
    };
    // In the third row a stand with a time ranks above the bare date of the same day. The first
    // row gives both copies the same stand, so only herkunft tells which one was taken.
    const Fall faelle[] = {
        {"gleich", "2025-10-01", false, "2025-10-01", "zuletzt geladen, Stand 2025-10-01"},
        {"mitgeliefert neuer", "2025-09-30", false, "2025-10-01", "mitgeliefert, Stand 2025-10-01"},
        {"abgelegt neuer", "2025-10-01T08:00:00Z", false, "2025-10-01",
         "zuletzt geladen, Stand 2025-10-01T08:00:00Z"},
        {"abgelegt kaputt", "2026-01-01", true, "2025-10-01", "mitgeliefert, Stand 2025-10-01"},
        {"keins", std::nullopt, false, std::nullopt, ""},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        // Each row starts with an empty disk and a new manager; otherwise a stored copy or
        // catalogue from the row before could decide the result.
        fs::remove_all(m_wurzel);
        Sprachpakete neu;
        neu.ablage = pakete.ablage;
        if (fall.abgelegt) {
            const std::string daten = katalog(*fall.abgelegt);
            std::string signatur = signiert(daten);
            // The key is right but the signed bytes have one extra space, so the signature does
            // not fit. The stored copy then loses although its stand, 2026-01-01, is the higher
            // one.
            if (fall.abgelegtKaputt) signatur = signiert(daten + " ");
            lege(daten, signatur);
        }
        std::optional<SigniertesVerzeichnis> mitgeliefert;
        if (fall.mitgeliefert) {
            const std::string daten = katalog(*fall.mitgeliefert);
            mitgeliefert = SigniertesVerzeichnis{base::toBytes(daten), signiert(daten)};
        }
        neu.ladeStartVerzeichnis(mitgeliefert, schluessel());
        EXPECT_EQ(neu.herkunft, fall.herkunft);
        // An empty herkunft and an absent catalogue go together, as in the row "keins".
        EXPECT_EQ(neu.verzeichnis.has_value(), !fall.herkunft.empty());
        // a refused stored copy stays on disk
        if (fall.abgelegtKaputt) {
            EXPECT_TRUE(fs::exists(pakete.ablage.ordner / "verzeichnis.json"));
        }
    }
}

TEST_F(SprachpaketeStandTest, UserMessages) {
    struct Fall {
        LadeFehler fehler;
        std::string text;
    };
    const std::string server =
        "Der Server ist gerade nicht erreichbar. Bitte später erneut laden; Angefangenes bleibt erhalten.";
    const std::string kaputt = "Eine Datei kam beschädigt an und wurde verworfen. Bitte erneut laden.";
    const std::string neuer = "Dafür braucht es eine neuere Version von Tessora.";
    // Different causes share one text when the user can do the same about them: a wrong checksum
    // and a wrong size both read as damage, while HTTP status, missing range support, being
    // offline and an I/O error code all ask for a later retry.
    const Fall faelle[] = {
        {PaketFehler::pruefsumme("a"), kaputt},
        {PaketFehler::groesse("a"), kaputt},
        {PaketFehler::appZuAlt(9), neuer},
        {PaketFehler::http(404), server},
        {PaketFehler::keineBereiche(), server},
        {base::HttpFailure{base::HttpError::offline, 0, "x"}, server},
        {std::error_code(EIO, std::generic_category()), server},
    };
    for (const Fall& fall : faelle) EXPECT_EQ(Sprachpakete::meldungsText(fall.fehler), fall.text);
    // The amount is formatted with the default locale; without this a German system could print a
    // decimal comma and the search for "1.2 GB" would fail.
    QLocale::setDefault(QLocale::c());
    // 3,000,000,000 bytes needed less 1,800,000,000 free leaves 1,200,000,000 missing, and that
    // difference is what the text names.
    const std::string platz = Sprachpakete::meldungsText(PaketFehler::zuWenigPlatz(3'000'000'000, 1'800'000'000));
    EXPECT_TRUE(platz.starts_with("Zu wenig Platz: Es fehlen ")) << platz;
    EXPECT_TRUE(platz.ends_with(". Bitte Platz schaffen und erneut laden.")) << platz;
    EXPECT_NE(platz.find("1.2 GB"), std::string::npos) << platz;  // decimal units, 1 kB = 1000 bytes
    using Fehler = Paketverzeichnis::Fehler;
    EXPECT_EQ(Sprachpakete::meldungsText(Fehler::fassungFehler(2)), neuer);
    EXPECT_EQ(Sprachpakete::meldungsText(Fehler::signaturFehler()),
              "Die Liste der Sprachpakete ist nicht von uns signiert und wird nicht benutzt.");
    // correctly signed but broken is not "not ours"
    EXPECT_EQ(Sprachpakete::meldungsText(Fehler::formatFehler("x")),
              "Die Liste der Sprachpakete ist fehlerhaft und wird nicht benutzt.");
}

TEST_F(SprachpaketeStandTest, AFetchedCatalogueIsCheckedAgedStoredAsAPairAndAdopted) {
    const std::string quelle = "http://127.0.0.1:9/p/";
    const auto hole = [&](const std::string& daten, const std::string& signatur) {
        return pakete.nimmGeholtesVerzeichnis(base::toBytes(daten), base::toBytes(signatur), quelle, schluessel());
    };
    // Both files are read as one text, so a single comparison shows that catalogue and signature
    // still belong together. A file that does not exist reads as empty.
    const auto gespeichert = [&] {
        std::ifstream d(pakete.ablage.ordner / "verzeichnis.json");
        std::ifstream g(pakete.ablage.ordner / "verzeichnis.json.sig");
        return std::string((std::istreambuf_iterator<char>(d)), {}) + "|" +
               std::string((std::istreambuf_iterator<char>(g)), {});
    };
    const std::string erster = katalog("2025-10-01");
    // The line break after the signature must not spoil the check.
    ASSERT_TRUE(hole(erster, signiert(erster) + "\n"));
    EXPECT_EQ(pakete.herkunft, "Server " + quelle + ", Stand 2025-10-01");
    // Ed25519 signatures are deterministic, so signing the same bytes again gives the same text to
    // compare with.
    EXPECT_EQ(gespeichert(), erster + "|" + signiert(erster) + "\n");  // the signature untrimmed
    EXPECT_EQ(pakete.meldung, std::nullopt);

    // older on the server: kept out, nothing stored, the message cleared
    pakete.meldung = "alt";
    const std::string aelter = katalog("2025-09-30");
    // An older catalogue counts as success, not as a refusal, although it is not adopted.
    EXPECT_TRUE(hole(aelter, signiert(aelter)));
    EXPECT_EQ(pakete.verzeichnis->stand, "2025-10-01");
    EXPECT_EQ(pakete.meldung, std::nullopt);
    EXPECT_EQ(gespeichert(), erster + "|" + signiert(erster) + "\n");

    // refusals leave the catalogue in use and both files
    struct Fall {
        const char* name;
        std::string daten;
        std::string signatur;
        std::string meldung;
    };
    // The signature for this text is correct, so it is the content that gets refused: the pack
    // entry has nothing but an id, and that id contains path parts.
    const std::string kaputt = R"({"format":"tessora-sprachpakete","fassung":1,"stand":"2026-01-01","pakete":[{"id":"../x"}],"paare":[],"zudadavizer":{}})";
    const std::string neuer = katalog("2026-01-01");
    // All three rows carry the stand 2026-01-01, newer than the one in use, so their age cannot be
    // what keeps them out.
    const Fall faelle[] = {
        {"fremde Signatur", neuer, signiert(neuer + "x"),
         "Die Liste der Sprachpakete ist nicht von uns signiert und wird nicht benutzt."},
        {"signiert, aber kaputt", kaputt, signiert(kaputt),
         "Die Liste der Sprachpakete ist fehlerhaft und wird nicht benutzt."},
        {"kein UTF-8", neuer, "\xff\xfe", "Die Liste der Sprachpakete ist nicht von uns signiert und wird nicht benutzt."},
    };
    for (const Fall& fall : faelle) {
        EXPECT_FALSE(hole(fall.daten, fall.signatur)) << fall.name;
        EXPECT_EQ(pakete.meldung, fall.meldung) << fall.name;
        EXPECT_EQ(pakete.verzeichnis->stand, "2025-10-01") << fall.name;
        EXPECT_EQ(gespeichert(), erster + "|" + signiert(erster) + "\n") << fall.name;
    }

    // the same stand again is adopted and stored again
    ASSERT_TRUE(hole(erster, signiert(erster)));
    // The signature now comes without a line break, and its absence on disk proves that the pair
    // was written again.
    EXPECT_EQ(gespeichert(), erster + "|" + signiert(erster));
}

TEST_F(SprachpaketeStandTest, AFailedTemporaryWriteChangesNeitherStoredFile) {
    fs::create_directories(pakete.ablage.ordner);
    lege("alt", "alt-sig");
    // The callback receives 0 or 1 for the two temporary files and returns false for the one that
    // is to fail, so each is made to fail once.
    for (const int scheitert : {0, 1}) {
        const auto ergebnis = Sprachpakete::speichereVerzeichnis(
            pakete.ablage.ordner, base::toBytes("neu"), "neu-sig", [scheitert](int i) { return i != scheitert; });
        EXPECT_FALSE(ergebnis) << scheitert;
        std::vector<std::string> namen;
        for (const auto& eintrag : fs::directory_iterator(pakete.ablage.ordner))
            namen.push_back(eintrag.path().filename().string());
        // A directory iterator gives no fixed order, so the names are sorted before comparing.
        // Exactly two names also means that no temporary file was left behind.
        std::sort(namen.begin(), namen.end());
        EXPECT_EQ(namen, (std::vector<std::string>{"verzeichnis.json", "verzeichnis.json.sig"})) << scheitert;
        std::ifstream d(pakete.ablage.ordner / "verzeichnis.json");
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(d)), {}), "alt");
    }
    // Without a callback the same call replaces the old pair still lying in the folder.
    ASSERT_TRUE(Sprachpakete::speichereVerzeichnis(pakete.ablage.ordner, base::toBytes("neu"), "neu-sig"));
    std::ifstream g(pakete.ablage.ordner / "verzeichnis.json.sig");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(g)), {}), "neu-sig");
}

}  // namespace
}  // namespace tessora
