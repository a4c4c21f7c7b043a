// The image helper's parts: its numbers, status lines and reporter, the verification store and
// hashing, the hub address rule, the download over a scripted transport, the stand-in picture
// and the PNG writing.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TessoraKI/Arguments.h"
#include "TessoraKI/Befehle.h"
#include "TessoraKI/Bilderzeugung.h"
#include "TessoraKI/ErsatzBildPaket.h"
#include "TessoraKI/ModelLoading.h"
#include "TessoraKI/protocol/ModelDownload.h"
#include "TessoraKI/protocol/Reporter.h"
#include "base/Digest.h"

namespace tessora::ki {
namespace {

namespace fs = std::filesystem;

// Lines written to a pipe, read back after the writer is done.
class Captured {
public:
    // Writer and reader share one thread, and nothing is read until text() is called. What a test
    // writes must therefore fit into the pipe's buffer, or the write would block.
    Captured() { EXPECT_EQ(::pipe(m_fds), 0); }
    ~Captured() {
        ::close(m_fds[0]);
        if (m_fds[1] >= 0) ::close(m_fds[1]);
    }
    int fd() const { return m_fds[1]; }
    // Call it once the writer is finished. The write end has to be closed first: while it is open,
    // read would wait for more after the last byte and not report the end.
    std::string text() {
        ::close(m_fds[1]);
        m_fds[1] = -1;
        std::string all;
        char buffer[4096];
        for (ssize_t n; (n = ::read(m_fds[0], buffer, sizeof buffer)) > 0;) all.append(buffer, std::size_t(n));
        return all;
    }

private:
    int m_fds[2]{-1, -1};
};

class TessoraKIFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the six X in this string. A failing ASSERT in SetUp keeps the test body
        // from running, so no test works with an empty root.
        std::string pattern = (fs::temp_directory_path() / "tessoraki-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override { fs::remove_all(m_root); }
    fs::path m_root;
};

// Each text goes through both parsers, and nullopt means refused. One leading sign is allowed, but
// no blanks, no second sign and nothing after the digits. "-0" is 0 even without a sign bit. At
// the limits, 9223372036854775808 fits only the unsigned parser, and 18446744073709551616 fits
// neither.
TEST(TessoraKIArgumentsTest, NumbersAsTheDecimalParserTakesThem) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> signedValue;
        std::optional<std::uint64_t> unsignedValue;
    };
    for (const Case& c : std::vector<Case>{
             {"1280", 1280, 1280u},
             {"+1280", 1280, 1280u},
             {"-720", -720, std::nullopt},
             {"-0", 0, 0u},
             {"1280px", std::nullopt, std::nullopt},
             {"", std::nullopt, std::nullopt},
             {" 1280", std::nullopt, std::nullopt},
             {"+", std::nullopt, std::nullopt},
             {"+-1", std::nullopt, std::nullopt},
             {"12 80", std::nullopt, std::nullopt},
             {"9223372036854775807", INT64_MAX, 9223372036854775807u},
             {"9223372036854775808", std::nullopt, 9223372036854775808u},
             {"-9223372036854775808", INT64_MIN, std::nullopt},
             {"18446744073709551615", std::nullopt, 18446744073709551615u},
             {"18446744073709551616", std::nullopt, std::nullopt},
             {"-1", -1, std::nullopt},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseSigned(c.text), c.signedValue);
        EXPECT_EQ(parseUnsigned(c.text), c.unsignedValue);
    }
}

