/*
 * Checks that one user has one running instance and that later launches hand their links to it. A
 * launch calls claim(), which makes it the first instance, passes its links over a Unix socket, or
 * reports why neither worked. Lock file and socket lie in a "tessora" folder below a fresh runtime
 * folder for each test. The first instance answers from the main loop of the test thread, so that
 * loop must be pumped while a client waits. The tests with another user need root and fork a child
 * that gives up its rights.
 */
#include "NorvKamera/core/SingleInstance.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "base/Log.h"
#include "base/QtTestApp.h"
#include "base/UniqueFd.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using Kind = SingleInstance::Result::Kind;
using Liste = std::vector<std::string>;

// Upper limit for every wait that pumps or polls. Waits end as soon as their condition holds, so a
// large value costs time only when a test fails.
constexpr auto frist = std::chrono::seconds(30);
// Also used as the group id in chown() and setgid() below.
constexpr uid_t nobody = 65534;
// Start of each message a failed hand-over returns. The tests append the reason they expect.
const std::string failed = "Tessora läuft schon, Übergabe gescheitert: ";

// The zeroed struct and the copy of at most size minus 1 bytes keep sun_path terminated. A longer
// path would be cut silently, which is why the fixture picks a short folder.
sockaddr_un adresseVon(const fs::path& pfad) {
    sockaddr_un adresse{};
    adresse.sun_family = AF_UNIX;
    std::strncpy(adresse.sun_path, pfad.c_str(), sizeof adresse.sun_path - 1);
    return adresse;
}

// Gives an empty descriptor when nobody accepts, so the same helper serves to prove that a socket
// is dead.
base::UniqueFd verbinde(const fs::path& pfad) {
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un adresse = adresseVon(pfad);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse) != 0)
        return {};
    return fd;
}

