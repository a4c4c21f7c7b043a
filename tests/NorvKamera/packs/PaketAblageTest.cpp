/*
 * Checks how packs on disk are listed, measured, staged and removed, without the loader or a
 * network. Records and staged files are planted straight into the folder, so a test can set up
 * states that contradict themselves, such as a record whose id differs from its folder name. Each
 * test starts with a fresh root but without the storage folder below it, which a test creates by
 * writing into it. The last test covers the free functions for file size, digest and free space.
 */
#include "NorvKamera/packs/PaketAblage.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/Digest.h"
#include "base/JsonWriter.h"

namespace tessora {
namespace {
namespace fs = std::filesystem;

using Paket = Paketverzeichnis::Paket;

class PaketAblageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time in different processes out
        // of each other's folders.
        m_wurzel = fs::temp_directory_path() /
                   ("paket-ablage-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_wurzel);
        fs::create_directories(m_wurzel);
        // Only the path is set. AMissingFolderIsEmptyAndRemovesFine needs the folder itself to be
        // absent.
        ablage.ordner = m_wurzel / "Sprachpakete";
    }
    void TearDown() override { fs::remove_all(m_wurzel); }

    static void schreibe(const fs::path& pfad, const std::string& inhalt) {
        fs::create_directories(pfad.parent_path());
        std::ofstream(pfad, std::ios::binary) << inhalt;
    }

    static Paket paket(std::string id, std::int64_t version = 1) {
        Paket p;
        p.id = std::move(id);
        p.version = version;
        p.art = "erkennen";
        p.dateien = {{"m/a.bin", 20000000, std::string(64, '0')}, {"b.bin", 10, std::string(64, '0')}};
        p.groesse = 20000010;
        return p;
    }

    // Folder name and record are separate arguments so that the two can disagree.
    void installiere(const std::string& ordnerName, const Paket& p) {
        schreibe(ablage.ordner / ordnerName / ".paket.json", base::encodeStored(encode(p)).value());
    }

