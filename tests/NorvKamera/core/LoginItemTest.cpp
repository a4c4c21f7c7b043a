/*
 * Checks how LoginItem registers a program to start at login by means of a desktop entry in the
 * autostart folder. The tests cover quoting the path for Exec, writing and removing the file,
 * deriving the status from its text, logging, and clearing an old stored offer. The fixture points
 * XDG_CONFIG_HOME at a temporary folder, and LoginItem has to pick that up from the environment,
 * so the variable must be set before any call. unquoteExec undoes the quoting independently, so
 * the expected strings are not the only evidence.
 */
#include "NorvKamera/core/LoginItem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/Log.h"
#include "base/Process.h"
#include "base/UserDefaults.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;

// Reads an Exec value back as the Desktop Entry rules say: first the string escapes, then one
// double-quoted argument with its backslash escapes and "%%". Nothing for anything else.
std::optional<std::string> unquoteExec(const std::string& value) {
    // The two passes must run in this order, the reverse of writing. In "/tmp/a b\\$c%%d/Tessora"
    // the first pass turns \\$ into \$, and the second turns that into $ and %% into %, which
    // leaves /tmp/a b$c%d/Tessora.
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            unescaped += value[i];
            continue;
        }
        // A backslash at the very end has nothing to escape.
        if (++i == value.size()) return std::nullopt;
        switch (value[i]) {
            case 's': unescaped += ' '; break;
            case 'n': unescaped += '\n'; break;
            case 't': unescaped += '\t'; break;
            case 'r': unescaped += '\r'; break;
            case '\\': unescaped += '\\'; break;
            default: return std::nullopt;
        }
    }
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    if (unescaped.size() < 2 || unescaped.front() != '"' || unescaped.back() != '"') {
        return std::nullopt;
    }
    std::string argument;
    // Runs between the outer quotes; next may be the closing quote, but c never is.
    for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
        const char c = unescaped[i];
        const char next = unescaped[i + 1];
        // The last condition keeps a backslash from escaping the closing quote. For the four
        // characters "a\" the backslash is at i = 2, and 2 + 2 < 4 is false, so the value is
        // refused below.
        if (c == '\\' && std::strchr("\"`$\\", next) != nullptr && i + 2 < unescaped.size()) {
            argument += next;
            ++i;
        } else if (c == '%' && next == '%') {
            argument += '%';
            ++i;
        } else if (c == '\\' || c == '"' || c == '%' || c == '`' || c == '$') {
            return std::nullopt;  // unescaped inside the quotes
        } else {
            argument += c;
        }
    }
    return argument;
}

