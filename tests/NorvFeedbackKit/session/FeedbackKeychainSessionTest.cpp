#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include "NorvFeedbackKit/FeedbackKeychain.h"
#include "NorvKamera/PrivateBusDaemon.h"
#include "WaitUntil.h"
#include "base/Process.h"

namespace tessora::feedback {
namespace {

using namespace std::chrono_literals;

// A gnome-keyring of the test's own, on a private bus, with its login keyring (an empty
// password) unlocked and its files in a scratch folder, so the user's keyring is never touched.
class PrivateKeyring {
public:
    PrivateKeyring() {
        if (!m_bus.running()) {
            m_problem = "dbus-daemon did not start";
            return;
        }
        for (const char* folder : {"home", "data", "run"}) {
            ::mkdir((m_folder.path() / folder).c_str(), 0700);
        }
        m_environment = {
            "PATH=/usr/bin:/bin",
            "HOME=" + (m_folder.path() / "home").string(),
            "XDG_DATA_HOME=" + (m_folder.path() / "data").string(),
            "XDG_RUNTIME_DIR=" + (m_folder.path() / "run").string(),
            "DBUS_SESSION_BUS_ADDRESS=" + m_bus.address().toStdString(),
        };
        base::SpawnOptions options;
        options.executable = "/usr/bin/gnome-keyring-daemon";
        options.arguments = {"--foreground", "--unlock", "--components=secrets"};
        options.environment = m_environment;
        options.stdinMode = base::StreamMode::pipe;
        options.stdoutMode = base::StreamMode::null;
        options.stderrMode = base::StreamMode::null;
        auto daemon = base::ChildProcess::spawn(options);
        if (!daemon) {
            m_problem = "gnome-keyring-daemon did not start: " + base::describe(daemon.error());
            return;
        }
        m_daemon = std::move(*daemon);
        (void)m_daemon.writeStdin(base::asBytes("\n"));
        m_daemon.closeStdin();
        QDBusConnection connection = m_bus.connect();
        if (!test::waitUntil(
                [&] {
                    return connection.interface()
                        ->isServiceRegistered("org.freedesktop.secrets")
                        .value();
                },
                30s, test::Sleep{50ms})) {
            m_problem = "gnome-keyring-daemon did not take org.freedesktop.secrets";
        }
    }

    const std::string& problem() const { return m_problem; }
    std::string address() const { return m_bus.address().toStdString(); }

    // secret-tool with the keyring's environment; its standard output.
    std::string secretTool(std::vector<std::string> arguments, const std::string& input = {}) {
        base::SpawnOptions options;
        options.executable = "/usr/bin/secret-tool";
        options.arguments = std::move(arguments);
        options.environment = m_environment;
        options.stdinMode = base::StreamMode::pipe;
        options.stderrMode = base::StreamMode::null;
        auto tool = base::ChildProcess::spawn(options);
        if (!tool) return "<secret-tool did not start>";
        (void)tool->writeStdin(base::asBytes(input));
        tool->closeStdin();
        std::string output;
        char chunk[512];
        for (ssize_t n; (n = ::read(tool->stdoutFd(), chunk, sizeof chunk)) > 0;) {
            output.append(chunk, std::size_t(n));
        }
        (void)tool->wait();
        return output;
    }

private:
    test::PrivateBusDaemon m_bus;
    test::ScratchFolder m_folder;
    std::vector<std::string> m_environment;
    base::ChildProcess m_daemon;
    std::string m_problem;
};

class FeedbackKeychainSessionTest : public testing::Test {
protected:
    // One keyring for the whole program: libsecret keeps its first session bus.
    static void SetUpTestSuite() {
        s_keyring = new PrivateKeyring;
        if (s_keyring->problem().empty()) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", s_keyring->address().c_str(), 1);
        }
    }
    static void TearDownTestSuite() {
        delete s_keyring;
        s_keyring = nullptr;
    }
    void SetUp() override {
        if (!s_keyring->problem().empty())
            GTEST_SKIP() << "no private keyring: " << s_keyring->problem();
        ASSERT_TRUE(m_keychain.deleteAll());
    }

    static inline PrivateKeyring* s_keyring = nullptr;
    FeedbackKeychain m_keychain{"tessora"};
};

TEST_F(FeedbackKeychainSessionTest, SavesReplacesAndDeletesOneItemPerTicket) {
    EXPECT_EQ(m_keychain.token(1), std::nullopt);
    ASSERT_TRUE(m_keychain.saveToken("tok_first", 1));
    ASSERT_TRUE(m_keychain.saveToken("tok_second", 1));
    EXPECT_EQ(m_keychain.token(1), "tok_second");
    // What the user finds with the standard tool, one item only.
    EXPECT_EQ(s_keyring->secretTool({"lookup", "service", "software.ombrelon.tessora.feedback",
                                     "account", "ticket-1"}),
              "tok_second");
    const std::string items =
        s_keyring->secretTool({"search", "--all", "service", "software.ombrelon.tessora.feedback"});
    EXPECT_EQ(items.find("tok_first"), std::string::npos);
    EXPECT_EQ(items.find("label = "), items.rfind("label = ")) << items;

    EXPECT_TRUE(m_keychain.deleteToken(1));
    EXPECT_EQ(m_keychain.token(1), std::nullopt);
    EXPECT_TRUE(m_keychain.deleteToken(1)) << "a missing item is no failure";
    EXPECT_TRUE(m_keychain.deleteAll());
}

TEST_F(FeedbackKeychainSessionTest, AnEmptyTokenReadsBackEmptyAndForeignBytesReadAsNone) {
    ASSERT_TRUE(m_keychain.saveToken("", 2));
    EXPECT_EQ(m_keychain.token(2), "");
    const std::string foreign("\xff\xfe\x01", 3);
    s_keyring->secretTool({"store", "--label=x", "service", "software.ombrelon.tessora.feedback",
                           "account", "ticket-3"},
                          foreign);
    ASSERT_EQ(s_keyring->secretTool({"lookup", "service", "software.ombrelon.tessora.feedback",
                                     "account", "ticket-3"}),
              foreign)
        << "the item is there";
    EXPECT_EQ(m_keychain.token(3), std::nullopt);
}

TEST_F(FeedbackKeychainSessionTest, DeleteAllKeepsOtherProductsTokens) {
    FeedbackKeychain other("andere");
    ASSERT_TRUE(other.saveToken("tok_other", 1));
    ASSERT_TRUE(m_keychain.saveToken("tok_a", 1));
    ASSERT_TRUE(m_keychain.saveToken("tok_b", 2));
    ASSERT_TRUE(m_keychain.deleteAll());
    EXPECT_EQ(m_keychain.token(1), std::nullopt);
    EXPECT_EQ(m_keychain.token(2), std::nullopt);
    EXPECT_EQ(other.token(1), "tok_other");
    EXPECT_TRUE(other.deleteAll());
}

}  // namespace
}  // namespace tessora::feedback
