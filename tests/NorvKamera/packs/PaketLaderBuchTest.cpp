/*
 * Tests the bookkeeping that decides which parts of a staged pack are still to be fetched and when
 * a file counts as verified, then the progress reports and the error texts. The fixture puts bytes
 * into the staging folder itself, without a transport, and buch() builds the bookkeeping anew from
 * the files and part lists found there. The order for a part is fixed: its bytes reach the file,
 * teilFertig records it under sperre, and pruefeDatei then hashes what has become contiguous. The
 * reports run on a manual clock, so their throttling can be checked call by call.
 */
#include "NorvKamera/packs/PaketLader.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/HostClock.h"

namespace tessora {
namespace {
namespace fs = std::filesystem;

using Auftrag = PaketLader::Auftrag;
using Buch = PaketLader::Buch;
using Paket = Paketverzeichnis::Paket;

constexpr std::int64_t teil = 1024;

// Letters step by 7 and repeat after 26 bytes. As 1024 is no multiple of 26, the first three parts
// start at different letters (a, s, k), so parts written in the wrong place change the digest.
std::string muster(std::int64_t laenge) {
    std::string text(static_cast<std::size_t>(laenge), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i * 7 % 26);
    return text;
}

std::string hexVon(const std::string& inhalt) {
    return sha256Hex(base::sha256(base::asBytes(inhalt)).value());
}

class PaketLaderBuchTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_ziel = fs::temp_directory_path() /
                 ("paket-buch-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_ziel);
        fs::create_directories(m_ziel / "m");
        m_inhalt = muster(3 * teil);
        m_paket.id = "asr";
        m_paket.version = 1;
        m_paket.dateien = {{"m/drei.bin", 3 * teil, hexVon(m_inhalt)}, {"leer.bin", 0, hexVon("")}};
    }
    void TearDown() override { fs::remove_all(m_ziel); }

    // Opens without O_TRUNC and writes at the part's own offset, so parts can arrive in any order
    // without damaging those already there; a late part written first leaves a hole before it.
    void schreibeTeil(std::int64_t j, const std::string& inhalt) {
        const int fd = ::open((m_ziel / "m/drei.bin").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const std::string stueck = inhalt.substr(static_cast<std::size_t>(j * teil), teil);
        ASSERT_EQ(::pwrite(fd, stueck.data(), stueck.size(), j * teil), static_cast<ssize_t>(stueck.size()));
        ::close(fd);
    }

    std::unique_ptr<Buch> buch() { return Buch::erstelle(m_paket, m_ziel, teil).value(); }

    fs::path m_ziel;
    std::string m_inhalt;
    Paket m_paket;
};

TEST_F(PaketLaderBuchTest, WithoutAListTheFileSizeDecidesWhichPartsAreDone) {
    struct Fall {
        std::int64_t laenge;
        std::vector<Auftrag> offen;
    };
    // An Auftrag here is file index, then part index. With 2548 bytes parts 0 and 1 are complete,
    // and the 500 bytes of part 2 do not count, so part 2 stays open.
    const Fall faelle[] = {
        {0, {{0, 0}, {0, 1}, {0, 2}}},
        {2 * teil + 500, {{0, 2}}},
        {3 * teil, {}},
    };
    for (const Fall& fall : faelle) {
        // Also removes the list that buch() wrote for the previous case, which would otherwise
        // decide instead of the file size.
        fs::remove_all(m_ziel / "m");
        fs::create_directories(m_ziel / "m");
        std::ofstream(m_ziel / "m/drei.bin", std::ios::binary) << m_inhalt.substr(0, fall.laenge);
        // the empty file is always done, even though it was never written
        EXPECT_EQ(buch()->offeneAuftraege(), fall.offen) << fall.laenge;
        // and the list of the multi-part file was written
        EXPECT_TRUE(fs::exists(m_ziel / "m/.drei.bin.teile"));
        EXPECT_FALSE(fs::exists(m_ziel / ".leer.bin.teile"));
    }
}

// Holes are allocated in whole blocks, so the parts here span several of them.
TEST_F(PaketLaderBuchTest, HolesOfASparseFileAreNoFinishedParts) {
    constexpr std::int64_t grosserTeil = 256 * 1024;
    const std::string inhalt = muster(3 * grosserTeil);
    m_paket.dateien = {{"gross.bin", 3 * grosserTeil, hexVon(inhalt)}};
    const int fd = ::open((m_ziel / "gross.bin").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Writing part 2 gives the file its full length of 786432 bytes, so the length alone would
    // call part 1 done; the unallocated range is what gives it away.
    for (const std::int64_t j : {0, 2})
        ASSERT_EQ(::pwrite(fd, inhalt.data() + j * grosserTeil, grosserTeil, j * grosserTeil), grosserTeil);
    ::close(fd);
    auto b = Buch::erstelle(m_paket, m_ziel, grosserTeil).value();
    EXPECT_EQ(b->offeneAuftraege(), (std::vector<Auftrag>{{0, 1}}));
}

TEST_F(PaketLaderBuchTest, AListForAnotherPartSizeOrUnreadableIsRebuilt) {
    // m/drei.bin does not exist in this test, so a rebuild finds no finished part. The list
    // further down has the right part size and is taken at its word, although there is no data
    // behind part 1.
    for (const char* liste : {R"({"teil":2048,"fertig":[0,1]})", "{kaputt", R"({"teil":0,"fertig":[0]})"}) {
        std::ofstream(m_ziel / "m/.drei.bin.teile") << liste;
        EXPECT_EQ(buch()->offeneAuftraege(), (std::vector<Auftrag>{{0, 0}, {0, 1}, {0, 2}})) << liste;
    }
    std::ofstream(m_ziel / "m/.drei.bin.teile") << R"({"teil":1024,"fertig":[1]})";
    EXPECT_EQ(buch()->offeneAuftraege(), (std::vector<Auftrag>{{0, 0}, {0, 2}}));
}

TEST_F(PaketLaderBuchTest, PartsOutOfOrderAreHashedInOrderThenVerified) {
    auto b = buch();
    const auto fertig = [&](std::int64_t j) {
        schreibeTeil(j, m_inhalt);
        {
            const std::lock_guard lock(b->sperre);
            ASSERT_TRUE(b->teilFertig(0, j));
        }
        ASSERT_TRUE(b->pruefeDatei(0));
    };
    // Part 2 has to wait for part 0, so nothing is hashed yet; part 0 then brings the count to 1,
    // and part 1 closes the gap and takes the waiting part 2 along, which makes 3.
    fertig(2);
    EXPECT_EQ(b->gehasht(0), 0);
    fertig(0);
    EXPECT_EQ(b->gehasht(0), 1);
    fertig(1);
    EXPECT_EQ(b->gehasht(0), 3);
    EXPECT_TRUE(b->offeneAuftraege().empty());
    // a job whose part an earlier check already took in verifies the same file again
    EXPECT_TRUE(b->pruefeDatei(0));
    std::ifstream liste(m_ziel / "m/.drei.bin.teile");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(liste)), {}), R"({"teil":1024,"fertig":[0,1,2]})");
    // the empty file needs no read
    EXPECT_TRUE(b->pruefeDatei(1));
}

