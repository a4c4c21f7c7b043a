// The fake server's files from a folder: whole, by range, without ranges, behind script routes,
// never outside the folder; paced bodies arrive whole; every answer is reported once it ended.

#include "fake-http/FakeHttpServer.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "WaitUntil.h"
#include "base/HttpClient.h"

namespace tessora::fakehttp {
namespace {
namespace fs = std::filesystem;

struct Antwort {
    std::string target;
    int status = 0;
    std::size_t bytes = 0;
    // Equality over all three fields lets a whole list of reports be compared at once, so a wrong
    // order or an extra report fails too.
    bool operator==(const Antwort&) const = default;
};

class FakeHttpFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run side by side out of each other's folders.
        m_ordner = fs::temp_directory_path() /
                   ("fake-http-ordner-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id and test may have left.
        fs::remove_all(m_ordner);
        fs::create_directories(m_ordner / "pakete" / "a");
        std::ofstream(m_ordner / "pakete" / "a" / "datei.bin") << inhalt;
        // Lies one level above the served folder. It has to exist, or a 404 for it would only show
        // that the file is missing.
        std::ofstream(m_ordner / "oben.txt") << "geheim";
        server = std::move(FakeHttpServer::start()).value();
        server->serveFolder(m_ordner / "pakete");
        server->setAnswerObserver([this](const FakeRequest& anfrage, int status, std::size_t bytes) {
            // gemeldet reads the list under the same lock while answers may still be coming in.
            const std::lock_guard lock(m_sperre);
            antworten.push_back({anfrage.target, status, bytes});
        });
    }
    void TearDown() override {
        // The server must go first: members are destroyed in reverse order, so antworten and
        // m_sperre would otherwise die before it while its observer still refers to them.
        server.reset();
        fs::remove_all(m_ordner);
    }

    // Both bounds are inclusive and either may be left out: 2 and 5 ask for four bytes, 15 alone
    // for everything from there on.
    base::HttpResult hole(const std::string& pfad, std::optional<std::uint64_t> von = std::nullopt,
                          std::optional<std::uint64_t> bis = std::nullopt) {
        base::HttpRequest anfrage;
        anfrage.url = server->url(pfad);
        anfrage.rangeStart = von;
        anfrage.rangeEnd = bis;
        return client.perform(std::move(anfrage));
    }

    // The answers reported so far, once there are `anzahl`: the report follows the last byte.
    std::vector<Antwort> gemeldet(std::size_t anzahl) {
        // The lock is taken anew for each check, so the observer can add reports in between. After
        // ten seconds whatever has arrived is returned, and the caller's comparison fails instead
        // of hanging.
        test::waitUntil([&] {
            const std::lock_guard lock(m_sperre);
            return antworten.size() >= anzahl;
        }, std::chrono::seconds(10));
        const std::lock_guard lock(m_sperre);
        return antworten;
    }

    const std::string inhalt = "0123456789abcdefghij";
    fs::path m_ordner;
    std::unique_ptr<FakeHttpServer> server;
    base::HttpClient client;
    std::mutex m_sperre;
    std::vector<Antwort> antworten;
};

TEST_F(FakeHttpFolderTest, FilesAreServedWholeOrByRange) {
    struct Fall {
        std::optional<std::uint64_t> von;
        std::optional<std::uint64_t> bis;
        int status;
        std::string body;
    };
    // The file has 20 bytes, so these cases give 20, 4 and 5 bytes, the sizes expected in the
    // reports below.
    const Fall faelle[] = {
        {std::nullopt, std::nullopt, 200, inhalt},
        {2, 5, 206, "2345"},
        {15, std::nullopt, 206, "fghij"},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.body);
        const base::HttpResult ergebnis = hole("/a/datei.bin", fall.von, fall.bis);
        ASSERT_TRUE(ergebnis) << static_cast<int>(ergebnis.error().error);
        EXPECT_EQ(ergebnis->status, fall.status);
        EXPECT_EQ(base::toString(ergebnis->body), fall.body);
    }
    EXPECT_EQ(gemeldet(3), (std::vector<Antwort>{{"/a/datei.bin", 200, 20}, {"/a/datei.bin", 206, 4},
                                                {"/a/datei.bin", 206, 5}}));
}

TEST_F(FakeHttpFolderTest, WithoutRangesEveryRangeGetsTheWholeFile) {
    // Replaces the setting made in SetUp for the same folder; the request still asks for byte 2
    // onwards.
    server->serveFolder(m_ordner / "pakete", false);
    const base::HttpResult ergebnis = hole("/a/datei.bin", 2);
    ASSERT_TRUE(ergebnis) << static_cast<int>(ergebnis.error().error);
    EXPECT_EQ(ergebnis->status, 200);
    EXPECT_EQ(base::toString(ergebnis->body), inhalt);
}

TEST_F(FakeHttpFolderTest, ScriptRoutesWinAndNothingOutsideTheFolderIsServed) {
    FakeResponse kaputt;
    kaputt.status = 503;
    kaputt.body = "später";
    server->queueResponse("GET", "/a/datei.bin", kaputt);
    // In order: the queued 503, two paths that both lead to the existing oben.txt, a directory,
    // and a name that does not exist.
    const std::string pfade[] = {"/a/datei.bin", "/../oben.txt", "/a/../../oben.txt", "/a", "/fehlt.bin"};
    std::vector<int> status;
    for (const std::string& pfad : pfade) {
        const base::HttpResult ergebnis = hole(pfad);
        ASSERT_TRUE(ergebnis) << pfad;
        status.push_back(ergebnis->status);
    }
    EXPECT_EQ(status, (std::vector<int>{503, 404, 404, 404, 404}));
    // The queued answer was used once; the file is back.
    EXPECT_EQ(base::toString(hole("/a/datei.bin")->body), inhalt);
}

TEST_F(FakeHttpFolderTest, APacedBodyArrivesWhole) {
    const std::string gross(200'000, 'x');
    std::ofstream(m_ordner / "pakete" / "gross.bin") << gross;
    server->setRate(50'000'000);
    const base::HttpResult ergebnis = hole("/gross.bin");
    ASSERT_TRUE(ergebnis);
    EXPECT_EQ(ergebnis->body.size(), gross.size());
    // This test makes a single request, so the last report is its own, and it must count the full
    // body.
    EXPECT_EQ(gemeldet(1).back(), (Antwort{"/gross.bin", 200, gross.size()}));
}

}  // namespace
}  // namespace tessora::fakehttp
