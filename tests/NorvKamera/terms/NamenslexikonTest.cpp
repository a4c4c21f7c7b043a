/*
 * Tests the updater of the name lexicon from end to end, against a server in memory and a folder
 * of its own for each test. A check first asks whether it is due, then fetches a signed index,
 * compares versions, fetches the lexicon file, checks it, stores both and announces the new
 * lexicon. The helpers build lexicon files, indexes and signed envelopes, so a test can spoil one
 * step and leave the others intact. A new updater over the same folder plays the part of a
 * restart. Where a test loops over cases, it has to clear the folder between them, because the
 * mark left by one check makes the next one not due.
 */
#include "NorvKamera/terms/Namenslexikon.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/Base64.h"
#include "base/Digest.h"
#include "base/Log.h"
#include "base/Signing.h"
#include "base/UserDefaults.h"
#include "NorvKamera/packs/PaketTransport.h"
#include "NorvKamera/packs/Paketverzeichnis.h"
#include "NorvKamera/terms/BekannteNamen.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using Art = Namenslexikon::Ergebnis::Art;

const fs::path fixtures = fs::path(TESSORA_SOURCE_DIR) / "tests/fixtures/terms/lexikon";
// Ends in a slash because the addresses of index and file are made by appending to it.
const std::string basis = "https://lexikon.test/tessora/begriffe/";
// 2025-07-01T00:00:00Z
constexpr double anfang = 1751328000;

// A file that is missing or cannot be opened reads as an empty string, so a comparison with
// expected text fails instead of throwing.
std::string lies(const fs::path& pfad) {
    std::ifstream datei(pfad, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(datei)), {});
}

// Creates the parent folders first and replaces whatever the file held before.
void schreibe(const fs::path& pfad, const std::string& inhalt) {
    fs::create_directories(pfad.parent_path());
    std::ofstream(pfad, std::ios::binary) << inhalt;
}

// Yields the 64 lower-case hex digits that the index check insists on.
std::string hexVon(const std::string& inhalt) { return sha256Hex(base::sha256(base::asBytes(inhalt)).value()); }