    fs::path m_wurzel;
    PaketAblage ablage;
};

TEST_F(PaketAblageTest, OnlyFoldersNamedLikeTheirRecordAreInstalled) {
    installiere("de-en", paket("de-en"));
    for (const char* name : {"De-En", "de_en", "de.en"}) installiere(name, paket("de-en"));
    // Here folder and record agree, so the id itself is what is refused, at 65 characters.
    installiere(std::string(65, 'a'), paket(std::string(65, 'a')));
    installiere("de-fr", paket("fr-de"));
    // The staging folder must not pass for a pack, even with a record of the same name inside it
    // or with one a level further down.
    installiere(".laden", paket(".laden"));
    installiere(".laden/de-en-1", paket("de-en"));
    // Unreadable JSON costs just this entry, not the whole listing.
    schreibe(ablage.ordner / "kaputt" / ".paket.json", "{");
    const auto pakete = ablage.installiertePakete();
    ASSERT_EQ(pakete.size(), 1U);
    EXPECT_EQ(pakete.begin()->first, "de-en");
    EXPECT_EQ(pakete.begin()->second, paket("de-en"));
}

TEST_F(PaketAblageTest, AMissingFolderIsEmptyAndRemovesFine) {
    EXPECT_TRUE(ablage.installiertePakete().empty());
    EXPECT_EQ(ablage.speichergroesse(), 0);
    EXPECT_TRUE(ablage.entferne("de-en"));
}

TEST_F(PaketAblageTest, StagedBytesFromPartListsElseFileSizes) {
    const Paket p = paket("asr");
    const fs::path staged = ablage.ladeordner(p) / "m/a.bin";
    EXPECT_EQ(ablage.ladeordner(p), ablage.ordner / ".laden" / "asr-1");
    struct Fall {
        const char* name;
        std::optional<std::string> liste;
        std::int64_t dateiGroesse;
        std::int64_t erwartet;
    };
    // 20000000 bytes in parts of 8388608 make parts 0 and 1 full and part 2 the remaining 3222784,
    // so parts 0 and 2 give 11611392. Part 5 would start behind the end and adds nothing. A list
    // that parses with a usable part size wins over the file size; otherwise the 100 bytes on disk
    // count.
    const Fall faelle[] = {
        {"Teile 0 und 2", R"({"teil":8388608,"fertig":[0,2]})", 0, 8388608 + (20000000 - 2 * 8388608)},
        {"Teil hinter dem Ende", R"({"teil":8388608,"fertig":[5]})", 0, 0},
        {"negativer Teil", R"({"teil":8388608,"fertig":[-1]})", 0, 0},
        {"teil 0", R"({"teil":0,"fertig":[0]})", 100, 100},
        {"unlesbar", "{", 100, 100},
        {"ohne Liste", std::nullopt, 100, 100},
    };
    for (const Fall& fall : faelle) {
        // Clears the list of the previous case, which would otherwise still sit beside the file
        // and decide the last one.
        fs::remove_all(ablage.ordner);
        schreibe(staged, "");
        fs::resize_file(staged, static_cast<std::uintmax_t>(fall.dateiGroesse));
        if (fall.liste) schreibe(PaketAblage::teilListeNeben(staged), *fall.liste);
        EXPECT_EQ(ablage.schonGeladen(p), fall.erwartet) << fall.name;
    }
    // a staged file longer than its catalogue size counts only that size
    fs::remove_all(ablage.ordner);
    schreibe(ablage.ladeordner(p) / "b.bin", std::string(50, 'x'));
    EXPECT_EQ(ablage.schonGeladen(p), 10);
}

TEST_F(PaketAblageTest, PartListsAreStoredBesideTheirFile) {
    const fs::path datei = ablage.ordner / ".laden" / "asr-1" / "m" / "a.bin";
    fs::create_directories(datei.parent_path());
    EXPECT_EQ(PaketAblage::teilListeNeben(datei), datei.parent_path() / ".a.bin.teile");
    // Indices passed as 2, 0 are stored ascending, so the same set of parts gives the same text.
    ASSERT_TRUE(ablage.sichereTeilListe({8388608, {2, 0}}, datei));
    std::ifstream lesen(PaketAblage::teilListeNeben(datei));
    const std::string text((std::istreambuf_iterator<char>(lesen)), {});
    EXPECT_EQ(text, R"({"teil":8388608,"fertig":[0,2]})");
    EXPECT_EQ(decodeTeilListe(text), (TeilListe{8388608, {0, 2}}));
    EXPECT_EQ(decodeTeilListe(R"({"teil":"8","fertig":[]})"), std::nullopt);
    EXPECT_EQ(decodeTeilListe(R"({"teil":8,"fertig":["0"]})"), std::nullopt);
    // without its folder the write fails and says why
    const auto fehlt = ablage.sichereTeilListe({1, {}}, ablage.ordner / "nirgends" / "x");
    ASSERT_FALSE(fehlt);
    // error_code equality compares the category too, so the failure has to arrive in the generic
    // one.
    EXPECT_EQ(fehlt.error(), std::error_code(ENOENT, std::generic_category()));
}

TEST_F(PaketAblageTest, RemovingAPackLeavesPacksWhoseIdItPrefixes) {
    installiere("de", paket("de"));
    installiere("de-en", paket("de-en"));
    // For the id de just the first two are its own; a plain prefix test on "de-" would also take
    // the staging of de-en.
    for (const char* eintrag : {"de-3", "de-alt", "de-en-5", "de-en-alt", "de-x", "de-"})
        fs::create_directories(ablage.staging() / eintrag);
    ASSERT_TRUE(ablage.entferne("de"));
    EXPECT_FALSE(fs::exists(ablage.ordner / "de"));
    EXPECT_TRUE(fs::exists(ablage.ordner / "de-en"));
    std::set<std::string> uebrig;
    for (const auto& eintrag : fs::directory_iterator(ablage.staging()))
        uebrig.insert(eintrag.path().filename().string());
    EXPECT_EQ(uebrig, (std::set<std::string>{"de-en-5", "de-en-alt", "de-x", "de-"}));

    ASSERT_TRUE(ablage.entferne("de-en"));
    EXPECT_FALSE(fs::exists(ablage.ordner / "de-en"));
    EXPECT_FALSE(fs::exists(ablage.staging() / "de-en-5"));
    EXPECT_FALSE(fs::exists(ablage.staging() / "de-en-alt"));
}

TEST_F(PaketAblageTest, StagingEntriesBelongToAnIdOnlyByVersionOrAlt) {
    struct Fall {
        const char* eintrag;
        const char* id;
        bool gehoert;
    };
    // An entry belongs to an id when a hyphen and then either digits alone or "alt" follow it.
    // de-3a mixes digits and letters, "de-" has nothing after the hyphen, and de-en-5 counts for
    // de-en but not for de.
    const Fall faelle[] = {{"de-3", "de", true},       {"de-alt", "de", true},
                           {"de-12", "de", true},      {"de-en-5", "de", false},
                           {"de-en-alt", "de", false}, {"de-", "de", false},
                           {"de", "de", false},        {"de-3a", "de", false},
                           {"de-en-5", "de-en", true}, {"dex-3", "de", false}};
    for (const Fall& fall : faelle)
        EXPECT_EQ(PaketAblage::gehoertZu(fall.eintrag, fall.id), fall.gehoert) << fall.eintrag;
}

TEST_F(PaketAblageTest, StorageSizeCountsRegularFilesButNoLinks) {
    schreibe(ablage.ordner / "a" / "x.bin", std::string(100, 'x'));
    schreibe(ablage.ordner / ".laden" / "a-1" / ".y.teile", std::string(7, 'y'));
    schreibe(m_wurzel / "draussen", std::string(1000, 'z'));
    fs::create_symlink(m_wurzel / "draussen", ablage.ordner / "verweis");
    // This link leads back to the root that contains the storage folder, so following it would
    // count files again. The expected 107 is 100 + 7, without the 1000 bytes outside.
    fs::create_directory_symlink(m_wurzel, ablage.ordner / "ordnerverweis");
    EXPECT_EQ(ablage.speichergroesse(), 107);
}

TEST_F(PaketAblageTest, FileFunctions) {
    EXPECT_EQ(dateigroesse(m_wurzel / "fehlt"), 0);
    schreibe(m_wurzel / "abc", "abc");
    EXPECT_EQ(dateigroesse(m_wurzel / "abc"), 3);
    // Known SHA-256 values for "abc" and for empty input check the digest independently of the
    // hasher used further down.
    EXPECT_EQ(dateiPruefsumme(m_wurzel / "abc").value(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    schreibe(m_wurzel / "leer", "");
    EXPECT_EQ(dateiPruefsumme(m_wurzel / "leer").value(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // exactly one full block, then the empty read that ends the loop
    const std::string block(8 * 1024 * 1024, 'q');
    schreibe(m_wurzel / "block", block);
    base::Sha256 hasher;
    hasher.update(base::asBytes(block));
    EXPECT_EQ(dateiPruefsumme(m_wurzel / "block").value(), sha256Hex(hasher.finish().value()));
    // A missing file has size 0 but no digest, so the digest is what tells it from an empty one.
    EXPECT_FALSE(dateiPruefsumme(m_wurzel / "fehlt"));

    const auto hier = verfuegbarerPlatz(m_wurzel);
    ASSERT_TRUE(hier);
    EXPECT_GT(*hier, 0);
    // three missing components: the nearest existing ancestor answers
    EXPECT_TRUE(verfuegbarerPlatz(m_wurzel / "a" / "b" / "c"));
}

}  // namespace
}  // namespace tessora