// Each thread records its parts and checks the file, as the loader's jobs do; whichever thread
// hashes takes the parts the others record meanwhile, so the file ends hashed once, in order.
TEST_F(PaketLaderBuchTest, PartsFinishedOnSeveralThreadsEndVerified) {
    constexpr std::int64_t anzahl = 64;
    const std::string inhalt = muster(anzahl * teil);
    m_paket.dateien = {{"m/drei.bin", anzahl * teil, hexVon(inhalt)}};
    for (std::int64_t j = 0; j < anzahl; ++j) schreibeTeil(j, inhalt);
    // The data is there, the list says no part is: the threads record them one by one.
    std::ofstream(m_ziel / "m/.drei.bin.teile") << R"({"teil":1024,"fertig":[]})";
    auto b = buch();
    ASSERT_EQ(b->offeneAuftraege().size(), static_cast<std::size_t>(anzahl));
    std::atomic<int> fehler = 0;
    {
        std::vector<std::jthread> faeden;
        for (int n = 0; n < 4; ++n) {
            // n is copied because the loop changes it while the thread runs. Thread 0 takes parts
            // 63, 59 and so on down to 3, and thread 3 takes 60 down to 0, so part 0, where
            // hashing has to begin, is the last one thread 3 records.
            faeden.emplace_back([&, n] {
                // every thread takes every fourth part, from the back, so they finish out of order
                for (std::int64_t j = anzahl - 1 - n; j >= 0; j -= 4) {
                    {
                        const std::lock_guard lock(b->sperre);
                        if (!b->teilFertig(0, j)) ++fehler;
                    }
                    if (!b->pruefeDatei(0)) ++fehler;
                }
            });
        }
    }
    // The block above has joined its threads on leaving, so these checks see the final state.
    EXPECT_EQ(fehler, 0);
    EXPECT_EQ(b->gehasht(0), anzahl);
    EXPECT_TRUE(b->pruefeDatei(0));
}