TEST(TessoraKIReporterTest, WritesOnlyGrowingFractionsAndEveryOne) {
    struct Case {
        std::vector<double> offers;
        std::vector<double> written;
    };
    // After 0 has been written, 0.004 is too small a step and 0.006 is large enough. A step back
    // is dropped, while a 1 is written each time it is offered. Values outside the range are
    // clamped, 1.7 to 1 and -3 to 0. NaN is dropped and does not hold up the 0.1 after it.
    for (const Case& c : std::vector<Case>{
             {{0, 0.003, 0.004, 0.006}, {0, 0.006}},
             {{0.5, 0.2}, {0.5}},
             {{1, 1}, {1, 1}},
             {{1.7}, {1}},
             {{-3}, {0}},
             {{NAN, 0.1}, {0.1}},
         }) {
        Captured out;
        {
            // The inner block ends the reporter's life before text() closes the descriptor it
            // writes to.
            Reporter reporter(out.fd());
            for (double x : c.offers) reporter.report(x);
        }
        std::vector<double> written;
        const std::string text = out.text();
        std::size_t at = 0;
        // Takes the text apart at its newlines: end is the next newline, and at moves to the
        // character behind it. The decoder gets each line without its newline.
        for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            const auto message = decodeKIMessage(std::string_view(text).substr(at, end - at));
            ASSERT_TRUE(message && message->kind == KIMessage::Kind::progress) << text;
            written.push_back(*message->fraction);
        }
        EXPECT_EQ(written, c.written);
    }
}

// One message is one line, so a newline inside a text must go out escaped, as in the last message;
// a raw one would split it in two. Fields that were not set are left out, and letters beyond ASCII
// stay as UTF-8.
TEST(TessoraKIReporterTest, TheFourLineShapesByteForByte) {
    Captured out;
    sendeNachricht({.kind = KIMessage::Kind::status, .ready = false}, out.fd());
    sendeNachricht({.kind = KIMessage::Kind::progress, .fraction = 0.02}, out.fd());
    sendeNachricht({.kind = KIMessage::Kind::done}, out.fd());
    sendeNachricht({.kind = KIMessage::Kind::failed, .text = "Modelle unvollständig"}, out.fd());
    sendeNachricht({.kind = KIMessage::Kind::failed, .text = "zwei\nZeilen \"zitiert\""}, out.fd());
    EXPECT_EQ(out.text(),
              "TSKI {\"kind\":\"status\",\"ready\":false}\n"
              "TSKI {\"kind\":\"progress\",\"fraction\":0.02}\n"
              "TSKI {\"kind\":\"done\"}\n"
              "TSKI {\"kind\":\"failed\",\"text\":\"Modelle unvollständig\"}\n"
              "TSKI {\"kind\":\"failed\",\"text\":\"zwei\\nZeilen \\\"zitiert\\\"\"}\n");
}

TEST_F(TessoraKIFolder, TheVerificationStoreKeepsForeignLinesAndSortsThem) {
    // Lines end at \n alone, so "bb\r" keeps its carriage return as part of the entry. Empty lines
    // vanish, and "ff" counts although no newline follows it.
    std::ofstream(m_root / "geprueft.txt") << "bb\r\ncc\n\n\naa\nff";
    std::set<std::string> digests = ModelDownload::leseGeprueft(m_root);
    EXPECT_EQ(digests, (std::set<std::string>{"bb\r", "cc", "aa", "ff"}));
    digests.insert("0a");
    ASSERT_TRUE(ModelDownload::schreibeGeprueft(m_root, digests));
    std::ifstream in(m_root / "geprueft.txt");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The set's order becomes the file's order, so the added "0a" comes first, and each entry ends
    // with a newline, the last one included.
    EXPECT_EQ(text, "0a\naa\nbb\r\ncc\nff\n");
}