// Reads two digits per byte, so "d75a" becomes 0xd7, 0x5a. The loop condition leaves out a single
// digit at the end.
base::Bytes hex(std::string_view text) {
    base::Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// A lexicon file of `zeilen` rows with that stand.
std::string lexikonMit(std::size_t zeilen, const std::string& stand) {
    // Row 0 is "Ort0", "Stadt0", 100, row 1 "Ort1", "Stadt1", 101, and so on. No two rows share a
    // name, and the number of rows is what the tests recognise a copy by.
    nlohmann::json eintraege = nlohmann::json::array();
    for (std::size_t i = 0; i < zeilen; ++i)
        eintraege.push_back({"Ort" + std::to_string(i), "Stadt" + std::to_string(i), 100 + static_cast<int>(i)});
    return nlohmann::json{{"stand", stand}, {"spalten", {"en", "de", "sitelinks"}}, {"eintraege", eintraege}}.dump();
}

// The index of a lexicon file as the server announces it.
nlohmann::json indexFuer(const std::string& datei, std::int64_t version) {
    // Size and digest are taken from the file, so they fit unless a test changes them. The path
    // must begin with the version, as in "20250630/BekannteNamen.json". The `stand` is fixed and
    // need not agree with the one in the file.
    return {{"format", "tessora-namenslexikon"},
            {"fassung", 1},
            {"version", version},
            {"stand", "2025-07-01"},
            {"datei", std::to_string(version) + "/BekannteNamen.json"},
            {"groesse", datei.size()},
            {"sha256", hexVon(datei)}};
}

// Each object makes its own key pair, so a second object serves as a key the updater does not
// know.
struct Schluessel {
    base::ed25519::KeyPair paar = base::ed25519::generateKeyPair().value();
    std::string text() const { return base::encodeBase64(paar.publicKey); }
};

// The signature covers the raw bytes of `daten`, not their base64 text, so a reader has to decode
// before verifying.
std::string huelle(const std::string& daten, const Schluessel& schluessel) {
    const auto signatur = base::ed25519::sign(schluessel.paar.seed, base::asBytes(daten)).value();
    return nlohmann::json{{"daten", base::encodeBase64(base::asBytes(daten))},
                          {"signatur", base::encodeBase64(signatur)}}
        .dump();
}

// The lexicon server in memory: answers by URL, every request written down; `warte` holds a
// request until it is let go.
class Server final : public PaketTransport {
public:
    // Not guarded by the lock, unlike the list of requests. Fill it before a check starts, since a
    // check may run on another thread.
    std::map<std::string, base::Expected<base::Bytes, LadeFehler>> antworten;
    // Called within each request if set. It runs on the thread that makes the request and may
    // block there.
    std::function<void()> warte;

    void setze(const std::string& url, const std::string& inhalt) {
        antworten.insert_or_assign(url, base::Bytes(inhalt.begin(), inhalt.end()));
    }
    void fehler(const std::string& url, LadeFehler fehler) {
        antworten.insert_or_assign(url, base::unexpected(std::move(fehler)));
    }
    // Returns a copy taken under the lock, so a test can look while another thread is still making
    // requests.
    std::vector<std::string> anfragen() const {
        const std::lock_guard lock(m_sperre);
        return m_anfragen;
    }

    // Notes the request first, then lets `warte` hold it, and only then looks up the answer. A
    // held request therefore already shows in `anfragen`.
    base::Expected<base::Bytes, LadeFehler> hole(const std::string& url, std::int64_t grenze,
                                                 const base::CancelToken&) override {
        {
            const std::lock_guard lock(m_sperre);
            m_anfragen.push_back(url);
        }
        // Called after the lock is released; otherwise a held request would block `anfragen` and
        // other requests too.
        if (warte) warte();
        const auto antwort = antworten.find(url);
        // An address nobody set up answers 404, so a request for a wrong path shows up as a
        // failure.
        if (antwort == antworten.end()) return base::unexpected(LadeFehler(PaketFehler::http(404)));
        // Enforces the caller's cap as a download would: a body of exactly `grenze` bytes passes,
        // one byte more is refused.
        if (antwort->second && static_cast<std::int64_t>(antwort->second->size()) > grenze)
            return base::unexpected(LadeFehler(base::HttpFailure{base::HttpError::tooLarge, 200, url, 0}));
        return antwort->second;
    }
    base::Expected<void, LadeFehler> ladeTeil(const std::string&, std::int64_t, std::int64_t,
                                              const fs::path&, Stand, const base::CancelToken&) override {
        // Downloads in parts are refused outright. The updates tested here succeed through `hole`
        // alone.
        return base::unexpected(LadeFehler(PaketFehler::keineBereiche()));
    }
    base::Expected<void, LadeFehler> lade(const std::string&, std::int64_t, const fs::path&, std::int64_t,
                                          Stand, const base::CancelToken&) override {
        return base::unexpected(LadeFehler(PaketFehler::keineBereiche()));
    }

private:
    mutable std::mutex m_sperre;
    std::vector<std::string> m_anfragen;
};

// Holds everything an updater is built from. `lexikon()` copies most of it at the time of the
// call, so changes to `server`, `appBuild` or `mitgeliefert` reach only updaters made later. The
// clock is read through `this`, so a new `jetzt` also reaches one that already exists.
class NamenslexikonTest : public ::testing::Test {
protected:
    fs::path ordner;
    fs::path eigenes;
    std::shared_ptr<Server> server = std::make_shared<Server>();
    Schluessel schluessel;
    double jetzt = anfang;
    std::int64_t appBuild = 10;
    std::optional<fs::path> mitgeliefert;
    // The lexicons announced so far, oldest first. It grows over the whole test, so a loop over
    // cases has to clear it.
    std::vector<std::shared_ptr<const BekannteNamen>> bekanntgegeben;

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id keep tests that run side by side out of each other's folders.
        // What an earlier run may have left there is removed.
        eigenes = fs::temp_directory_path() /
                  ("namenslexikon-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        fs::remove_all(eigenes);
        // Only named here, not created, so that tests can check whether and how the updater
        // creates it.
        ordner = eigenes / "Namenslexikon";
    }
    void TearDown() override { fs::remove_all(eigenes); }

    // Builds an updater with nothing in memory from earlier ones. What it knows comes from the
    // folder and the built-in copy, which is why calling this again amounts to a restart.
    std::unique_ptr<Namenslexikon> lexikon() {
        Namenslexikon::Teile teile;
        teile.ordner = ordner;
        teile.quelle = [] { return basis; };
        teile.transport = server;
        teile.schluessel = {schluessel.text()};
        teile.mitgeliefert = mitgeliefert;
        teile.appBuild = appBuild;
        // Captures `this`, so the updater must not outlive the fixture.
        teile.jetzt = [this] { return jetzt; };
        teile.bekanntgeben = [this](std::shared_ptr<const BekannteNamen> neu) { bekanntgegeben.push_back(std::move(neu)); };
        return std::make_unique<Namenslexikon>(std::move(teile));
    }

    // Serves `datei` as version `version` under an index made by `aendere` from the usual one.
    void biete(const std::string& datei, std::int64_t version,
               const std::function<void(nlohmann::json&)>& aendere = {}) {
        // The change is applied before signing, so the envelope stays validly signed and a refusal
        // comes from the index's content, not from its signature. The file is served under the
        // true version even if the change names another path.
        nlohmann::json index = indexFuer(datei, version);
        if (aendere) aendere(index);
        server->setze(basis + "index.json", huelle(index.dump(), schluessel));
        server->setze(basis + std::to_string(version) + "/BekannteNamen.json", datei);
    }

    // Lies beside `ordner` and not in it, so clearing `ordner` between cases keeps the built-in
    // copy. Updaters made before this call do not know of it.
    void legeMitgeliefert(const std::string& datei) {
        mitgeliefert = eigenes / "share" / "BekannteNamen.json";
        schreibe(*mitgeliefert, datei);
    }

    // The mark has two numbers: when the last check was made and how many seconds to wait after
    // it. Empty if there is no mark.
    std::string geprueft() const { return lies(ordner / ".geprueft"); }
};

// --- ".geprueft" and the due test

TEST(NamenslexikonPruefung, WritesShortestFormWithPointZeroAndReadsItBack) {
    struct Fall {
        Namenslexikon::Pruefung pruefung;
        std::string text;
    };
    const Fall faelle[] = {
        {{1751328000, 604800}, "1751328000.0 604800.0"},
        {{1751328000.25, 86400}, "1751328000.25 86400.0"},
        {{0.1, 0.5}, "0.1 0.5"},
        {{-3, 604800}, "-3.0 604800.0"},
    };
    // Checks both directions, so what is written can be read back without loss, fractions and
    // negative times included.
    for (const Fall& fall : faelle) {
        EXPECT_EQ(Namenslexikon::pruefungText(fall.pruefung), fall.text);
        EXPECT_EQ(Namenslexikon::pruefungAus(fall.text), fall.pruefung) << fall.text;
    }
}

// Whatever is not a finite number is skipped; the first number left is the time and the second the
// wait, with 604800 seconds if there is none. "100,5 7" shows the effect: "100,5" is no number, so
// 7 becomes the time and the wait is the default.
TEST(NamenslexikonPruefung, ReadsNumbersBetweenAnyWhiteSpaceAndDropsTheRest) {
    struct Fall {
        std::string text;
        std::optional<Namenslexikon::Pruefung> pruefung;
    };
    const Fall faelle[] = {
        {"100.0 200.0\n", Namenslexikon::Pruefung{100, 200}},
        {"  100\t\t200  ", Namenslexikon::Pruefung{100, 200}},
        {"100", Namenslexikon::Pruefung{100, 604800}},
        {"zeit 100 warten 86400", Namenslexikon::Pruefung{100, 86400}},
        {"1e3 5", Namenslexikon::Pruefung{1000, 5}},
        {"100,5 7", Namenslexikon::Pruefung{7, 604800}},
        {"\xff\xfe 100 \xc3", Namenslexikon::Pruefung{100, 604800}},
        {"nan inf 100", Namenslexikon::Pruefung{100, 604800}},
        {"", std::nullopt},
        {"keine Zahl", std::nullopt},
    };
    for (const Fall& fall : faelle) EXPECT_EQ(Namenslexikon::pruefungAus(fall.text), fall.pruefung) << fall.text;
}

// A check is due without a readable mark, once the full wait has passed, or when the mark lies
// more than a day ahead of the clock. With a wait of 604800, one second less is not due and the
// exact second is. A clock set back by 86400 seconds is tolerated, by 86401 it is not.
TEST_F(NamenslexikonTest, DueTestBoundaries) {
    const double t = anfang;
    struct Fall {
        std::optional<std::string> datei;
        double jetzt;
        bool faellig;
    };
    const Fall faelle[] = {
        {std::nullopt, t, true},
        {"1751328000.0 604800.0", t + 604800 - 1, false},
        {"1751328000.0 604800.0", t + 604800, true},
        {"1751328000.0 604800.0", t + 604800 + 1, true},
        {"1751328000.0 604800.0", t, false},
        {"1751328000.0 604800.0", t - 86400, false},
        {"1751328000.0 604800.0", t - 86400 - 1, true},
        {"1751328000.0 86400.0", t + 86400 - 1, false},
        {"1751328000.0 86400.0", t + 86400, true},
        {"1751328000.0", t + 604800 - 1, false},
        {"1751328000.0", t + 604800, true},
        {"kaputt", t, true},
        {"", t, true},
    };
    for (const Fall& fall : faelle) {
        // Removes the mark of the case before, which the case without a file would otherwise still
        // find.
        fs::remove_all(ordner);
        if (fall.datei) schreibe(ordner / ".geprueft", *fall.datei);
        jetzt = fall.jetzt;
        EXPECT_EQ(lexikon()->istFaellig(), fall.faellig)
            << fall.datei.value_or("(keine Datei)") << " bei " << fall.jetzt - t;
    }
}

TEST_F(NamenslexikonTest, MarkingCreatesAPrivateFolderAndLogsAFailure) {
    lexikon()->merkePruefung(604800);
    EXPECT_EQ(geprueft(), "1751328000.0 604800.0");
    // The folder must be open to its owner alone; the mask leaves out special bits such as the
    // sticky bit.
    EXPECT_EQ(fs::status(ordner).permissions() & fs::perms::all, fs::perms::owner_all);

    // A file where the folder should be.
    fs::remove_all(ordner);
    // A plain file of that name makes creating the folder fail. The failure must end in one log
    // line and not in an exception.
    schreibe(ordner, "kein Ordner");
    base::LogCapture log;
    lexikon()->merkePruefung(604800);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_TRUE(log.entries()[0].message.starts_with("Namenslexikon: Zeitpunkt nicht gespeichert: "));
}

// Being switched off is tested before the folder exists, to show that not even a mark is written.
// The second half sets a mark only ten seconds old, so the switch is on but the wait has not
// passed.
TEST_F(NamenslexikonTest, OffAndNotDueDoNothing) {
    biete(lexikonMit(10, "2025-06-30"), 20250630);
    auto updater = lexikon();
    EXPECT_EQ(updater->pruefe(false).art, Art::aus);
    updater->pruefeWennFaellig(false);
    EXPECT_TRUE(server->anfragen().empty());
    EXPECT_FALSE(fs::exists(ordner));

    schreibe(ordner / ".geprueft", "1751328000.0 604800.0");
    jetzt = anfang + 10;
    EXPECT_EQ(updater->pruefe(true).art, Art::nichtFaellig);
    updater->pruefeWennFaellig(true);
    updater.reset();  // waits for the queue
    EXPECT_TRUE(server->anfragen().empty());
}

TEST_F(NamenslexikonTest, DueCheckRunsOnTheQueue) {
    biete(lexikonMit(10, "2025-06-30"), 20250630);
    auto updater = lexikon();
    updater->pruefeWennFaellig(true);
    updater.reset();  // runs what was posted, then joins
    // One request for the index and one for the file. Counting is sound only after the reset above
    // has joined the queue.
    EXPECT_EQ(server->anfragen().size(), 2u);
    EXPECT_TRUE(fs::exists(ordner / "BekannteNamen.json"));
}

// Holds the first check inside its index request and starts a second one meanwhile. Two flags
// under one mutex fix the order: `drin` says that the first has arrived, `weiter` lets it go on.
TEST_F(NamenslexikonTest, TwoChecksBackToBackMakeOneIndexRequest) {
    biete(lexikonMit(10, "2025-06-30"), 20250630);
    std::mutex sperre;
    std::condition_variable signal;
    bool drin = false;
    bool weiter = false;
    server->warte = [&] {
        std::unique_lock lock(sperre);
        drin = true;
        signal.notify_all();
        // `weiter` stays true once set, so the later request for the file passes straight through.
        signal.wait(lock, [&] { return weiter; });
    };
    auto updater = lexikon();
    Namenslexikon::Ergebnis erstes;
    std::thread erster([&] { erstes = updater->pruefe(true); });
    {
        std::unique_lock lock(sperre);
        // Without this wait the second check could come first and the two might not overlap. The
        // predicate also covers the case that the signal came before the wait began.
        signal.wait(lock, [&] { return drin; });
    }
    // Runs while the first check is still held and must return without waiting for it; otherwise
    // the test would hang, because `weiter` is set only afterwards.
    const Namenslexikon::Ergebnis zweites = updater->pruefe(true);
    {
        const std::lock_guard lock(sperre);
        weiter = true;
    }
    signal.notify_all();
    erster.join();
    // Both answers are right: the second check may find a mark already written or find the first
    // one still running. What matters is that it makes no request.
    EXPECT_TRUE(zweites.art == Art::nichtFaellig || zweites.art == Art::laeuftSchon);
    EXPECT_EQ(erstes.art, Art::uebernommen);
    const auto anfragen = server->anfragen();
    EXPECT_EQ(std::count(anfragen.begin(), anfragen.end(), basis + "index.json"), 1);
}

// --- The update run

TEST_F(NamenslexikonTest, AcceptsANewerLexiconAndStoresTheEnvelopeAsDownloaded) {
    const std::string datei = lexikonMit(10, "2025-06-30");
    biete(datei, 20250630);
    legeMitgeliefert(lexikonMit(10, "2025-01-01"));
    base::LogCapture log;
    const auto ergebnis = lexikon()->pruefe(true);
    EXPECT_EQ(ergebnis, Namenslexikon::Ergebnis::uebernommen(20250630, 10));
    EXPECT_EQ(lies(ordner / "BekannteNamen.json"), datei);
    const auto& huelle = *server->antworten.at(basis + "index.json");
    // The envelope is kept byte for byte, not written anew from the parsed index, so that its
    // signature can be verified again at the next start.
    EXPECT_EQ(lies(ordner / ".index.json"), std::string(huelle.begin(), huelle.end()));
    EXPECT_EQ(geprueft(), "1751328000.0 604800.0");
    // Put into effect at once, without a restart.
    ASSERT_EQ(bekanntgegeben.size(), 1u);
    EXPECT_EQ(bekanntgegeben[0]->stand(), "2025-06-30");
    EXPECT_EQ(bekanntgegeben[0]->anzahl(), 10u);
    const auto zeilen = log.lines();
    EXPECT_NE(std::find(zeilen.begin(), zeilen.end(),
                        "notice zudadavizer Namenslexikon: Fassung 20250630 übernommen (10 Einträge)"),
              zeilen.end());
}

// Each envelope is broken in a different way, yet all end in the same message, with nothing
// stored. The file itself is on offer, so its absence shows that the check stopped at the
// envelope.
TEST_F(NamenslexikonTest, RefusedEnvelopes) {
    const std::string datei = lexikonMit(10, "2025-06-30");
    const std::string index = indexFuer(datei, 20250630).dump();
    const auto signatur = base::ed25519::sign(schluessel.paar.seed, base::asBytes(index)).value();
    const std::string daten = base::encodeBase64(base::asBytes(index));
    // One byte short of the 64 of an Ed25519 signature, but still valid base64.
    const std::string kurz = base::encodeBase64(base::ByteView(signatur).first(63));
    std::string geaendert = index;
    // Flips one bit while the length stays the same. The signature was made over the unchanged
    // text and so no longer fits.
    geaendert[5] ^= 1;
    const Schluessel fremder;
    struct Fall {
        std::string name;
        std::string huelle;
    };
    const Fall faelle[] = {
        {"signature of 63 bytes", nlohmann::json{{"daten", daten}, {"signatur", kurz}}.dump()},
        {"daten no base64", nlohmann::json{{"daten", daten + "!"}, {"signatur", base::encodeBase64(signatur)}}.dump()},
        {"daten with a line break",
         nlohmann::json{{"daten", daten.substr(0, 8) + "\n" + daten.substr(8)}, {"signatur", base::encodeBase64(signatur)}}.dump()},
        {"unknown key", huelle(index, fremder)},
        {"daten with one changed byte",
         nlohmann::json{{"daten", base::encodeBase64(base::asBytes(geaendert))}, {"signatur", base::encodeBase64(signatur)}}.dump()},
        {"no signature", nlohmann::json{{"daten", daten}}.dump()},
        {"signature a number", nlohmann::json{{"daten", daten}, {"signatur", 7}}.dump()},
        {"no JSON", "daten"},
        {"a list", "[]"},
    };
    for (const Fall& fall : faelle) {
        // Also removes the mark of the case before; with it the check would not be due and would
        // never reach the envelope.
        fs::remove_all(ordner);
        server->setze(basis + "index.json", fall.huelle);
        server->setze(basis + "20250630/BekannteNamen.json", datei);
        const auto vorher = server->anfragen().size();
        EXPECT_EQ(lexikon()->pruefe(true), Namenslexikon::Ergebnis::abgelehnt("Signatur des Namenslexikons ungültig"))
            << fall.name;
        // Exactly one more request, the index: the file is not fetched before the signature holds.
        EXPECT_EQ(server->anfragen().size(), vorher + 1) << fall.name;
        // A refusal also counts as a check made, with the full wait of a week, so a bad index is
        // not requested again at every start.
        EXPECT_EQ(geprueft(), "1751328000.0 604800.0") << fall.name;
        EXPECT_FALSE(fs::exists(ordner / "BekannteNamen.json")) << fall.name;
    }
}

// No case can open, since none of the signed messages is an index. The kind of error tells how far
// it got: a complaint about the index means that the signature was accepted before.
TEST(NamenslexikonHuelle, VerifiesAgainstRfc8032Keys) {
    // RFC 8032 section 7.1, TEST 1: the empty message, so the signature passes and the index
    // (no JSON) is what fails.
    const std::string schluessel1 =
        base::encodeBase64(hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
    const std::string schluessel2 =
        base::encodeBase64(hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"));
    const std::string signatur1 = base::encodeBase64(
        hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
            "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"));
    // TEST 2: the one byte 0x72.
    const std::string signatur2 = base::encodeBase64(
        hex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
            "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"));
    const std::string ungueltig = "Signatur des Namenslexikons ungültig";
    const std::string fehlerhaft = "Index des Namenslexikons fehlerhaft: ";
    struct Fall {
        std::string name;
        std::string daten;
        std::string signatur;
        std::vector<std::string> schluessel;
        bool signaturGilt;
    };
    // Keys are tried one after the other. One that cannot be used or does not fit is passed over,
    // and any later key that fits is enough. With an empty list no signature holds.
    const Fall faelle[] = {
        {"TEST 1", "", signatur1, {schluessel1}, true},
        {"TEST 2", "cg==", signatur2, {schluessel2}, true},
        {"TEST 2 after a key that is no key", "cg==", signatur2, {"kein Schlüssel", "AAAA", schluessel2}, true},
        {"TEST 2 after the wrong key", "cg==", signatur2, {schluessel1, schluessel2}, true},
        {"TEST 2 with TEST 1's key", "cg==", signatur2, {schluessel1}, false},
        {"TEST 1 with no keys", "", signatur1, {}, false},
        {"TEST 2 over another byte", "cw==", signatur2, {schluessel2}, false},
    };
    for (const Fall& fall : faelle) {
        const std::string text = nlohmann::json{{"daten", fall.daten}, {"signatur", fall.signatur}}.dump();
        const auto index = Namenslexikon::oeffne(base::asBytes(text), fall.schluessel);
        ASSERT_FALSE(index) << fall.name;
        if (fall.signaturGilt)
            EXPECT_TRUE(index.error().starts_with(fehlerhaft)) << fall.name << ": " << index.error();
        else
            EXPECT_EQ(index.error(), ungueltig) << fall.name;
    }
}

// Checks the format against a signature made by another program, so a mistake shared by signing
// and verifying here would come to light.
TEST(NamenslexikonHuelle, OpensAnEnvelopeSignedByOpenssl) {
    const std::string huelle = lies(fixtures / "openssl-huelle.json");
    std::string schluessel = lies(fixtures / "openssl-schluessel.txt");
    const auto index = Namenslexikon::oeffne(base::asBytes(huelle), {schluessel});
    ASSERT_TRUE(index) << index.error();
    EXPECT_EQ(index->version, 20250630);
    EXPECT_EQ(index->datei, "20250630/BekannteNamen.json");
    // Size and digest are taken from the fixture file and compared with the signed index. Changing
    // that file means making and signing the envelope fixture again.
    EXPECT_EQ(index->groesse, static_cast<std::int64_t>(fs::file_size(fixtures / "20250630/BekannteNamen.json")));
    EXPECT_EQ(index->sha256, hexVon(lies(fixtures / "20250630/BekannteNamen.json")));
    EXPECT_EQ(index->eintraege, 10);
    EXPECT_EQ(index->viridi, "nur für Tests");
    EXPECT_EQ(index->appBuild, std::nullopt);

    // The same envelope with another key, and with one signature character changed.
    EXPECT_FALSE(Namenslexikon::oeffne(base::asBytes(huelle), {Schluessel().text()}));
    auto json = nlohmann::json::parse(huelle);
    std::string signatur = json["signatur"];
    // Picks a letter that surely differs from the present one and belongs to the base64 alphabet,
    // so decoding still works and only the verification can fail.
    signatur[10] = signatur[10] == 'A' ? 'B' : 'A';
    json["signatur"] = signatur;
    EXPECT_EQ(Namenslexikon::oeffne(base::asBytes(json.dump()), {schluessel}).error(),
              "Signatur des Namenslexikons ungültig");
}

// Each index is changed and then properly signed, so the outcome depends on its content alone. The
// size may be 1 to 67108864 bytes (64 MiB), the digest needs 64 lower-case hex digits, and the
// path must be exactly the version plus "/BekannteNamen.json", with a version above 0.
TEST_F(NamenslexikonTest, IndexChecks) {
    const std::string datei = lexikonMit(10, "2025-06-30");
    const std::string prefix = "Index des Namenslexikons fehlerhaft: ";
    struct Fall {
        std::string name;
        std::function<void(nlohmann::json&)> aendere;
        std::optional<std::string> grund;  // none: passes the checks
    };
    const Fall faelle[] = {
        {"format", [](auto& i) { i["format"] = "anders"; }, prefix + "format anders"},
        {"fassung 2", [](auto& i) { i["fassung"] = 2; }, prefix + "Fassung 2"},
        {"groesse 0", [](auto& i) { i["groesse"] = 0; }, prefix + "Größe 0"},
        {"groesse 67108865", [](auto& i) { i["groesse"] = 67108865; }, prefix + "Größe 67108865"},
        {"groesse 67108864", [](auto& i) { i["groesse"] = 67108864; }, std::nullopt},
        {"sha256 upper case", [](auto& i) { i["sha256"] = std::string(64, 'A'); }, prefix + "Prüfsumme"},
        {"sha256 63 characters", [](auto& i) { i["sha256"] = std::string(63, 'a'); }, prefix + "Prüfsumme"},
        {"other file name", [](auto& i) { i["datei"] = "20250630/Namen.json"; }, prefix + "Datei 20250630/Namen.json"},
        {"other number", [](auto& i) { i["datei"] = "20250701/BekannteNamen.json"; },
         prefix + "Datei 20250701/BekannteNamen.json"},
        {"leading slash", [](auto& i) { i["datei"] = "/20250630/BekannteNamen.json"; },
         prefix + "Datei /20250630/BekannteNamen.json"},
        {"version 0", [](auto& i) { i["version"] = 0; i["datei"] = "0/BekannteNamen.json"; },
         prefix + "Datei 0/BekannteNamen.json"},
        {"groesse missing", [](auto& i) { i.erase("groesse"); }, prefix + "groesse: fehlt"},
        {"version a text", [](auto& i) { i["version"] = "20250630"; }, prefix + "version: Text statt Zahl"},
        {"unknown keys ignored", [](auto& i) { i["neu"] = {1, 2}; }, std::nullopt},
    };
    for (const Fall& fall : faelle) {
        nlohmann::json index = indexFuer(datei, 20250630);
        fall.aendere(index);
        // Only opens the envelope; no file is fetched. That is why a size of 67108864 passes
        // although the real file is much smaller.
        const auto geoeffnet = Namenslexikon::oeffne(base::asBytes(huelle(index.dump(), schluessel)), {schluessel.text()});
        if (fall.grund) {
            ASSERT_FALSE(geoeffnet) << fall.name;
            EXPECT_EQ(geoeffnet.error(), *fall.grund) << fall.name;
        } else {
            EXPECT_TRUE(geoeffnet) << fall.name << ": " << geoeffnet.error();
        }
    }
}

// Optional fields without a value are left out of the text entirely instead of being written as
// null, and reading the text back must give an equal index.
TEST(NamenslexikonIndex, WritesCompactJsonWithoutAbsentKeys) {
    Namenslexikon::Index index{"tessora-namenslexikon", 1, 5, "2025", "5/BekannteNamen.json", 3,
                               std::string(64, 'a'), std::nullopt, std::nullopt, std::nullopt, 9};
    const std::string text = index.json();
    EXPECT_EQ(text.find(' '), std::string::npos);
    const auto json = nlohmann::json::parse(text);
    EXPECT_FALSE(json.contains("eintraege"));
    EXPECT_FALSE(json.contains("viridi"));
    EXPECT_EQ(json["app_build"], 9);
    EXPECT_EQ(Namenslexikon::Index::aus(base::asBytes(text)).value(), index);
}

// The built-in copy of 2025-06-30 counts as version 20250630, and only a greater number is
// fetched. Versions are compared as plain numbers: 20250631 is no calendar day and is still newer.
// An index that asks for a higher app build than ours, 11 against 10, is treated as nothing new.
TEST_F(NamenslexikonTest, VersionComparisons) {
    const std::string datei = lexikonMit(10, "2025-07-01");
    legeMitgeliefert(lexikonMit(10, "2025-06-30"));
    struct Fall {
        std::string name;
        std::int64_t version;
        std::optional<std::int64_t> indexBuild;
        Art art;
        std::size_t anfragen;
    };
    const Fall faelle[] = {
        {"same version as the lexicon in effect", 20250630, std::nullopt, Art::aktuell, 1},
        {"older", 20250101, std::nullopt, Art::aktuell, 1},
        {"one greater", 20250631, std::nullopt, Art::uebernommen, 2},
        {"app build greater than ours", 20250701, 11, Art::aktuell, 1},
        {"app build equal to ours", 20250701, 10, Art::uebernommen, 2},
    };
    for (const Fall& fall : faelle) {
        fs::remove_all(ordner);
        // A new server starts with no requests, so the count below belongs to one case. It has to
        // be in place before the offer and the updater are made, since both use the current one.
        server = std::make_shared<Server>();
        biete(datei, fall.version, [&](nlohmann::json& index) {
            if (fall.indexBuild) index["app_build"] = *fall.indexBuild;
        });
        EXPECT_EQ(lexikon()->pruefe(true).art, fall.art) << fall.name;
        // One request means that the decision fell on the index alone, two that the file was
        // fetched as well.
        EXPECT_EQ(server->anfragen().size(), fall.anfragen) << fall.name;
    }
}

// Covers what is checked after the file has arrived: size, digest, readability, and that the
// lexicon does not shrink below 80 percent. Of 100 rows before, 80 are accepted and 79 refused. A
// file without rows is refused even if there was no lexicon before.
TEST_F(NamenslexikonTest, RefusedFiles) {
    const std::string gut = lexikonMit(100, "2025-07-01");
    struct Fall {
        std::string name;
        std::string bisher;  // the built-in copy; empty: none
        std::string datei;
        std::function<void(nlohmann::json&)> aendere;
        Namenslexikon::Ergebnis ergebnis;
    };
    std::string falsch = gut;
    // Makes a text of equal length whose digest is well-formed but belongs to other content, so
    // the index passes and only the comparison with the file fails.
    falsch[20] = falsch[20] == 'a' ? 'b' : 'a';
    const Fall faelle[] = {
        {"999 bytes of 1000", "", std::string(999, 'x'), [](auto& i) { i["groesse"] = 1000; },
         Namenslexikon::Ergebnis::abgelehnt("Größe 999 statt 1000")},
        {"right size, wrong digest", "", gut, [&](auto& i) { i["sha256"] = hexVon(falsch); },
         Namenslexikon::Ergebnis::abgelehnt("Prüfsumme falsch")},
        {"no lexicon", "", "kein JSON", {}, Namenslexikon::Ergebnis::abgelehnt("nicht lesbar")},
        {"wrong shape", "", R"({"spalten":["en"],"eintraege":[]})", {},
         Namenslexikon::Ergebnis::abgelehnt("nicht lesbar")},
        {"80 of 100 rows", lexikonMit(100, "2025-06-30"), lexikonMit(80, "2025-07-01"), {},
         Namenslexikon::Ergebnis::uebernommen(20250701, 80)},
        {"79 of 100 rows", lexikonMit(100, "2025-06-30"), lexikonMit(79, "2025-07-01"), {},
         Namenslexikon::Ergebnis::abgelehnt("schrumpft: 79 statt 100 Einträge")},
        {"no rows, no previous lexicon", "", lexikonMit(0, "2025-07-01"), {},
         Namenslexikon::Ergebnis::abgelehnt("schrumpft: 0 statt 0 Einträge")},
    };
    for (const Fall& fall : faelle) {
        // Clears the built-in copy as well, not just the stored one, because the cases differ in
        // what came before.
        fs::remove_all(eigenes);
        mitgeliefert.reset();
        if (!fall.bisher.empty()) legeMitgeliefert(fall.bisher);
        biete(fall.datei, 20250701, fall.aendere);
        EXPECT_EQ(lexikon()->pruefe(true), fall.ergebnis) << fall.name;
        EXPECT_EQ(fs::exists(ordner / "BekannteNamen.json"), fall.ergebnis.art == Art::uebernommen) << fall.name;
        // File and index are stored together or not at all; one without the other could not be
        // verified at the next start.
        EXPECT_EQ(fs::exists(ordner / ".index.json"), fall.ergebnis.art == Art::uebernommen) << fall.name;
        EXPECT_EQ(bekanntgegeben.size(), fall.ergebnis.art == Art::uebernommen ? 1u : 0u) << fall.name;
        bekanntgegeben.clear();
    }
}

// The kind of failure decides how soon to try again. Without a network or after a time-out the
// wait is one day, 86400 seconds; an answer with an HTTP error costs the full week, 604800
// seconds.
TEST_F(NamenslexikonTest, DownloadFailures) {
    const std::string datei = lexikonMit(10, "2025-06-30");
    const std::string indexAdresse = basis + "index.json";
    struct Fall {
        std::string name;
        std::function<void(Server&)> stoere;
        Namenslexikon::Ergebnis ergebnis;
        std::string warten;
    };
    const base::HttpFailure offline{base::HttpError::offline, 0, "https://lexikon.test/tessora/begriffe/index.json", 0};
    const base::HttpFailure zeit{base::HttpError::idleTimeout, 0, "https://lexikon.test/tessora/begriffe/index.json", 0};
    const Fall faelle[] = {
        {"index 404", [&](Server& s) { s.fehler(indexAdresse, PaketFehler::http(404)); },
         Namenslexikon::Ergebnis::fehlgeschlagen("Index " + indexAdresse + ": HTTP 404"), "604800.0"},
        {"no network", [&](Server& s) { s.fehler(indexAdresse, offline); },
         Namenslexikon::Ergebnis::keinNetz("Index " + indexAdresse + ": " + base::describe(offline)), "86400.0"},
        {"time-out", [&](Server& s) { s.fehler(indexAdresse, zeit); },
         Namenslexikon::Ergebnis::keinNetz("Index " + indexAdresse + ": " + base::describe(zeit)), "86400.0"},
        {"file 500", [&](Server& s) { s.fehler(basis + "20250630/BekannteNamen.json", PaketFehler::http(500)); },
         Namenslexikon::Ergebnis::fehlgeschlagen("Datei 20250630/BekannteNamen.json: HTTP 500"), "604800.0"},
    };
    for (const Fall& fall : faelle) {
        fs::remove_all(ordner);
        biete(datei, 20250630);
        // Has to come after `biete`, since it overwrites one of the good answers set there.
        fall.stoere(*server);
        EXPECT_EQ(lexikon()->pruefe(true), fall.ergebnis) << fall.name;
        EXPECT_EQ(geprueft(), "1751328000.0 " + fall.warten) << fall.name;
    }
}

TEST_F(NamenslexikonTest, AnIndexOverTheCapIsTheServersFailure) {
    // 2 << 20 is 2097152 bytes. The fake refuses the body for its size before anyone looks at its
    // content, and this must count as a failed download with the long wait, not as a missing
    // network.
    server->setze(basis + "index.json", std::string(2 << 20, ' '));
    const auto ergebnis = lexikon()->pruefe(true);
    EXPECT_EQ(ergebnis.art, Art::fehlgeschlagen);
    EXPECT_EQ(geprueft(), "1751328000.0 604800.0");
}

// --- The lexicon in effect

TEST_F(NamenslexikonTest, StoredCopyAgainstBuiltInAfterARestart) {
    // The built-in copy has 5 rows, the stored one 6, so the copy in effect shows which it is.
    struct Fall {
        std::string mitgeliefert;  // stand of the built-in copy; empty: none
        std::string abgelegt;      // stand of the stored copy; empty: none
        std::size_t gilt;          // rows of the copy in effect; 0: none
    };
    // The stored copy takes effect only if it is strictly newer. With equal dates the built-in one
    // wins, and a built-in copy whose date cannot be read loses to the stored one.
    const Fall faelle[] = {
        {"2025-06-30", "2025-07-01", 6},
        {"2025-06-30", "2025-06-30", 5},
        {"2025-07-02", "2025-07-01", 5},
        {"", "2025-07-01", 6},
        {"2025-06-30", "", 5},
        {"kein Datum", "2025-07-01", 6},
        {"", "", 0},
    };
    for (const Fall& fall : faelle) {
        fs::remove_all(eigenes);
        mitgeliefert.reset();
        if (!fall.mitgeliefert.empty()) legeMitgeliefert(lexikonMit(5, fall.mitgeliefert));
        if (!fall.abgelegt.empty()) {
            const std::string datei = lexikonMit(6, fall.abgelegt);
            // Turns the date into the version number, "2025-07-01" into 20250701.
            biete(datei, BekannteNamen::standZahl(fall.abgelegt));
            const auto& huelleBytes = *server->antworten.at(basis + "index.json");
            auto index = Namenslexikon::oeffne(huelleBytes, {schluessel.text()});
            ASSERT_TRUE(index);
            // Stores the copy directly instead of through `pruefe`, which would answer that an
            // equal or older version is nothing new and leave nothing to compare.
            ASSERT_EQ(lexikon()->uebernimm(base::asBytes(datei), huelleBytes, *index, std::nullopt).art,
                      Art::uebernommen);
        }
        // A new updater, so the choice is made from what lies on disk and not from what the
        // storing one remembered.
        const auto namen = lexikon()->bekannteNamen();
        const std::string name = fall.mitgeliefert + " / " + fall.abgelegt;
        if (fall.gilt == 0) {
            EXPECT_EQ(namen, nullptr) << name;
        } else {
            ASSERT_NE(namen, nullptr) << name;
            EXPECT_EQ(namen->anzahl(), fall.gilt) << name;
        }
    }
}

// The digest is checked again whenever the stored copy is loaded. If it fails, the built-in copy
// takes effect, while the stored file stays where it is.
TEST_F(NamenslexikonTest, ChangedStoredFileIsDiscardedAndStays) {
    legeMitgeliefert(lexikonMit(10, "2025-06-30"));
    const std::string datei = lexikonMit(10, "2025-07-01");
    biete(datei, 20250701);
    ASSERT_EQ(lexikon()->pruefe(true).art, Art::uebernommen);
    EXPECT_EQ(lexikon()->bekannteNamen()->stand(), "2025-07-01");

    std::string geaendert = datei;
    // Flips a single bit and keeps the length, so the size cannot give it away and only the digest
    // can.
    geaendert[3] ^= 1;
    schreibe(ordner / "BekannteNamen.json", geaendert);
    base::LogCapture log;
    EXPECT_EQ(lexikon()->bekannteNamen()->stand(), "2025-06-30");
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "error zudadavizer Namenslexikon: abgelegte Fassung 20250701 stimmt nicht mehr "
                               "mit ihrer Prüfsumme, verworfen"});
    EXPECT_EQ(lies(ordner / "BekannteNamen.json"), geaendert);

    // Longer than its groesse: the same, without reading the whole file.
    schreibe(ordner / "BekannteNamen.json", datei + "  ");
    log.clear();
    EXPECT_EQ(lexikon()->bekannteNamen()->stand(), "2025-06-30");
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(NamenslexikonTest, StoredIndexIsVerifiedWithItsSignature) {
    legeMitgeliefert(lexikonMit(10, "2025-06-30"));
    const std::string datei = lexikonMit(10, "2025-07-01");
    biete(datei, 20250701);
    ASSERT_EQ(lexikon()->pruefe(true).art, Art::uebernommen);

    // A same-user program swaps the index for one of its own, signature kept: refused.
    const std::string gespeichert = lies(ordner / ".index.json");
    auto json = nlohmann::json::parse(gespeichert);
    const auto daten = base::decodeBase64(json["daten"].get<std::string>()).value();
    std::string index(daten.begin(), daten.end());
    // Turns the last digit of the date, making it 2025-07-02. The index remains well-formed with
    // the same length, so nothing but the signature can object.
    index[index.find("2025-07-01") + 9] = '2';
    json["daten"] = base::encodeBase64(base::asBytes(index));
    schreibe(ordner / ".index.json", json.dump());

    base::LogCapture log;
    EXPECT_EQ(lexikon()->bekannteNamen()->stand(), "2025-06-30");
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "error zudadavizer Namenslexikon: abgelegter Index ungültig (Signatur des "
                               "Namenslexikons ungültig), verworfen"});
    // Discarding means not using: neither the file nor the changed index is deleted or rewritten.
    EXPECT_EQ(lies(ordner / "BekannteNamen.json"), datei);
    EXPECT_EQ(lies(ordner / ".index.json"), json.dump());

    // An unsigned index as plain JSON is no envelope either.
    schreibe(ordner / ".index.json", indexFuer(datei, 20250701).dump());
    // This index would be correct in itself, but it has neither `daten` nor `signatur`, so there
    // is nothing to verify.
    EXPECT_EQ(lexikon()->bekannteNamen()->stand(), "2025-06-30");

    // No index at all: silently the built-in copy.
    fs::remove(ordner / ".index.json");
    // Drops the messages of the loads before, so the check for silence covers this one alone. A
    // missing index is the normal state before the first update and not worth a message.
    log.clear();
    EXPECT_EQ(lexikon()->bekannteNamen()->stand(), "2025-06-30");
    EXPECT_TRUE(log.lines().empty());
}