// Every test has its own XDG_CONFIG_HOME, so the entry lands in a temporary folder.
class LoginItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string, because a later setenv may invalidate what getenv returned.
        if (const char* value = std::getenv("XDG_CONFIG_HOME")) m_savedConfig = value;
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // literal.
        char folder[] = "/tmp/tessora-login-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_root = folder;
        ::setenv("XDG_CONFIG_HOME", (m_root / "c").c_str(), 1);
        // Neither "c" nor "autostart" exists yet; enable() has to create both.
        m_entry = m_root / "c" / "autostart" / "software.ombrelon.tessora.desktop";
    }

    void TearDown() override {
        // A variable that was unset before is unset again, since an empty value is a different
        // state.
        if (m_savedConfig) {
            ::setenv("XDG_CONFIG_HOME", m_savedConfig->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        fs::remove_all(m_root);
    }

    // Gives an empty string if the entry does not exist.
    std::string entryText() const {
        std::ifstream file(m_entry);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // Returns the first Exec value still escaped, as unquoteExec expects it; "Exec=" is five
    // characters long.
    std::optional<std::string> execLine() const {
        std::ifstream file(m_entry);
        std::string line;
        while (std::getline(file, line)) {
            if (line.starts_with("Exec=")) return line.substr(5);
        }
        return std::nullopt;
    }

    void writeEntry(const std::string& text) {
        fs::create_directories(m_entry.parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the caller asks for the status.
        std::ofstream(m_entry) << text;
    }

    fs::path m_root;
    fs::path m_entry;
    std::optional<std::string> m_savedConfig;
};

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type bits and keeps the permissions, including setuid, setgid and
    // sticky.
    return info.st_mode & 07777;
}

// A path with a blank, quote, "$" or "%" must start exactly that program, nothing else.
TEST(LoginItemExecTest, PathIsQuotedThenEscapedAsAStringValue) {
    struct Case {
        const char* path;
        std::optional<std::string> expected;
    };
    // Quoting puts a backslash before $, and the string escape then doubles that backslash, giving
    // \\$. A backslash in the path ends up as four for the same reason. Newline and tab have
    // string escapes and are accepted, but other control characters, bytes that are not UTF-8 and
    // relative paths yield no value.
    const Case cases[] = {
        {"/usr/bin/Tessora", R"("/usr/bin/Tessora")"},
        {"/tmp/a b$c%d/Tessora", R"("/tmp/a b\\$c%%d/Tessora")"},
        {"/opt/\"q\"/Tessora", R"("/opt/\\"q\\"/Tessora")"},
        {"/opt/`x`/Tessora", R"("/opt/\\`x\\`/Tessora")"},
        {"/opt/back\\slash/Tessora", R"("/opt/back\\\\slash/Tessora")"},
        {"/opt/zeile\nzwei\t/Tessora", R"("/opt/zeile\nzwei\t/Tessora")"},
        {"/opt/Grüße & ;|<>*?#()~'/Tessora", "\"/opt/Grüße & ;|<>*?#()~'/Tessora\""},
        {"/opt/%%f/Tessora", R"("/opt/%%%%f/Tessora")"},
        {"Tessora", std::nullopt},
        {"bin/Tessora", std::nullopt},
        {"/opt/\xFF/Tessora", std::nullopt},
        {"/opt/\x01/Tessora", std::nullopt},
        {"/opt/\x7F/Tessora", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto value = LoginItem::execValue(c.path);
        EXPECT_EQ(value, c.expected);
        if (value) {
            // Holds for each accepted path: decoding the value must give back exactly the bytes
            // that went in.
            EXPECT_EQ(unquoteExec(*value), std::string(c.path));
        }
    }
}

TEST_F(LoginItemTest, EnableWritesTheEntryAndDisableRemovesIt) {
    // The program is never created, so enable() must not depend on it being there. Its name needs
    // quoting, which takes the awkward characters through the real file as well.
    const fs::path program = m_root / "a b$c%d" / "Tessora";
    EXPECT_EQ(LoginItem::file(), m_entry);
    EXPECT_EQ(LoginItem::status(), LoginItemStatus::notRegistered);

    const LoginItem item(program);
    ASSERT_TRUE(item.enable().hasValue());
    EXPECT_EQ(entryText(), "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Tessora\n"
                           "Exec=" + *LoginItem::execValue(program) + "\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(unquoteExec(execLine().value_or("")), program.string());
    EXPECT_EQ(modeOf(m_entry), 0644u);
    EXPECT_EQ(modeOf(m_entry.parent_path()), 0700u) << "made for us, so private";
    EXPECT_EQ(LoginItem::status(), LoginItemStatus::enabled);

    ASSERT_TRUE(item.enable().hasValue()) << "enabling twice replaces the entry";
    ASSERT_TRUE(item.disable().hasValue());
    EXPECT_FALSE(fs::exists(m_entry));
    EXPECT_TRUE(fs::is_directory(m_entry.parent_path())) << "only the entry goes";
    EXPECT_EQ(LoginItem::status(), LoginItemStatus::notRegistered);
    EXPECT_TRUE(item.disable().hasValue()) << "an absent entry is success";
}

TEST_F(LoginItemTest, RunningProgramIsRegisteredByDefault) {
    ASSERT_TRUE(LoginItem().enable().hasValue());
    // On Linux this link names the running executable, here the test binary itself.
    EXPECT_EQ(unquoteExec(execLine().value_or("")), fs::read_symlink("/proc/self/exe").string());
}

TEST_F(LoginItemTest, EntryPassesTheDesktopFileValidator) {
    // Puts blank, dollar, percent, double quote, backtick and backslash into one path, to have an
    // outside tool judge the hardest case.
    ASSERT_TRUE(LoginItem(m_root / "a b$c%d \"`\\" / "Tessora").enable().hasValue());
    auto child = base::ChildProcess::spawn({.executable = "desktop-file-validate",
                                            .arguments = {m_entry.string()},
                                            .environment = base::copyEnvironment(),
                                            .stdoutMode = base::StreamMode::inherit});
    // Only a missing tool skips the test; any other failure to start it is caught by the assertion
    // that follows.
    if (!child && child.error() == base::ProcessError::notFound) {
        GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
    }
    ASSERT_TRUE(child.hasValue()) << base::describe(child.error());
    const auto exit = child->wait();
    ASSERT_TRUE(exit.hasValue());
    EXPECT_TRUE(exit->succeeded()) << entryText();
}

TEST_F(LoginItemTest, StatusFollowsTheSwitchesOfTheDesktopEntryGroup) {
    struct Case {
        const char* text;
        LoginItemStatus expected;
    };
    // An entry counts as enabled unless a switch in its own group turns it off, so even an empty
    // file is enabled. Hidden=true has no effect in another group, in a comment line or inside the
    // value of another key. Blanks around the equals sign are allowed.
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=x\n", LoginItemStatus::enabled},
        {"[Desktop Entry]\nHidden=true\n", LoginItemStatus::notRegistered},
        {"[Desktop Entry]\nHidden = true\n", LoginItemStatus::notRegistered},
        {"[Desktop Entry]\nHidden=false\n", LoginItemStatus::enabled},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", LoginItemStatus::notRegistered},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", LoginItemStatus::enabled},
        {"[Desktop Entry]\nExec=x\n[Desktop Action neu]\nHidden=true\n", LoginItemStatus::enabled},
        {"# Hidden=true\n[Desktop Entry]\nName=Hidden=true\n", LoginItemStatus::enabled},
        {"", LoginItemStatus::enabled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeEntry(c.text);
        EXPECT_EQ(LoginItem::status(), c.expected);
    }
    // The file has to go first, because a folder cannot be created under a name that is taken.
    fs::remove(m_entry);
    fs::create_directory(m_entry);
    EXPECT_EQ(LoginItem::status(), LoginItemStatus::notRegistered) << "a folder is no entry";
}

// The blocks build on each other and must keep their order: the first leaves the entry that the
// second still finds, and the third removes it. In the messages, Status 1 means enabled and Status
// 0 not registered.
TEST_F(LoginItemTest, SetLogsAFailureFirstAndTheStatusAlways) {
    const fs::path program = m_root / "Tessora";
    // Flattens each log entry to "category level message", so that one comparison covers the
    // content, the number and the order of the lines.
    const auto lines = [](const base::LogCapture& capture) {
        std::vector<std::string> found;
        for (const auto& entry : capture.entries()) {
            EXPECT_EQ(entry.subsystem, "software.ombrelon.tessora");
            found.push_back(entry.category + " " + std::string(base::levelName(entry.level)) +
                            " " + entry.message);
        }
        return found;
    };
    // Built from errno values and strerror, so the expectation follows the platform's own numbers
    // and wording.
    const std::string notDirectory = "POSIX " + std::to_string(ENOTDIR) + ": " +
                                     std::strerror(ENOTDIR);
    const std::string invalid = "POSIX " + std::to_string(EINVAL) + ": " + std::strerror(EINVAL);
    {
        // Each block has a capture of its own, so lines from an earlier call do not mix into the
        // comparison.
        base::LogCapture capture;
        LoginItem(program).set(true);
        EXPECT_EQ(lines(capture),
                  std::vector<std::string>{"login notice Anmeldeobjekt an: Status 1"});
    }
    {
        base::LogCapture capture;
        // A relative path has no Exec value and is reported as EINVAL.
        LoginItem("relativ/Tessora").set(true);
        EXPECT_EQ(lines(capture), (std::vector<std::string>{
                                      "login error Anmeldeobjekt an: " + invalid,
                                      "login notice Anmeldeobjekt an: Status 1",
                                  }))
            << "a refused registration leaves the earlier entry in place";
    }
    {
        base::LogCapture capture;
        LoginItem(program).set(false);
        EXPECT_EQ(lines(capture),
                  std::vector<std::string>{"login notice Anmeldeobjekt aus: Status 0"});
    }
    {
        // A plain file where the autostart folder belongs (refused for root as well).
        fs::remove_all(m_entry.parent_path());
        std::ofstream(m_entry.parent_path()) << "kein Ordner";
        base::LogCapture capture;
        // The error comes first and the status line still follows. The status is 0 because nothing
        // can exist below a plain file.
        LoginItem(program).set(true);
        EXPECT_EQ(lines(capture), (std::vector<std::string>{
                                      "login error Anmeldeobjekt an: " + notDirectory,
                                      "login notice Anmeldeobjekt an: Status 0",
                                  }));
    }
}

TEST(LoginItemOfferTest, OldOfferIsRemovedOnceAndAsksForUnregisterOnlyWhenUnanswered) {
    struct Case {
        std::optional<base::DefaultsValue> stored;
        bool answered;
        bool expected;
    };
    // The result is true only for a stored offer without an answer. An answered offer gives false,
    // but its key is removed all the same.
    const Case cases[] = {
        {std::nullopt, false, false},
        {std::nullopt, true, false},
        {base::DefaultsValue(true), false, true},
        {base::DefaultsValue(true), true, false},
        {base::DefaultsValue(false), false, true},  // the key's presence counts, not its value
        {base::DefaultsValue("ja"), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored ? "stored" : "absent") + (c.answered ? " answered" : ""));
        auto defaults = base::UserDefaults::inMemory();
        // An unrelated key that must survive the migration.
        ASSERT_TRUE(defaults.setText("andere", "bleibt").hasValue());
        if (c.stored) {
            ASSERT_TRUE(defaults.set(LoginItem::offeredKey, *c.stored).hasValue());
        }

        EXPECT_EQ(LoginItem::migrateLoginItemOffer(defaults, c.answered), c.expected);
        EXPECT_EQ(defaults.keys(), std::vector<std::string>{"andere"});
        // The first call removed the key, so a second one finds nothing and returns false even
        // where the first returned true.
        EXPECT_FALSE(LoginItem::migrateLoginItemOffer(defaults, c.answered))
            << "the next start does nothing";
    }
}

}  // namespace
}  // namespace tessora
