/*
 * Checks how Paths derives folders from environment variables, the password database and
 * user-dirs.dirs. The fixture tests change the environment of the whole process and depend on
 * SetUp and TearDown to point HOME at a fresh temporary folder and to put the saved values back.
 * Several tests call the same function again after changing a variable, so Paths has to read the
 * environment anew and not keep an earlier answer. The last test needs no fixture and looks for
 * the resources folder in the build tree.
 */
#include "base/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace tessora::base {
namespace {

namespace fs = std::filesystem;

// Every test starts from HOME=<temp>, no XDG variables, and leaves the environment as it was.
class PathsTest : public ::testing::Test {
protected:
    static constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                                 "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};

    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            // getenv returns a pointer into the environment, so the value is copied before
            // unsetenv. nullopt marks a variable that was not set, which TearDown must unset again
            // and not set to an empty string.
            m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
        // mkdtemp overwrites the X characters in place, so the name has to be a writable array and
        // not a string literal.
        char folder[] = "/tmp/tessora-paths-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_home = folder;
        ::setenv("HOME", folder, 1);
    }

    void TearDown() override {
        // SetUp stored an entry for each name in kVariables, set or not. A test that changes a
        // variable outside that list would leak it into later tests, so add the name to the list
        // first.
        for (const auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        fs::remove_all(m_home);
    }

    void writeUserDirs(const std::string& text) {
        fs::create_directories(m_home / ".config");
        // ofstream truncates by default, so each call replaces the text of the one before. The
        // stream is a temporary and closes at the end of the statement, so the file is complete
        // when Paths reads it.
        std::ofstream(m_home / ".config" / "user-dirs.dirs") << text;
    }

    fs::path m_home;
    std::map<std::string, std::optional<std::string>> m_saved;
};

TEST_F(PathsTest, BaseFoldersTakeOnlyAbsoluteVariables) {
    struct Case {
        const char* variable;
        // The functions of Paths are static, so a plain function pointer lets one loop check three
        // folders.
        fs::path (*read)();
        const char* fallback;
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME", &Paths::config, ".config"},
        {"XDG_DATA_HOME", &Paths::data, ".local/share"},
        {"XDG_CACHE_HOME", &Paths::cache, ".cache"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        EXPECT_EQ(c.read(), m_home / c.fallback);
        ::setenv(c.variable, "/srv/xdg", 1);
        EXPECT_EQ(c.read(), fs::path("/srv/xdg"));
        ::setenv(c.variable, "relativ/xdg", 1);
        // A relative value counts as unset, and so does the empty one below; neither may be
        // resolved against the working folder.
        EXPECT_EQ(c.read(), m_home / c.fallback);
        ::setenv(c.variable, "", 1);
        EXPECT_EQ(c.read(), m_home / c.fallback);
        ::unsetenv(c.variable);
    }
}

// Unlike the folders above, this one has no fallback below HOME: an unset or relative variable
// gives nullopt, and callers must be ready for that.
TEST_F(PathsTest, RuntimeFolderMayBeAbsent) {
    EXPECT_EQ(Paths::runtime(), std::nullopt);
    ::setenv("XDG_RUNTIME_DIR", "run/user/1000", 1);
    EXPECT_EQ(Paths::runtime(), std::nullopt);
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(Paths::runtime(), fs::path("/run/user/1000"));
}

TEST_F(PathsTest, ApplicationFoldersAreNamedButNotCreated) {
    ::setenv("XDG_DATA_HOME", (m_home / "daten").c_str(), 1);
    EXPECT_EQ(Paths::applicationSupport(), m_home / "daten" / "software.ombrelon.tessora");
    EXPECT_EQ(Paths::applicationCache(), m_home / ".cache" / "software.ombrelon.tessora");
    EXPECT_EQ(Paths::applicationConfig(), m_home / ".config" / "software.ombrelon.tessora");
    // Asking for a path leaves the disk alone, so code that writes there has to create the folder
    // first.
    EXPECT_FALSE(fs::exists(m_home / "daten"));
    EXPECT_FALSE(fs::exists(m_home / ".cache"));
}

TEST_F(PathsTest, HomeFallsBackToThePasswordDatabase) {
    EXPECT_EQ(Paths::home(), m_home);
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // The null pointer stands for an unset variable, and the cast gives the list a single element
    // type. Unset, empty and relative values must all lead to the password entry.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relativ"}) {
        if (value) {
            ::setenv("HOME", value, 1);
        } else {
            ::unsetenv("HOME");
        }
        EXPECT_EQ(Paths::home(), fs::path(entry->pw_dir)) << (value ? value : "(unset)");
    }
}

// Imports write and clean-ups delete there, so a guessed base ("/", the working folder) is worse
// than none.
TEST_F(PathsTest, SupportFolderNeedsAnAbsoluteBase) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // Copied into a path at once, because getpwuid returns static storage that a later call may
    // overwrite.
    const fs::path passwordHome(entry->pw_dir);
    ASSERT_TRUE(passwordHome.is_absolute());