// The version in effect is that of the stored index, not the date inside the file. Going by the
// date, 20250701 would stay below the announced 20250715 and the same file would be fetched again
// at every check.
TEST_F(NamenslexikonTest, AFileWhoseStandLagsItsIndexIsFetchedOnce) {
    legeMitgeliefert(lexikonMit(10, "2025-06-30"));
    // Announced as 20250715, but its own stand says 2025-07-01.
    biete(lexikonMit(10, "2025-07-01"), 20250715);
    ASSERT_EQ(lexikon()->pruefe(true).art, Art::uebernommen);
    EXPECT_EQ(server->anfragen().size(), 2u);
    EXPECT_EQ(lexikon()->wirksam()->version, 20250715);

    // Eight days exceed the wait of seven, so the next check is due and really asks the server.
    jetzt += 8 * 86400;
    EXPECT_EQ(lexikon()->pruefe(true).art, Art::aktuell);
    // One more than before: the index was requested again, the file was not.
    EXPECT_EQ(server->anfragen().size(), 3u);
    EXPECT_EQ(lexikon()->bekannteNamen()->stand(), "2025-07-01");
}

TEST(NamenslexikonQuelle, OnlyHttpAndHttpsSourcesCount) {
    struct Fall {
        std::optional<std::string> wert;
        std::string quelle;
    };
    const std::string eingebaut(Namenslexikon::eingebauteQuelle);
    const Fall faelle[] = {
        {std::nullopt, eingebaut},
        {"https://lexikon.example/begriffe", "https://lexikon.example/begriffe/"},
        {"http://127.0.0.1:8080/b/", "http://127.0.0.1:8080/b/"},
        {"ftp://lexikon.example/", eingebaut},
        {"HTTPS://lexikon.example/", eingebaut},
        {"file:///etc/", eingebaut},
        {"keine Adresse", eingebaut},
        {"", eingebaut},
    };
    for (const Fall& fall : faelle) {
        // Settings kept in memory, so the test neither reads nor changes those of the user.
        auto defaults = base::UserDefaults::inMemory();
        if (fall.wert) {
            ASSERT_TRUE(defaults.set(Namenslexikon::quelleSchluessel, *fall.wert));
        }
        EXPECT_EQ(Namenslexikon::standardQuelle(defaults), fall.quelle) << fall.wert.value_or("(nichts)");
    }
    EXPECT_EQ(Namenslexikon::eingebauteSchluessel().size(), 1u);
    // An Ed25519 public key has 32 bytes. A built-in key of another length could never verify an
    // envelope, and every update would be refused.
    EXPECT_EQ(base::decodeBase64(Namenslexikon::eingebauteSchluessel()[0])->size(), 32u);
}

}  // namespace
}  // namespace tessora