TEST_F(TessoraKIFolder, Sha256OfKnownInputsAndOfAFileOfOneChunk) {
    std::ofstream(m_root / "leer");
    std::ofstream(m_root / "abc") << "abc";
    EXPECT_EQ(ModelDownload::sha256(m_root / "leer").value(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ModelDownload::sha256(m_root / "abc").value(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A file of exactly one chunk is the boundary case: the first read fills the buffer and the
    // next finds nothing, which must not change the digest.
    const std::string chunk(ModelDownload::hashChunk, 'x');
    std::ofstream(m_root / "gross", std::ios::binary).write(chunk.data(), std::streamsize(chunk.size()));
    const auto expected = base::sha256(base::ByteView(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()));
    EXPECT_EQ(ModelDownload::sha256(m_root / "gross").value(),
              base::toHex(base::ByteView(expected->data(), expected->size())));
    // A missing file must give an error and not the digest of empty input.
    EXPECT_FALSE(ModelDownload::sha256(m_root / "fehlt"));
}

TEST(TessoraKIHubTest, OnlyHttpsOrTheLoopbackTestHub) {
    for (const auto& [address, allowed] : std::vector<std::pair<std::string, bool>>{
             {"https://huggingface.co/", true},
             {"https://127.0.0.1", false},
             {"http://127.0.0.1:8080/", true},
             {"http://[::1]:9/", true},
             {"http://localhost/", true},
             {"http://example.org/", false},
             {"http://127.0.0.1.example.org/", false},
             {"ftp://127.0.0.1/", false},
             {"https:///", false},
         }) {
        SCOPED_TRACE(address);
        EXPECT_EQ(hubAddressAllowed(address), allowed);
    }
}

// A hub in memory: each URL's answers in turn (a status, or a body for 200).
struct ScriptedHub {
    // The last answer of a list stays and is repeated: {nullopt, body} fails once and then serves
    // the body from there on.
    std::map<std::string, std::vector<std::optional<std::string>>> answers;  // none: a 404
    std::vector<std::string> requests;
    // Pauses are noted and not slept, so the tests see the waiting times without spending them.
    std::vector<double> pauses;

    // The functions keep a pointer to this hub, so it has to outlive the services it hands out.
    DownloadServices services() {
        DownloadServices s;
        s.get = [this](const std::string& url, const fs::path& target, std::int64_t maxBytes,
                       const std::function<void(std::int64_t)>& onBytes) -> base::Expected<void, KIFailure> {
            requests.push_back(url);
            auto& queue = answers[url];
            // A copy, because the erase below would destroy the element a reference points to. An
            // address nobody scripted gets an empty list here and so answers 404.
            const std::optional<std::string> answer = queue.empty() ? std::nullopt : queue.front();
            if (queue.size() > 1) queue.erase(queue.begin());
            if (!answer) return base::Unexpected(KIFailure(ModelDownloadError::http(404, url.substr(url.rfind('/') + 1))));
            // Checked before the target is opened, so an oversized answer leaves no file behind.
            if (std::int64_t(answer->size()) > maxBytes) return base::Unexpected(KIFailure(std::string("zu groß")));
            std::ofstream(target, std::ios::binary) << *answer;
            onBytes(std::int64_t(answer->size()));
            return {};
        };
        s.pause = [this](double seconds) { pauses.push_back(seconds); };
        return s;
    }
};

class TessoraKIDownloadTest : public TessoraKIFolder {
protected:
    void SetUp() override {
        // The base class creates m_root, which the downloads need.
        TessoraKIFolder::SetUp();
        for (int i = 0; i < 3; ++i) {
            // Each body has its own text and length (17, 18 and 19 bytes), so the three digests
            // differ and the store can hold three entries. The third file lies in a nested folder,
            // which the download has to create.
            const std::string body = "datei " + std::to_string(i) + std::string(std::size_t(10 + i), 'x');
            ModelFile f;
            f.repo = "o/r";
            f.revision = "abc";
            f.path = "f" + std::to_string(i) + ".bin";
            f.folder = i == 2 ? "tief/er" : "oben";
            f.size = std::int64_t(body.size());
            const auto d = base::sha256(base::ByteView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
            f.sha256 = base::toHex(base::ByteView(d->data(), d->size()));
            m_files.push_back(f);
            m_bodies.push_back(body);
            // The base address must be the same as in laden(), or the hub would not find the URL
            // and would answer 404.
            m_hub.answers[downloadAddress("https://hub/", f)] = {body};
        }
    }
    // Each call gets a new pipe and reporter, but the hub stays, so its request count adds up over
    // the calls of one test. m_lines holds the output of the latest call only.
    base::Expected<void, KIFailure> laden() {
        Captured out;
        Reporter reporter(out.fd());
        DownloadServices services = m_hub.services();
        auto result = ladeAlle(m_root, m_files, "https://hub/", reporter, services);
        m_lines = out.text();
        return result;
    }
    std::vector<ModelFile> m_files;
    std::vector<std::string> m_bodies;
    ScriptedHub m_hub;
    std::string m_lines;
};

TEST_F(TessoraKIDownloadTest, FetchesVerifiesAndThenKeepsWhatIsThere) {
    ASSERT_TRUE(laden()) << laden().error().describe();
    EXPECT_EQ(m_hub.requests.size(), 3u);
    EXPECT_TRUE(ModelDownload::istVollstaendig(m_root, m_files));
    EXPECT_NE(m_lines.find("\"fraction\":1}"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_files[2].location(m_root).string() + ".teil"));

    ASSERT_TRUE(laden());
    EXPECT_EQ(m_hub.requests.size(), 3u);  // everything verified: no request
    // Without the store the files have to be judged by their contents: they are hashed again,
    // found right, and all three digests are written back.
    fs::remove(m_root / "geprueft.txt");
    ASSERT_TRUE(laden());
    EXPECT_EQ(m_hub.requests.size(), 3u);  // hashed once, nothing fetched
    EXPECT_EQ(ModelDownload::leseGeprueft(m_root).size(), 3u);
}

TEST_F(TessoraKIDownloadTest, AWrongFileIsReplacedOnlyOnceItsReplacementIsVerified) {
    ASSERT_TRUE(laden());
    const fs::path second = m_files[1].location(m_root);
    std::string wrong = m_bodies[1];
    // One changed letter keeps the length the same, so only the digest can show that the file is
    // wrong.
    wrong[0] = 'D';
    std::ofstream(second, std::ios::binary) << wrong;
    fs::remove(m_root / "geprueft.txt");
    // the hub now serves something wrong too: the bad local file stays as it was
    m_hub.answers[downloadAddress("https://hub/", m_files[1])] = {wrong};
    auto failed = laden();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().describe(), "Prüfsumme falsch: f1.bin");
    EXPECT_EQ(m_hub.requests.size(), 4u);  // no second attempt for a wrong digest
    EXPECT_FALSE(fs::exists(second.string() + ".teil"));
    // The first file's digest is in the store although the run failed, so a later run can build on
    // what was already verified.
    EXPECT_TRUE(ModelDownload::leseGeprueft(m_root).contains(*m_files[0].sha256));
    m_hub.answers[downloadAddress("https://hub/", m_files[1])] = {m_bodies[1]};
    ASSERT_TRUE(laden());
    std::ifstream in(second, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), m_bodies[1]);
}

TEST_F(TessoraKIDownloadTest, AFailingFileIsTriedThreeTimesWithPausesOfTwoAndFourSeconds) {
    m_hub.answers[downloadAddress("https://hub/", m_files[1])] = {std::nullopt};
    fs::create_directories(m_files[1].location(m_root).parent_path());
    // A partial file from an earlier run is in the way; it must be gone even though this download
    // fails too.
    std::ofstream(m_files[1].location(m_root).string() + ".teil") << "vom letzten Lauf";
    auto failed = laden();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().describe(), "HTTP 404: f1.bin");
    // One request for the first file and three for the second. The third file is not asked for,
    // because the run ends at the failure.
    EXPECT_EQ(m_hub.requests.size(), 4u);
    // There is a pause between attempts but none after the last: three attempts, two pauses.
    EXPECT_EQ(m_hub.pauses, (std::vector<double>{2, 4}));
    EXPECT_FALSE(fs::exists(m_files[1].location(m_root).string() + ".teil"));
    EXPECT_EQ(ModelDownload::leseGeprueft(m_root), (std::set<std::string>{*m_files[0].sha256}));

    // One failure, then the body: the second attempt succeeds after a pause of 2 seconds, so the
    // pauses start over with each run.
    m_hub.answers[downloadAddress("https://hub/", m_files[1])] = {std::nullopt, m_bodies[1]};
    m_hub.pauses.clear();
    ASSERT_TRUE(laden());
    EXPECT_EQ(m_hub.pauses, (std::vector<double>{2}));
}

TEST_F(TessoraKIDownloadTest, ARowWithoutDigestOrRepositoryEndsTheRunBeforeAnyRequest) {
    for (const bool withoutDigest : {true, false}) {
        // A fresh copy for each pass, so that just one field is missing at a time. The broken row
        // is the last one, and still nothing is requested for the two good rows before it: the
        // list is checked as a whole first.
        auto files = m_files;
        if (withoutDigest) files[2].sha256.reset();
        else files[2].repo.reset();
        Captured out;
        Reporter reporter(out.fd());
        DownloadServices services = m_hub.services();
        auto failed = ladeAlle(m_root, files, "https://hub/", reporter, services);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().describe(), "Prüfsumme unbekannt: f2.bin");
        EXPECT_TRUE(m_hub.requests.empty());
    }
}