// Writes what it can: the server may close in the middle of an oversized line.
void schreibe(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return. Without it SIGPIPE would end the
        // test process. A send may take only part of the bytes, hence the loop.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// What the server answers before it closes, with the main loop running meanwhile.
std::string antwortBisEnde(int fd) {
    std::string antwort;
    bool zu = false;
    test::pumpUntil(
        [&] {
            char puffer[256];
            for (;;) {
                // MSG_DONTWAIT keeps the receive from blocking: the server lives on this thread's
                // main loop and could not answer if the loop stood still. The inner loop reads
                // until there is nothing left for now or the connection has ended.
                const ssize_t n = ::recv(fd, puffer, sizeof puffer, MSG_DONTWAIT);
                if (n > 0) {
                    antwort.append(puffer, static_cast<std::size_t>(n));
                    continue;
                }
                // ECONNRESET: closed with our bytes unread, as for an oversized line
                zu = n == 0 || errno != EAGAIN;
                return zu;
            }
        },
        frist);
    EXPECT_TRUE(zu) << "the connection stayed open";
    return antwort;
}

// The line feed ends the hand-off. dump() throws on invalid UTF-8, so malformed cases of that kind
// have to be written out by hand.
std::string linksZeile(const Liste& urls) { return nlohmann::json{{"urls", urls}}.dump() + "\n"; }

bool enthaelt(const base::LogCapture& capture, const std::string& teil) {
    for (const std::string& zeile : capture.lines())
        if (zeile.find(teil) != std::string::npos) return true;
    return false;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    SingleInstanceTest() {
        test::qtTestApp();
        // Short: a socket path has at most 107 bytes.
        std::string muster = "/tmp/tsi-XXXXXX";
        // mkdtemp() replaces the X characters in place and creates the folder with mode 0700.
        if (::mkdtemp(muster.data()) != nullptr) laufzeit = muster;
    }
    ~SingleInstanceTest() override {
        std::error_code fehler;
        fs::remove_all(laufzeit, fehler);
    }

    // The fixture only names this folder. It is created by claim(), or beforehand by a test that
    // needs it in a certain state.
    fs::path ordner() const { return laufzeit / "tessora"; }
    fs::path sockel() const { return ordner() / "app.sock"; }

    // The first instance, noting every hand-off it accepts.
    std::unique_ptr<SingleInstance> erste() {
        auto ergebnis = SingleInstance::claim(laufzeit, {});
        EXPECT_EQ(ergebnis.kind, Kind::first);
        // EXPECT_EQ does not stop the test, so a missing instance is possible here. The callback
        // captures the fixture, so the instance has to be gone before the fixture is; the tests
        // hold it in a local.
        if (ergebnis.instance)
            ergebnis.instance->onLinks = [this](Liste urls) { uebergeben.push_back(std::move(urls)); };
        // A member of a local is not moved on return by itself, and a unique_ptr cannot be copied,
        // so the move is spelled out.
        return std::move(ergebnis.instance);
    }

    // A second launch with `urls`, run beside the first instance's main loop.
    SingleInstance::Result zweite(const Liste& urls) {
        // claim() waits for the first instance's answer, and that comes from this thread's main
        // loop. Called directly, it would block the very loop it waits for, so it runs on a thread
        // of its own.
        auto zweiter = std::async(std::launch::async,
                                  [&] { return SingleInstance::claim(laufzeit, urls); });
        EXPECT_TRUE(test::pumpUntil(
            [&] { return zweiter.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            frist));
        return zweiter.get();
    }

    // Records the log from the fixture's construction on. Tests that compare the whole log clear
    // it before each case.
    base::LogCapture capture;
    fs::path laufzeit;
    // One entry for each accepted hand-off, in order of arrival. A hand-off without links adds an
    // empty list.
    std::vector<Liste> uebergeben;
};

TEST_F(SingleInstanceTest, TheFirstInstanceListensForItsUserOnly) {
    auto instanz = erste();
    ASSERT_NE(instanz, nullptr);
    EXPECT_EQ(instanz->socketPath(), sockel());
    struct stat info {};
    ASSERT_EQ(::stat(ordner().c_str(), &info), 0);
    // The mask 07777 also covers the setuid, setgid and sticky bits, so the mode has to be exactly
    // 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700U);
    ASSERT_EQ(::stat(sockel().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    ASSERT_EQ(::stat((ordner() / "app.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);
}

TEST_F(SingleInstanceTest, ASecondLaunchHandsItsLinksToTheFirst) {
    auto instanz = erste();
    ASSERT_NE(instanz, nullptr);
    const Liste grenzfall(16, "tessora://hoeren?code=" + std::string(2048 - 22, '7'));
    const Liste faelle[] = {
        {"tessora://hoeren?code=123456", "https://example.org/a b"},
        {},  // shows the panel
        grenzfall,
    };
    for (const Liste& urls : faelle) {
        SCOPED_TRACE(urls.size());
        uebergeben.clear();
        const auto ergebnis = zweite(urls);
        EXPECT_EQ(ergebnis.kind, Kind::handedOver) << ergebnis.message;
        EXPECT_EQ(ergebnis.instance, nullptr);
        // Exactly one hand-off with the same links in the same order. For the empty case that is
        // one empty list, not no hand-off at all.
        EXPECT_EQ(uebergeben, std::vector<Liste>{urls});
    }
    // Listen codes never reach the log.
    for (const std::string& zeile : capture.lines()) EXPECT_EQ(zeile.find("123456"), std::string::npos) << zeile;
    // The log gives the number of addresses instead of their text.
    EXPECT_TRUE(enthaelt(capture, "Übergabe aus zweitem Start: 2 Adressen"));
}

TEST_F(SingleInstanceTest, LinksAreTheArgumentsWithAScheme) {
    EXPECT_EQ(SingleInstance::linksIn({"--panel-window", "tessora://hoeren?code=1", "x", "a://"}),
              (Liste{"tessora://hoeren?code=1", "a://"}));
}

// Anything but one line of the agreed form is closed, logged and changes nothing.
TEST_F(SingleInstanceTest, MalformedHandOffsAreRefused) {
    auto instanz = erste();
    ASSERT_NE(instanz, nullptr);
    // One byte over the limit and no line feed: the server has to give up without waiting for the
    // end of the line.
    const std::string lang(65537, 'a');
    std::string vollZeile = "{\"urls\":[]}";
    // Fills the 11 bytes of {"urls":[]} with 65525 spaces up to exactly 65536, then adds the line
    // feed, which does not count towards the limit. JSON allows the spaces, so the line stays
    // valid.
    vollZeile += std::string(65536 - vollZeile.size(), ' ') + "\n";
    std::string zuLangeZeile = vollZeile;
    // One more space in front makes 65537 bytes. The JSON is still valid, so length alone is the
    // reason for the refusal.
    zuLangeZeile.insert(0, " ");
    struct Fall {
        const char* name;
        std::string bytes;
        std::string grund;
    };
    const Fall faelle[] = {
        {"oversized, no line feed", lang, "Zeile länger als 65536 Bytes"},
        {"oversized line", zuLangeZeile, "Zeile länger als 65536 Bytes"},
        {"17 addresses", linksZeile(Liste(17, "tessora://hoeren")), "17 Adressen, höchstens 16"},
        {"address of 2049 bytes", linksZeile({"https://" + std::string(2041, 'x')}),
         "eine Adresse ist länger als 2048 Bytes"},
        {"bad JSON", "{urls:[]}\n", "kein JSON"},
        {"trailing comma", "{\"urls\":[\"a://b\",]}\n", "kein JSON"},
        {"invalid UTF-8", "{\"urls\":[\"a://\xff\"]}\n", "kein JSON"},
        {"array", "[]\n", "kein Objekt"},
        {"another key", "{\"urls\":[],\"mehr\":1}\n", "kein Objekt"},
        {"urls not a list", "{\"urls\":\"a://b\"}\n", "kein Objekt"},
        {"a number", "{\"urls\":[7]}\n", "eine Adresse ist kein Text"},
        {"two lines", "{\"urls\":[]}\n{\"urls\":[]}\n", "mehr als eine Zeile"},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        // Without this a reason logged for an earlier case could satisfy the check for this one.
        capture.clear();
        base::UniqueFd client = verbinde(sockel());
        ASSERT_TRUE(client);
        schreibe(client.get(), fall.bytes);
        // A refused client gets no answer, only the end of the connection. The reason goes to the
        // log alone.
        EXPECT_EQ(antwortBisEnde(client.get()), "");
        EXPECT_TRUE(uebergeben.empty());
        EXPECT_TRUE(enthaelt(capture, "error app Übergabe abgelehnt: " + fall.grund))
            << ::testing::PrintToString(capture.lines());
    }
    // The largest line there may be is taken, and the server still works after all that.
    base::UniqueFd client = verbinde(sockel());
    ASSERT_TRUE(client);
    schreibe(client.get(), vollZeile);
    EXPECT_EQ(antwortBisEnde(client.get()), "{\"ok\":true}\n");
    EXPECT_EQ(uebergeben, std::vector<Liste>{Liste{}});
}

TEST_F(SingleInstanceTest, AStaleSocketIsReplacedUnderTheLock) {
    // A crashed instance leaves its socket behind, and nobody holds the lock.
    ASSERT_EQ(::mkdir(ordner().c_str(), 0700), 0);
    {
        // bind() creates the socket file, and closing the descriptor does not remove it. That
        // leaves what a crash would leave.
        base::UniqueFd alt(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_un adresse = adresseVon(sockel());
        ASSERT_EQ(::bind(alt.get(), reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse), 0);
    }
    // Proves the starting point: the file is there but nobody accepts connections.
    ASSERT_FALSE(verbinde(sockel()));
    {
        // The inner block ends this instance before the next claim. While it lives, the lock makes
        // every other launch a second one.
        auto instanz = erste();
        ASSERT_NE(instanz, nullptr);
        EXPECT_EQ(zweite({"a://1"}).kind, Kind::handedOver);
    }
    // Once it is gone, the next launch is the first again.
    auto instanz = erste();
    ASSERT_NE(instanz, nullptr);
    EXPECT_EQ(zweite({"a://2"}).kind, Kind::handedOver);
    // One hand-off went to each of the two first instances, and both note theirs in the same list.
    EXPECT_EQ(uebergeben, (std::vector<Liste>{{"a://1"}, {"a://2"}}));
}

// Each case puts something unsuitable where the folder belongs. claim() must refuse it, write one
// error and leave no lock file behind.
TEST_F(SingleInstanceTest, AFolderOthersCanReachIsRefused) {
    struct Fall {
        const char* name;
        std::function<void(const fs::path&)> mache;
        std::string grund;
    };
    // mkdir() is subject to the umask, so chmod() sets the exact mode afterwards. Mode 0710 gives
    // the group nothing but passage and is refused all the same.
    const Fall faelle[] = {
        {"0755", [](const fs::path& p) { ::mkdir(p.c_str(), 0700), ::chmod(p.c_str(), 0755); },
         "hat die Rechte 755, erlaubt ist nur 700"},
        {"0710", [](const fs::path& p) { ::mkdir(p.c_str(), 0700), ::chmod(p.c_str(), 0710); },
         "hat die Rechte 710, erlaubt ist nur 700"},
        {"a link to a folder",
         [this](const fs::path& p) {
             // The target is a proper folder with mode 0700, so only the link itself can be the
             // reason for the refusal.
             fs::create_directory(laufzeit / "woanders");
             ::chmod((laufzeit / "woanders").c_str(), 0700);
             fs::create_directory_symlink(laufzeit / "woanders", p);
         },
         "ist kein Ordner"},
        {"a file", [](const fs::path& p) { std::ofstream{p}; }, "ist kein Ordner"},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        std::error_code fehler;
        fs::remove_all(ordner(), fehler);
        // Removing the link above leaves its target in place, so the target needs a removal of its
        // own.
        fs::remove_all(laufzeit / "woanders", fehler);
        capture.clear();
        fall.mache(ordner());
        const auto ergebnis = SingleInstance::claim(laufzeit, {"a://b"});
        EXPECT_EQ(ergebnis.kind, Kind::unavailable);
        EXPECT_EQ(ergebnis.instance, nullptr);
        EXPECT_EQ(capture.lines(),
                  Liste{"error app Ohne Einzelinstanz: " + ordner().string() + " " + fall.grund});
        EXPECT_FALSE(fs::exists(ordner() / "app.lock"));
        // Had the link been followed, the lock file would have ended up here.
        EXPECT_FALSE(fs::exists(laufzeit / "woanders" / "app.lock"));
    }
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderThereIsNoSingleInstance) {
    // Missing, empty and relative paths are treated alike. The log calls it info and not an error.
    for (const std::optional<fs::path>& ordner :
         {std::optional<fs::path>(), std::optional<fs::path>(""), std::optional<fs::path>("tmp")}) {
        capture.clear();
        const auto ergebnis = SingleInstance::claim(ordner, {"a://b"});
        EXPECT_EQ(ergebnis.kind, Kind::unavailable);
        EXPECT_EQ(capture.lines(), Liste{"info app Ohne Einzelinstanz: XDG_RUNTIME_DIR nicht gesetzt"});
    }
}

// What a second launch reports when the holder of the lock does not take the links.
TEST_F(SingleInstanceTest, AFailedHandOverSaysWhy) {
    ASSERT_EQ(::mkdir(ordner().c_str(), 0700), 0);
    // An flock() belongs to the open file description, so claim() finds the file locked even
    // though the holder is in the same process.
    base::UniqueFd sperre(::open((ordner() / "app.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(sperre.get(), LOCK_EX | LOCK_NB), 0);

    // The lock is held but nobody listens (within the second).
    auto ergebnis = SingleInstance::claim(laufzeit, {"a://b"});
    EXPECT_EQ(ergebnis.kind, Kind::failed);
    // rfind() from position 0 tests for a prefix. What follows it is not compared.
    EXPECT_EQ(ergebnis.message.rfind(failed + "keine Verbindung: ", 0), 0U) << ergebnis.message;

    // Too much to hand over: nothing is sent.
    ergebnis = SingleInstance::claim(laufzeit, Liste(17, "a://b"));
    EXPECT_EQ(ergebnis.message, failed + "zu viele Adressen (17, höchstens 16)");
    ergebnis = SingleInstance::claim(laufzeit, {"a://" + std::string(2045, 'b')});
    EXPECT_EQ(ergebnis.message, failed + "Adresse länger als 2048 Bytes");

    // Someone listens and closes without an answer, or answers something else.
    base::UniqueFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un adresse = adresseVon(sockel());
    ASSERT_EQ(::bind(server.get(), reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse), 0);
    ASSERT_EQ(::listen(server.get(), 4), 0);
    for (const std::string antwort : {"", "{\"ok\":false}\n"}) {
        SCOPED_TRACE(antwort);
        // Plays the first instance on a thread, because claim() blocks this one. It reads up to
        // the line feed before it replies, so the launch has sent its whole line by then.
        std::thread gegenueber([&] {
            base::UniqueFd verbindung(::accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC));
            std::string zeile;
            char c;
            while (::read(verbindung.get(), &c, 1) == 1 && c != '\n') zeile += c;
            // An empty answer sends nothing, and the connection closes when the lambda ends. The
            // launch then sees the end of the stream instead of a reply.
            schreibe(verbindung.get(), antwort);
        });
        ergebnis = SingleInstance::claim(laufzeit, {"a://b"});
        gegenueber.join();
        EXPECT_EQ(ergebnis.kind, Kind::failed);
        EXPECT_EQ(ergebnis.message, failed + (antwort.empty() ? "keine Antwort, Verbindung geschlossen"
                                                             : "unverständliche Antwort"));
    }
}

class AlsRoot : public SingleInstanceTest {
protected:
    void SetUp() override {
        // A skip in SetUp() keeps the test body from running. Without root the chown() and
        // setuid() calls would fail.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
    }
};

TEST_F(AlsRoot, AFolderOfAnotherUserIsRefused) {
    ASSERT_EQ(::mkdir(ordner().c_str(), 0700), 0);
    // The mode stays 0700, so the owner is the only thing wrong with the folder.
    ASSERT_EQ(::chown(ordner().c_str(), nobody, nobody), 0);
    const auto ergebnis = SingleInstance::claim(laufzeit, {});
    EXPECT_EQ(ergebnis.kind, Kind::unavailable);
    EXPECT_EQ(capture.lines(), Liste{"error app Ohne Einzelinstanz: " + ordner().string() +
                                     " gehört uid 65534"});
}

// Even where another user could reach the socket, the first instance does not listen to him.
TEST_F(AlsRoot, AnotherUsersHandOffIsRefused) {
    auto instanz = erste();
    ASSERT_NE(instanz, nullptr);
    // Others need the search right on both folders, and write permission on the socket, to
    // connect. With these opened up, a refusal can only come from the server's check of who is
    // calling.
    for (const fs::path& p : {laufzeit, ordner()}) ASSERT_EQ(::chmod(p.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(sockel().c_str(), 0666), 0);

    const std::string zeile = linksZeile({"tessora://hoeren?code=123456"});
    const sockaddr_un adresse = adresseVon(sockel());
    // Empties the output buffers so that the child does not inherit text that is still to be
    // written.
    std::fflush(nullptr);
    const pid_t kind = ::fork();
    // The child gives up its group before its user, since it would no longer have the right
    // afterwards. It leaves through _exit(), so it neither runs further tests nor the fixture's
    // destructor, which would delete the folder.
    if (kind == 0) {
        // 0: closed without an answer, 1: answered, 2: never connected
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse) != 0) ::_exit(2);
        [[maybe_unused]] const ssize_t n = ::send(fd, zeile.data(), zeile.size(), MSG_NOSIGNAL);
        char c;
        ::_exit(::read(fd, &c, 1) > 0 ? 1 : 0);
    }
    ASSERT_GT(kind, 0);
    int status = -1;
    // WNOHANG polls instead of blocking, because the server that has to close the child's
    // connection runs on this thread's main loop.
    EXPECT_TRUE(test::pumpUntil([&] { return ::waitpid(kind, &status, WNOHANG) == kind; }, frist));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(uebergeben.empty());
    EXPECT_TRUE(enthaelt(capture, "error app Übergabe abgelehnt: fremder Benutzer (uid 65534)"));
}

// A second launch does not hand its links to a socket another user serves.
TEST_F(AlsRoot, AServerOfAnotherUserGetsNoLinks) {
    ASSERT_EQ(::mkdir(ordner().c_str(), 0700), 0);
    // The test holds the lock, so claim() takes the path of a second launch and turns to the
    // socket.
    base::UniqueFd sperre(::open((ordner() / "app.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(sperre.get(), LOCK_EX | LOCK_NB), 0);
    // Carries no data. It keeps the child alive until the test closes the writing end.
    int rohr[2];
    ASSERT_EQ(::pipe2(rohr, O_CLOEXEC), 0);
    base::UniqueFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un adresse = adresseVon(sockel());
    // Bound before the fork, while still root: after giving up its rights the child could not
    // create a file in this folder.
    ASSERT_EQ(::bind(server.get(), reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse), 0);
    std::fflush(nullptr);
    const pid_t kind = ::fork();
    if (kind == 0) {
        // The listener's credentials are those of whoever called listen().
        ::close(rohr[1]);
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0 || ::listen(server.get(), 4) != 0)
            ::_exit(2);
        // read() returns 0 once no writing end is open any more. That is why the child closed its
        // own copy first; otherwise it would wait for itself.
        char c = 'x';
        [[maybe_unused]] const ssize_t n = ::read(rohr[0], &c, 1);  // until the test is done
        ::_exit(0);
    }
    ASSERT_GT(kind, 0);
    ::close(rohr[0]);
    // Tries until the child listens (it gets the second a launch waits).
    SingleInstance::Result ergebnis;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            ergebnis = SingleInstance::claim(laufzeit, {"tessora://hoeren?code=123456"});
            // "keine Verbindung" means that the child is not listening yet, so the launch is
            // repeated. Any other outcome ends the wait and is judged below.
            return ergebnis.message.find("keine Verbindung") == std::string::npos;
        },
        frist));
    ::close(rohr[1]);
    // The writing end is closed by now, so the child comes to its end and a blocking wait is
    // enough to collect it.
    int status = -1;
    ::waitpid(kind, &status, 0);
    EXPECT_EQ(ergebnis.kind, Kind::failed);
    EXPECT_EQ(ergebnis.message, failed + "die Gegenstelle gehört uid 65534");
}

}  // namespace
}  // namespace tessora
