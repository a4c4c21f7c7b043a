// The real transport against the fake server on 127.0.0.1: how each operation takes each answer.

#include "NorvKamera/packs/URLSessionPaketTransport.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fake-http/FakeHttpServer.h"

namespace tessora {
namespace {
namespace fs = std::filesystem;

using namespace std::chrono_literals;
using fakehttp::FakeHttpServer;
using fakehttp::FakeResponse;

// Fills laenge bytes whose value depends on their offset, so data written at the wrong place is
// noticed. The term i * 13 runs through all 251 residues within a block of 251 bytes, and i / 251
// shifts the next block by one: byte 0 is 0, byte 1 is 13, byte 251 is 1. The sequence repeats
// only after 251 * 251 = 63001 bytes, more than the 20000 of datei.
std::string muster(std::size_t laenge) {
    std::string text(laenge, '\0');
    for (std::size_t i = 0; i < laenge; ++i) text[i] = static_cast<char>((i * 13 + i / 251) % 251);
    return text;
}

// Reads in binary, so zero bytes and line ends come back unchanged. A file that cannot be opened
// reads as an empty string, which then fails the comparison with the expected content.
std::string liesDatei(const fs::path& pfad) {
    std::ifstream lesen(pfad, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(lesen)), {});
}

class URLSessionPaketTransportTest : public ::testing::Test {
protected:
    // The process id and the test name keep the folders of tests running side by side apart.
    // Removing the folder before creating it clears what an earlier run under the same name left
    // behind.
    void SetUp() override {
        auto gestartet = FakeHttpServer::start();
        ASSERT_TRUE(gestartet);
        server = std::move(gestartet).value();
        ordner = fs::temp_directory_path() /
                 ("paket-transport-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(ordner);
        fs::create_directories(ordner);
    }
    void TearDown() override { fs::remove_all(ordner); }

    std::unique_ptr<FakeHttpServer> server;
    // Declared after server and therefore destroyed before it, so the server outlives the
    // transport that talks to it.
    URLSessionPaketTransport transport;
    fs::path ordner;
    const std::string datei = muster(20000);
};

TEST_F(URLSessionPaketTransportTest, HoleTakesOnly200) {
    struct Fall {
        const char* name;
        FakeResponse antwort;
        // An empty value means the call must succeed and return the body.
        std::optional<PaketFehler> fehler;
    };
    // Only the status decides: the 206 case carries the same body as the 200 case and still has to
    // fail with its own code.
    const Fall faelle[] = {
        {"200", {.body = "inhalt"}, std::nullopt},
        {"206", {.status = 206, .headers = {{"Content-Range", "bytes 0-5/10"}}, .body = "inhalt"},
         PaketFehler::http(206)},
        {"304", {.status = 304, .body = ""}, PaketFehler::http(304)},
        {"404", {.status = 404, .body = "weg"}, PaketFehler::http(404)},
        {"416", {.status = 416, .body = ""}, PaketFehler::http(416)},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        // The index taken from the element's address gives each case its own path, such as /hole-2
        // for the 304. This needs the loop to run by reference, since a copy would not lie inside
        // faelle.
        const std::string pfad = "/hole-" + std::to_string(&fall - faelle);
        server->setResponse("GET", pfad, fall.antwort);
        const auto ergebnis = transport.hole(server->url(pfad), 1 << 20, {});
        if (fall.fehler) {
            ASSERT_FALSE(ergebnis);
            EXPECT_EQ(ergebnis.error(), LadeFehler(*fall.fehler));
        } else {
            ASSERT_TRUE(ergebnis) << logDescription(ergebnis.error());
            EXPECT_EQ(base::toString(*ergebnis), "inhalt");
        }
    }
    // The first request belongs to the 200 case. A whole fetch must ask for a fresh answer and
    // must not carry a range.
    const auto anfrage = server->requests().front();
    EXPECT_EQ(anfrage.header("Cache-Control"), "no-cache");
    EXPECT_EQ(anfrage.header("Range"), std::nullopt);
    // Addresses that do not begin with a lower-case http scheme are refused, which includes the
    // upper-case spelling. They report status 0, a value that no HTTP answer has.
    for (const char* keinHttp : {"file:///etc/passwd", "ftp://127.0.0.1/x", "HTTP://127.0.0.1/x"}) {
        const auto ergebnis = transport.hole(keinHttp, 100, {});
        ASSERT_FALSE(ergebnis);
        EXPECT_EQ(ergebnis.error(), LadeFehler(PaketFehler::http(0))) << keinHttp;
    }
}

// A server that never stops sending: the catalogue's and the signature's caps end it.
TEST_F(URLSessionPaketTransportTest, AnEndlessBodyMeetsTheCap) {
    // Without a Content-Length the size is not known in advance, so the cap has to work on the
    // bytes received: 300000 are offered and 65536 allowed.
    server->setResponse("GET", "/endlos", {.body = muster(300000), .sendContentLength = false});
    const auto ergebnis = transport.hole(server->url("/endlos"), 64 * 1024, {});
    ASSERT_FALSE(ergebnis);
    // The cap is reported through the HttpFailure alternative of LadeFehler and not as a
    // PaketFehler, so the type is checked before its code is read.
    const auto* netz = std::get_if<base::HttpFailure>(&ergebnis.error());
    ASSERT_NE(netz, nullptr) << logDescription(ergebnis.error());
    EXPECT_EQ(netz->error, base::HttpError::tooLarge);

    // a whole-file download stops at the catalogue's size and counts as complete
    const fs::path ziel = ordner / "ganz.bin";
    ASSERT_TRUE(transport.lade(server->url("/endlos"), 0, ziel, 1000, {}, {}));
    EXPECT_EQ(fs::file_size(ziel), 1000u);
}

TEST_F(URLSessionPaketTransportTest, LadeTeilWritesTheRangeInPlace) {
    server->setResponse("GET", "/teil", {.body = datei, .ranges = true});
    const fs::path ziel = ordner / "teil.bin";
    // The zeros make each byte the transfer touches visible. The temporary stream is closed at the
    // end of this statement, so the content is on disk before ladeTeil opens the file.
    std::ofstream(ziel, std::ios::binary) << std::string(20000, '\0');
    std::int64_t stand = 0;
    ASSERT_TRUE(transport.ladeTeil(server->url("/teil"), 8192, 16384, ziel,
                                   [&](std::int64_t bytes) { stand = bytes; }, {}));
    // ladeTeil takes a half-open range, while the HTTP header names the last byte inclusively: the
    // end 16384 becomes 16383.
    EXPECT_EQ(server->requests().back().header("Range"), "bytes=8192-16383");
    const std::string inhalt = liesDatei(ziel);
    EXPECT_EQ(inhalt.size(), 20000u);
    EXPECT_EQ(inhalt.substr(8192, 8192), datei.substr(8192, 8192));
    EXPECT_EQ(inhalt.substr(0, 8192), std::string(8192, '\0'));
    // The progress counts the bytes of this range, 16384 - 8192 = 8192, and not the position in
    // the file, which would end at 16384.
    EXPECT_EQ(stand, 8192);
}

TEST_F(URLSessionPaketTransportTest, LadeTeilAnswers) {
    struct Fall {
        const char* name;
        FakeResponse antwort;
        // A predicate rather than a value, because a network failure is checked only for its kind
        // while the other cases compare the exact error.
        std::function<bool(const LadeFehler&)> erwartet;
        // True where the answer must be rejected before its body reaches the file, which then
        // still holds only zeros.
        bool nichtsGeschrieben;
    };
    // The inner lambda copies f, because it is stored in the table and called long after the
    // parameter is gone.
    const auto paket = [](PaketFehler f) {
        return [f](const LadeFehler& e) { return e == LadeFehler(f); };
    };
    const auto netz = [](const LadeFehler& e) { return std::holds_alternative<base::HttpFailure>(e); };
    FakeResponse kurz{.body = datei, .ranges = true};
    // The request below asks for 1000 bytes, so a break after 100 leaves the range incomplete.
    // Part of it may already be in the file, which is why this case does not compare the content.
    kurz.resetAfter = 100;
    // The request is for bytes 1000 to 1999. The second case sends 1000 bytes as well, but its
    // Content-Range starts at 0, so a check of the length alone would put them in the wrong place.
    const Fall faelle[] = {
        {"200: keine Bereiche", {.body = datei}, paket(PaketFehler::keineBereiche()), true},
        {"falscher Bereich",
         {.status = 206, .headers = {{"Content-Range", "bytes 0-999/20000"}}, .body = datei.substr(0, 1000)},
         paket(PaketFehler::keineBereiche()), true},
        {"404", {.status = 404, .body = "weg"}, paket(PaketFehler::http(404)), true},
        {"416", {.status = 416, .body = ""}, paket(PaketFehler::http(416)), true},
        {"zu kurz", kurz, netz, false},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        const std::string pfad = "/antwort-" + std::to_string(&fall - faelle);
        server->setResponse("GET", pfad, fall.antwort);
        // The leading slash has to go: appending an absolute path with the / operator would
        // replace ordner instead of extending it.
        const fs::path ziel = ordner / (pfad.substr(1) + ".bin");
        std::ofstream(ziel, std::ios::binary) << std::string(20000, '\0');
        const auto ergebnis = transport.ladeTeil(server->url(pfad), 1000, 2000, ziel, {}, {});
        ASSERT_FALSE(ergebnis);
        EXPECT_TRUE(fall.erwartet(ergebnis.error())) << logDescription(ergebnis.error());
        if (fall.nichtsGeschrieben) {
            EXPECT_EQ(liesDatei(ziel), std::string(20000, '\0'));
        }
    }
    // a staged file that is not there fails as the file's error, before the network
    const auto fehlt = transport.ladeTeil(server->url("/teil"), 0, 10, ordner / "fehlt", {}, {});
    ASSERT_FALSE(fehlt);
    // Error codes compare by category as well as by number, so the transport has to report ENOENT
    // in the generic category.
    EXPECT_EQ(fehlt.error(), LadeFehler(std::error_code(ENOENT, std::generic_category())));
}

TEST_F(URLSessionPaketTransportTest, LadeResumesRestartsAndKnowsWhenItIsComplete) {
    server->setResponse("GET", "/ganz", {.body = datei, .ranges = true});
    const fs::path ziel = ordner / "ganz.bin";
    // The second argument is the number of bytes already in the file. With 0 no Range header is
    // sent and the whole body is fetched.
    ASSERT_TRUE(transport.lade(server->url("/ganz"), 0, ziel, 20000, {}, {}));
    EXPECT_EQ(server->requests().back().header("Range"), std::nullopt);
    EXPECT_EQ(liesDatei(ziel), datei);
    // complete already: 416 is success, the file untouched
    ASSERT_TRUE(transport.lade(server->url("/ganz"), 20000, ziel, 20000, {}, {}));
    // The last byte of datei has offset 19999, so a range from 20000 cannot be satisfied and the
    // server answers 416.
    EXPECT_EQ(server->requests().back().header("Range"), "bytes=20000-");
    EXPECT_EQ(liesDatei(ziel), datei);
    // resumed
    std::ofstream(ziel, std::ios::binary | std::ios::trunc) << datei.substr(0, 5000);
    ASSERT_TRUE(transport.lade(server->url("/ganz"), 5000, ziel, 20000, {}, {}));
    EXPECT_EQ(server->requests().back().header("Range"), "bytes=5000-");
    EXPECT_EQ(liesDatei(ziel), datei);
    // a server without ranges rewrites the file from the start, and the count restarts
    server->setResponse("GET", "/ohne", {.body = datei});
    std::ofstream(ziel, std::ios::binary | std::ios::trunc) << "falsch";
    std::int64_t stand = -1;
    // The answer is a 200 with the whole body although a range from 6 was asked for. Appending it
    // to the 6 bytes on disk would give 20006 bytes with a wrong beginning, and a count continued
    // from 6 would pass 20000.
    ASSERT_TRUE(transport.lade(server->url("/ohne"), 6, ziel, 20000, [&](std::int64_t b) { stand = b; }, {}));
    EXPECT_EQ(liesDatei(ziel), datei);
    EXPECT_LE(stand, 20000);
    // a partial answer to a request without a range
    server->setResponse("GET", "/teilweise",
                        {.status = 206, .headers = {{"Content-Range", "bytes 0-9/20"}}, .body = "0123456789"});
    const fs::path leer = ordner / "leer.bin";
    const auto teilweise = transport.lade(server->url("/teilweise"), 0, leer, 20, {}, {});
    ASSERT_FALSE(teilweise);
    EXPECT_EQ(teilweise.error(), LadeFehler(PaketFehler::http(206)));
    // 416 for a file not started
    server->setResponse("GET", "/nichts", {.status = 416, .body = ""});
    const auto nichts = transport.lade(server->url("/nichts"), 0, ordner / "n.bin", 20, {}, {});
    ASSERT_FALSE(nichts);
    // What a 416 means depends on the start: with 20000 of 20000 bytes present it was success
    // above, with 0 of 20 it is an error.
    EXPECT_EQ(nichts.error(), LadeFehler(PaketFehler::http(416)));
}

TEST_F(URLSessionPaketTransportTest, CancellingEndsATransferAsAbbruch) {
    FakeResponse haengt{.body = datei, .ranges = true};
    // The answer stops after its beginning, so the transfer is still open when the cancellation
    // arrives.
    haengt.stallAfter = 100;
    server->setResponse("GET", "/haengt", haengt);
    const fs::path ziel = ordner / "h.bin";
    std::ofstream(ziel, std::ios::binary) << std::string(20000, '\0');
    base::CancelToken abbruch;
    // ladeTeil blocks the test's thread, so the cancel has to come from another one. The thread is
    // declared after abbruch and joins in its destructor, so the token it refers to is still
    // alive.
    std::jthread abbrecher([&] {
        // Waiting for the request makes the cancellation hit a running transfer and not one that
        // has yet to start.
        server->waitForRequests(1, 10s);
        abbruch.cancel();
    });
    const auto ergebnis = transport.ladeTeil(server->url("/haengt"), 0, 10000, ziel, {}, abbruch);
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(ergebnis.error(), LadeFehler(Abbruch{}));
}

}  // namespace
}  // namespace tessora