TEST_F(TessoraKIFolder, TheStandInIsDeterministicAndSaysWhatItIs) {
    ErsatzBildPaket paket;
    std::vector<std::pair<std::int64_t, std::int64_t>> steps;
    ErzeugenEinstellungen e;
    e.prompt = "Ein ruhiger Raum";
    e.breite = 64;
    e.hoehe = 36;
    e.seed = 42;
    e.fortschritt = [&](std::int64_t s, std::int64_t t) { steps.emplace_back(s, t); };
    // Both calls report into the same list, which is why the steps 1 to 4 appear twice below.
    const auto a = paket.erzeuge(e), b = paket.erzeuge(e);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->rgb, b->rgb);
    EXPECT_EQ(a->rgb.size(), 64u * 36u * 3u);
    EXPECT_EQ(steps, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 4}, {2, 4}, {3, 4}, {4, 4},
                                                                          {1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    // Seed and prompt are changed one at a time, with the other put back, so each must alter the
    // picture by itself.
    e.seed = 43;
    EXPECT_NE(paket.erzeuge(e)->rgb, a->rgb);
    e.seed = 42;
    e.prompt = "Ein anderer Raum";
    EXPECT_NE(paket.erzeuge(e)->rgb, a->rgb);
    // A negative height, a zero width and a width that is too large: each is refused with the size
    // named in the message.
    for (const auto& [w, h] : std::vector<std::pair<std::int64_t, std::int64_t>>{{1280, -720}, {0, 5}, {8193, 10}}) {
        e.breite = w;
        e.hoehe = h;
        const auto refused = paket.erzeuge(e);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Bildgröße nicht möglich: " + std::to_string(w) + "x" + std::to_string(h));
    }
    EXPECT_EQ(paket.creatorTool(), "Tessora, Ersatzbild ohne KI-Modell");
}