TEST_F(PaketLaderBuchTest, AWrongFileIsDeletedWithItsList) {
    struct Fall {
        const char* name;
        std::string inhalt;
        PaketFehler erwartet;
    };
    std::string geaendert = m_inhalt;
    // One flipped bit leaves the length right, so the digest has to notice it.
    geaendert[100] ^= 1;
    const Fall faelle[] = {
        {"ein Byte zu kurz", m_inhalt.substr(0, 3 * teil - 1), PaketFehler::groesse("m/drei.bin")},
        {"ein Byte geändert", geaendert, PaketFehler::pruefsumme("m/drei.bin")},
    };
    for (const Fall& fall : faelle) {
        std::ofstream(m_ziel / "m/drei.bin", std::ios::binary | std::ios::trunc) << fall.inhalt;
        std::ofstream(m_ziel / "m/.drei.bin.teile") << R"({"teil":1024,"fertig":[0,1,2]})";
        auto b = buch();
        const auto ergebnis = b->pruefeDatei(0);
        ASSERT_FALSE(ergebnis) << fall.name;
        EXPECT_EQ(ergebnis.error(), LadeFehler(fall.erwartet)) << fall.name;
        EXPECT_FALSE(fs::exists(m_ziel / "m/drei.bin")) << fall.name;
        EXPECT_FALSE(fs::exists(m_ziel / "m/.drei.bin.teile")) << fall.name;
        // The same bookkeeping has all parts open again, so a retry loads the whole file anew.
        EXPECT_EQ(b->offeneAuftraege().size(), 3U) << fall.name;
    }
}

TEST(PaketLaderMelderTest, ReportsAreThrottledExceptTheFirstAndNeverExceedTheTotal) {
    base::ManualClock uhr;
    std::vector<std::pair<std::int64_t, std::int64_t>> berichte;
    // Total 1000, with 100 already there. The reports work out as 100 at the start, then 100 + 50
    // + 25 = 175, where the 50 went unreported but was counted. Next the sum passes 1000 and is
    // capped, neustart drops it to 10, and ganz reports 20 + 300.
    PaketLader::Melder melder(1000, 100, [&](std::int64_t g, std::int64_t t) { berichte.push_back({g, t}); },
                              uhr);
    melder.start();
    melder.laufend("0/0", 50);  // too soon after the start
    uhr.advance(0.25);
    melder.laufend("0/1", 25);
    uhr.advance(0.05);
    melder.abschluss("0/0", 400);  // too soon again, but counted
    uhr.advance(0.25);
    melder.laufend("0/2", 900);  // capped at the total
    uhr.advance(0.25);
    melder.neustart(10);  // may go down
    uhr.advance(0.25);
    melder.ganz(5000, 20, 300);
    using Bericht = std::pair<std::int64_t, std::int64_t>;
    EXPECT_EQ(berichte, (std::vector<Bericht>{{100, 1000}, {175, 1000}, {1000, 1000}, {10, 1000}, {320, 1000}}));
    // An empty file still counts as one part; otherwise the division rounds up, so 1025 bytes need
    // two.
    EXPECT_EQ(PaketLader::teilAnzahl(0, teil), 1);
    EXPECT_EQ(PaketLader::teilAnzahl(teil, teil), 1);
    EXPECT_EQ(PaketLader::teilAnzahl(teil + 1, teil), 2);
}

TEST(LadeFehlerTest, EachKindDescribesItself) {
    EXPECT_EQ(logDescription(LadeFehler(PaketFehler::zuWenigPlatz(5, 3))),
              "zu wenig Platz: braucht 5 Bytes, frei 3");
    EXPECT_EQ(logDescription(LadeFehler(PaketFehler::http(404))), "HTTP 404");
    EXPECT_EQ(logDescription(LadeFehler(PaketFehler::keineBereiche())), "Server liefert keine Bereiche");
    EXPECT_EQ(logDescription(LadeFehler(PaketFehler::appZuAlt(7))), "braucht App-Build 7");
    EXPECT_EQ(logDescription(LadeFehler(PaketFehler::unbekannt("x"))), "Paket x nicht im Verzeichnis");
    EXPECT_EQ(logDescription(LadeFehler(PaketFehler::pruefsumme("a"))), "Prüfsumme falsch: a");
    EXPECT_EQ(logDescription(LadeFehler(PaketFehler::groesse("a"))), "Größe falsch: a");
    EXPECT_EQ(logDescription(LadeFehler(Abbruch{})), "abgebrochen");
    // Looks for one word, since the system's own text for the error differs between platforms.
    EXPECT_NE(logDescription(LadeFehler(std::error_code(ENOSPC, std::generic_category()))).find("POSIX"),
              std::string::npos);
}

}  // namespace
}  // namespace tessora