    struct Case {
        const char* dataHome;  // null: unset
        const char* home;      // null: unset; "<temp>": the fixture's folder
        fs::path expected;
    };
    // An absolute dataHome wins whatever HOME holds. Otherwise HOME is tried, then the password
    // entry: with "relativ/daten" and an empty HOME both values are dropped, which leaves
    // passwordHome / ".local/share".
    const Case cases[] = {
        {"/srv/daten", "<temp>", "/srv/daten"},
        {"/srv/daten", "relativ", "/srv/daten"},
        {nullptr, "<temp>", m_home / ".local/share"},
        {"", "<temp>", m_home / ".local/share"},
        {"relativ/daten", "<temp>", m_home / ".local/share"},
        {"relativ/daten", "", passwordHome / ".local/share"},
        {nullptr, "relativ", passwordHome / ".local/share"},
        {nullptr, nullptr, passwordHome / ".local/share"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dataHome ? c.dataHome : "(unset)") + " / " +
                     (c.home ? c.home : "(unset)"));
        // setenv needs a real string, so a null value is turned into unsetenv here.
        auto set = [](const char* name, const char* value) {
            if (value) {
                ::setenv(name, value, 1);
            } else {
                ::unsetenv(name);
            }
        };
        set("XDG_DATA_HOME", c.dataHome);
        set("XDG_CONFIG_HOME", c.dataHome);
        set("HOME", c.home && std::string(c.home) == "<temp>" ? m_home.c_str() : c.home);
        EXPECT_EQ(Paths::dataLocation(), c.expected);
        EXPECT_EQ(Paths::applicationSupport(), c.expected / "software.ombrelon.tessora");
        // The config home follows the same rule, with ~/.config in place of ~/.local/share.
        const fs::path configExpected = c.expected.filename() == "share"
                                            ? c.expected.parent_path().parent_path() / ".config"
                                            : c.expected;
        // Both XDG variables got the same value. Where the fallback applied, two parent steps take
        // off ".local/share", so <home>/.local/share turns into <home>/.config; "/srv/daten" does
        // not end in "share" and is expected unchanged.
        EXPECT_EQ(Paths::configLocation(), configExpected);
    }
}

// Without an absolute HOME and XDG_DATA_HOME, only a user without a password entry has no base;
// a child process takes such a user id (which needs root).
TEST_F(PathsTest, NoBaseGivesNoSupportFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take a user id without a password entry";
    // The block runs in a child process, so the new user id and the changed environment do not
    // reach the other tests. Exit code 2 means the user id could not be taken, 1 that some base
    // was still found, and 0 that there was none and home() gave "/".
    EXPECT_EXIT(
        {
            ::unsetenv("HOME");
            ::setenv("XDG_DATA_HOME", "relativ", 1);
            constexpr uid_t stranger = 3999999;
            if (::getpwuid(stranger) != nullptr || ::setuid(stranger) != 0) std::_Exit(2);
            const bool none = !Paths::absoluteHome() && !Paths::dataLocation() &&
                              !Paths::applicationSupport() && Paths::home() == fs::path("/");
            std::_Exit(none ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PathsTest, DocumentsComeFromUserDirs) {
    struct Case {
        const char* file;
        const char* expected;  // below HOME when relative
    };
    // The last matching line wins, so "Alt" followed by "Neu" gives "Neu". A closing slash is
    // dropped, "$HOME" alone gives the home folder itself, and "$HOMEX" must not be read as $HOME
    // with an X after it.
    const Case cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "Dokumente"},
        {"# xdg-user-dirs\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
         "XDG_DOCUMENTS_DIR=\"/daten/Akten\"\n",
         "/daten/Akten"},
        {"  XDG_DOCUMENTS_DIR = \"$HOME/Dokumente/\"\n", "Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Meine \\\"Akten\\\" \\$1\"\n", "Meine \"Akten\" $1"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Alt\"\nXDG_DOCUMENTS_DIR=\"$HOME/Neu\"\n", "Neu"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", ""},
        // not the form the file allows: fall back
        {"XDG_DOCUMENTS_DIR=\"Dokumente\"\n", "Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOMEX/Dokumente\"\n", "Documents"},
        {"XDG_DOCUMENTS_DIR=$HOME/Dokumente\n", "Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/offen\n", "Documents"},
        {"XDG_DOCUMENTS_DIRS=\"$HOME/falsch\"\n", "Documents"},
        {"", "Documents"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        writeUserDirs(c.file);
        // The empty case is handled apart because m_home / "" would end in a separator, and
        // fs::path compares that as a different path.
        const fs::path expected = fs::path(c.expected).is_absolute() ? fs::path(c.expected)
                                  : std::string(c.expected).empty() ? m_home
                                                                    : m_home / c.expected;
        EXPECT_EQ(Paths::documents(), expected);
    }
}

TEST_F(PathsTest, VideosComeFromUserDirsInTheConfigFolder) {
    EXPECT_EQ(Paths::videos(), m_home / "Videos") << "no user-dirs.dirs at all";

    const fs::path config = m_home / "anderswo";
    fs::create_directories(config);
    std::ofstream(config / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n";
    EXPECT_EQ(Paths::videos(), m_home / "Videos") << "file not in the config folder yet";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_EQ(Paths::videos(), m_home / "Filme");
    // The file was found but has no documents line, so this folder falls back by itself while
    // videos() uses its entry.
    EXPECT_EQ(Paths::documents(), m_home / "Documents");
}

// The test program lies in build/tests/base: the walk upwards finds build/share/tessora, as
// build/bin/Tessora and build/tools/* find it at <exe dir>/../share/tessora.
TEST(PathsResources, AreTheNearestShareFolderAboveTheProgram) {
    const auto found = Paths::installedResources();
    ASSERT_TRUE(found);
    // Both sides are made canonical so that symbolic links or ".." parts in either path do not
    // fail the comparison.
    EXPECT_EQ(fs::weakly_canonical(*found),
              fs::weakly_canonical(fs::path(TESSORA_BINARY_DIR) / "share/tessora"));
}

}  // namespace
}  // namespace tessora::base