TEST_F(TessoraKIFolder, APngReplacesTheOldPictureOnlyWhenWhole) {
    // 4 by 2 pixels of three bytes make the 24 bytes of the buffer.
    const RgbBild bild{4, 2, std::vector<std::uint8_t>(24, 200)};
    const fs::path out = m_root / "b.png";
    std::ofstream(out) << "altes Bild";
    ASSERT_TRUE(schreibePNG(bild, out, "quelle", "werkzeug <&>"));
    std::ifstream in(out, std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(png.substr(1, 3), "PNG");
    const auto itxt = png.find("iTXtXML:com.adobe.xmp");
    // The text chunk has to be found before its place is compared; it must come ahead of the image
    // data. The tool's name stands inside XML, so its special characters must be escaped.
    ASSERT_NE(itxt, std::string::npos);
    EXPECT_LT(itxt, png.find("IDAT"));
    EXPECT_NE(png.find("werkzeug &lt;&amp;&gt;"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_root / "b.png.teil"));

    // The folder does not exist and is not created for the caller; the write fails with an error.
    const auto missing = schreibePNG(bild, m_root / "fehlt" / "b.png", "q", "w");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().describe(), "Bild ließ sich nicht schreiben");
}

TEST(TessoraKIPromptTest, TrimsUnicodeWhiteSpaceAndMendsBytes) {
    // No-break space, em space and ideographic space are trimmed like ASCII blanks, while the
    // spaces between the words stay.
    EXPECT_EQ(promptAus(" \n\t\u00a0Raum mit Pflanzen\u2003\r\n"), "Raum mit Pflanzen");
    EXPECT_EQ(promptAus(" \n \u3000 "), "");
    // A byte that is not valid UTF-8 becomes U+FFFD, which is EF BF BD. The literals are split
    // because a hex escape would otherwise take the following "b" as another digit.
    EXPECT_EQ(promptAus("a\xff" "b"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace tessora::ki
