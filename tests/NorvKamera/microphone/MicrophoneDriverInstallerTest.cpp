/*
 * Tests installing, updating and removing the PipeWire microphone module in a throwaway folder
 * tree, and separately the runner that restarts services by command. A fixture test lays out a
 * bundle, builds an installer on the paths derived from the root and home folders, and then
 * compares the files, the state, the last error, the log and the number of restarts. The installer
 * gets its paths when it is constructed, so a test that changes the home folder has to do so
 * first. The systemd drop-in is checked by decoding it the way systemd would, not by comparing its
 * text.
 */
#include "NorvKamera/microphone/MicrophoneDriverInstaller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/Log.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using Kind = MicrophoneDriverInstaller::State::Kind;

const std::string moduleName = "libpipewire-module-tessora-microphone.so";
// The same file name serves twice, for the PipeWire configuration and for the systemd drop-in. The
// folders keep the two apart.
const std::string confName = "50-tessora-microphone.conf";
// Handed to the installer and then expected as text at the end of the module path. The fixture
// does not create it.
const std::string systemModules = "/usr/lib/x86_64-linux-gnu/pipewire-0.3";

// A file that cannot be opened reads as an empty string, so tests that care about absence use
// fs::exists.
std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeText(const fs::path& path, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the mode below
    // is set on the finished file. The chmod makes the mode exact whatever the umask is.
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    // Follows symbolic links, and gives 0 for a path that does not exist, which matches no mode
    // the tests expect.
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// What systemd makes of an `Environment=` line: specifiers first ("%%" is "%"; no other may
// appear in our lines), then C-style unquoting of one double-quoted word.
std::optional<std::string> systemdEnvironmentValue(const std::string& dropin) {
    const std::string key = "Environment=";
    std::istringstream lines(dropin);
    std::string line;
    while (std::getline(lines, line) && line.rfind(key, 0) != 0) {
    }
    // The loop also ends when the text runs out, so whether the last line read is a match has to
    // be asked again.
    if (line.rfind(key, 0) != 0) return std::nullopt;
    std::string raw = line.substr(key.size());
    std::string specified;
    // Has to run before the unquoting, as the existing order says: a folder called "%%n" must be
    // written as "%%%%n", which this pass turns back into "%%n".
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            specified += raw[i];
        } else if (i + 1 < raw.size() && raw[i + 1] == '%') {
            specified += '%';
            ++i;
        } else {
            return std::nullopt;  // a specifier systemd would expand
        }
    }
    // The length check matters for a lone quote, which is the first and the last character at once
    // and would otherwise pass as a quoted word.
    if (specified.size() < 2 || specified.front() != '"' || specified.back() != '"') {
        return std::nullopt;
    }
    std::string value;
    for (std::size_t i = 1; i + 1 < specified.size(); ++i) {
        char c = specified[i];
        if (c == '"') return std::nullopt;  // an unescaped quote ends the word early
        if (c == '\\') {
            // A backslash right before the last quote escapes that quote, which leaves the word
            // without an end. There i + 2 equals the length.
            if (i + 2 >= specified.size()) return std::nullopt;
            c = specified[++i];
            // Accepts an escaped backslash or quote of either kind and nothing else. A sequence
            // such as \n would be turned into another character by systemd, so it must not turn up
            // in a path.
            if (c != '\\' && c != '"' && c != '\'') return std::nullopt;
        }
        value += c;
    }
    return value;
}

// Counts restarts and answers as told.
class FakeRestart final : public PipeWireRestart {
public:
    // Counts the call before answering, so a failing restart is counted too. An empty result means
    // success, and the code is set in both cases.
    std::optional<std::string> restart(long& code) override {
        ++calls;
        code = failureCode;
        return failure;
    }

    int calls = 0;
    std::optional<std::string> failure{};
    long failureCode = 0;
};

// Gives each test its own folder tree and a restart that touches no real service, so nothing under
// the real home folder is read or changed.
class MicrophoneDriverInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("tessora-installer-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The process id and the test name keep parallel runs apart. A process id can come round
        // again, so leftovers under the same name are cleared first.
        fs::remove_all(root);
        fs::create_directories(root);
        // Resolves links in the path of the temporary folder, so the expected paths, which are
        // compared as text, contain none.
        root = fs::canonical(root);
        // The folder is named but not created, so install() has to create the whole path below it.
        home = root / "home";
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a cleanup that fails does not turn
        // into a test failure.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // These paths are worked out at each call from the current root and home, so they follow a
    // test that gives home a new value.
    fs::path bundle() const { return root / "app" / "lib" / "tessora" / "TessoraMicrophone"; }
    fs::path data() const { return home / ".local" / "share"; }
    fs::path config() const { return home / ".config"; }
    // The folder PIPEWIRE_MODULE_DIR has to name. The module itself lies one level below, in
    // installed().
    fs::path moduleRoot() const { return data() / "software.ombrelon.tessora" / "pipewire-0.3"; }
    fs::path installed() const { return moduleRoot() / "TessoraMicrophone"; }
    fs::path conf() const { return config() / "pipewire" / "pipewire.conf.d" / confName; }
    fs::path dropin() const {
        return config() / "systemd" / "user" / "pipewire.service.d" / confName;
    }
    // Where a plug-in under an earlier name lives, next to the current one. Installing and
    // removing both have to clear this folder and its configuration file.
    fs::path earlier() const { return moduleRoot() / "LumivorMicrophone"; }
    fs::path earlierConf() const {
        return config() / "pipewire" / "pipewire.conf.d" / "50-lumivor-microphone.conf";
    }

    // Copies the paths as strings. An installer that was built before a change of home goes on
    // using the old ones.
    MicrophoneDriverInstaller::Places places() const {
        return {
            .bundle = bundle().string(),
            .dataHome = data().string(),
            .configHome = config().string(),
            .runtimeDir = (root / "run").string(),
            .systemModuleDir = systemModules,
        };
    }

    void makeBundle(const std::string& version) {
        // The literal is split because a hex escape takes in as many hex digits as follow, and the
        // E of ELF is one. The version goes into the content so that modules of two versions
        // differ.
        writeText(bundle() / moduleName, "\x7f" "ELF module " + version, 0755);
        writeText(bundle() / confName, "context.modules = [ ]\n");
        writeText(bundle() / "version", version);
    }
    // Without a version this leaves the folder alone, which the state has to show as installed
    // with version "?".
    void makeInstalled(const std::optional<std::string>& version) {
        fs::create_directories(installed());
        if (version) writeText(installed() / "version", *version);
    }

    // Nothing of ours is anywhere under the home folder.
    bool nothingWritten() const {
        // Covers the three places of the current plug-in. The folder and configuration of the
        // earlier one have to be checked separately.
        return !fs::exists(installed()) && !fs::exists(conf()) && !fs::exists(dropin());
    }

    fs::path root;
    fs::path home;
    FakeRestart restart;
};

TEST_F(MicrophoneDriverInstallerTest, StateComparesVersionsAsNumbersAndNeverOutdatesAQuestionMark) {
    struct Row {
        std::optional<std::string> installed;  // none: nothing installed; "<none>": no version file
        std::optional<std::string> bundled;    // none: no copy in the app
        Kind kind;
        const char* text;
    };
    // Versions compare part by part as numbers: 1.9 is older than 1.10 because 9 < 10, although as
    // text "1.10" sorts first. A line break at the end is ignored, but "\n4" is not a usable
    // version. An installed version that cannot be read shows as "?" and is not called outdated,
    // whatever the app carries.
    const Row rows[] = {
        {"1.9", "1.10", Kind::outdated, "Installiert (Version 1.9), Version 1.10 liegt bereit"},
        {"1.10", "1.9", Kind::installed, "Installiert (Version 1.10)"},
        {"2", "2", Kind::installed, "Installiert (Version 2)"},
        {"3", "2", Kind::installed, "Installiert (Version 3)"},
        {"3", "4", Kind::outdated, "Installiert (Version 3), Version 4 liegt bereit"},
        {"4", "12", Kind::outdated, "Installiert (Version 4), Version 12 liegt bereit"},
        {"12", "4", Kind::installed, "Installiert (Version 12)"},
        {"4\n", "4", Kind::installed, "Installiert (Version 4)"},
        {"<none>", "4", Kind::installed, "Installiert (Version ?)"},
        {"?", "10", Kind::installed, "Installiert (Version ?)"},
        {"", "4", Kind::installed, "Installiert (Version ?)"},
        {std::string("\0\x01\xff", 3), "4", Kind::installed, "Installiert (Version ?)"},
        {std::nullopt, "4", Kind::notInstalled, "Nicht installiert"},
        {std::nullopt, std::nullopt, Kind::missingInApp, "Fehlt im App-Paket"},
        {"3", std::nullopt, Kind::installed, "Installiert (Version 3)"},
        // A copy without a usable version counts as missing, yet an installed one still shows.
        {std::nullopt, "", Kind::missingInApp, "Fehlt im App-Paket"},
        {std::nullopt, std::string("\x89PNG\r\n\x1a\n\0", 9), Kind::missingInApp,
         "Fehlt im App-Paket"},
        {"3", "\n4", Kind::installed, "Installiert (Version 3)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "installed " << row.installed.value_or("(none)")
                                          << ", bundled " << row.bundled.value_or("(none)"));
        // Both trees go, so a row without a bundle or an installation does not see the files of
        // the row before.
        fs::remove_all(root / "app");
        fs::remove_all(home);
        if (row.bundled) makeBundle(*row.bundled);
        if (row.installed) {
            makeInstalled(*row.installed == "<none>" ? std::nullopt : row.installed);
        }
        MicrophoneDriverInstaller installer(places(), &restart);
        EXPECT_EQ(installer.state().kind, Kind::notInstalled);  // the disk is read on refresh only
        installer.refresh();
        EXPECT_EQ(installer.state().kind, row.kind);
        EXPECT_EQ(installer.stateText().toStdString(), row.text);
    }
    // Reading the state, in whichever row, must not restart the sound service.
    EXPECT_EQ(restart.calls, 0);
}

TEST_F(MicrophoneDriverInstallerTest, InstallWritesThePlacesWithTheirModesAndRestartsOnce) {
    makeBundle("4\n");
    base::LogCapture logs;
    MicrophoneDriverInstaller installer(places(), &restart);
    int stateChanges = 0;
    QObject::connect(&installer, &MicrophoneDriverInstaller::stateChanged,
                     [&stateChanges] { ++stateChanges; });

    ASSERT_TRUE(installer.install());

    EXPECT_EQ(readText(installed() / moduleName), readText(bundle() / moduleName));
    // Module and data files get different modes, 0755 and 0644, and both lack write permission for
    // group and others.
    EXPECT_EQ(modeOf(installed() / moduleName), 0755u);
    EXPECT_EQ(readText(installed() / "version"), "4\n");
    EXPECT_EQ(modeOf(installed() / "version"), 0644u);
    EXPECT_EQ(readText(conf()), readText(bundle() / confName));
    EXPECT_EQ(modeOf(conf()), 0644u);
    const std::string unit = readText(dropin());
    EXPECT_NE(unit.find("[Service]\n"), std::string::npos) << unit;
    // The module's own folder comes first and PipeWire's folder second. The variable replaces
    // PipeWire's built-in search path, so without the second entry the daemon would no longer find
    // its own modules.
    EXPECT_EQ(systemdEnvironmentValue(unit),
              "PIPEWIRE_MODULE_DIR=" + moduleRoot().string() + ":" + systemModules);
    // One restart for the whole installation, not one for each file.
    EXPECT_EQ(restart.calls, 1);
    EXPECT_EQ(installer.state(), (MicrophoneDriverInstaller::State{Kind::installed, "4"}));
    EXPECT_EQ(installer.lastError(), std::nullopt);
    // Asks for at least one signal, so the installer is free to report steps in between.
    EXPECT_GE(stateChanges, 1);
    const auto lines = logs.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "notice microphone-driver Mikrofon-Plug-in installiert (4)"),
              lines.end());

    // A second install replaces in place and stays installed.
    makeBundle("5");
    ASSERT_TRUE(installer.install());
    EXPECT_EQ(readText(installed() / "version"), "5");
    EXPECT_EQ(installer.stateText(), "Installiert (Version 5)");
    // Counts both installations: an update needs its own restart, because a running daemon keeps
    // the old module loaded.
    EXPECT_EQ(restart.calls, 2);
}

TEST_F(MicrophoneDriverInstallerTest, EveryInstallationTakesTheEarlierPluginAway) {
    makeBundle("4");
    writeText(earlier() / "libpipewire-module-lumivor.so", "old", 0755);
    writeText(earlierConf(), "context.modules = [ ]\n");
    MicrophoneDriverInstaller installer(places(), &restart);

    // PipeWire reads each .conf file in its conf.d folder, so an earlier one left behind would
    // still take effect beside the new one.
    ASSERT_TRUE(installer.install());
    EXPECT_FALSE(fs::exists(earlier()));
    EXPECT_FALSE(fs::exists(earlierConf()));
}

TEST_F(MicrophoneDriverInstallerTest, ACopyWithoutVersionShowsMissingYetInstalls) {
    // The version file exists but is empty. That is enough for install(), which needs the file,
    // but not for the state, which needs a version it can read.
    makeBundle("");
    base::LogCapture logs;
    MicrophoneDriverInstaller installer(places(), &restart);
    installer.refresh();
    EXPECT_EQ(installer.state().kind, Kind::missingInApp);

    ASSERT_TRUE(installer.install());
    EXPECT_TRUE(fs::exists(installed() / moduleName));
    EXPECT_EQ(installer.stateText(), "Installiert (Version ?)");
    const auto lines = logs.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "notice microphone-driver Mikrofon-Plug-in installiert (?)"),
              lines.end());
}

TEST_F(MicrophoneDriverInstallerTest, WithoutACopyNothingHappens) {
    MicrophoneDriverInstaller installer(places(), &restart);
    EXPECT_FALSE(installer.install());
    EXPECT_EQ(installer.lastError(), "Das Plug-in fehlt im App-Paket.");
    EXPECT_EQ(installer.lastErrorText(), "Das Plug-in fehlt im App-Paket.");
    EXPECT_EQ(installer.state().kind, Kind::missingInApp);
    // The check for the copy comes before the first write and before the restart, so sound that is
    // playing is not interrupted for nothing.
    EXPECT_EQ(restart.calls, 0);
    EXPECT_TRUE(nothingWritten());

    // The module alone, without its version, is no copy either.
    writeText(bundle() / moduleName, "module", 0755);
    EXPECT_FALSE(installer.install());
    EXPECT_EQ(installer.lastError(), "Das Plug-in fehlt im App-Paket.");
    EXPECT_TRUE(nothingWritten());
}

// A module the daemon loads runs as the user: a bundle file someone else could have swapped
// must never be copied, and a refused install loses nothing already installed.
TEST_F(MicrophoneDriverInstallerTest, RefusesAnUntrustedBundleAndKeepsWhatIsInstalled) {
    // Each row spoils one thing in a bundle that is otherwise good, so the refusal can be traced
    // to that one thing.
    struct Row {
        const char* name;
        std::function<void(const fs::path& bundle)> spoil;
    };
    // The link points to a regular file with mode 0755, so being a link is the only thing wrong
    // with it. The modes 0664 and 0646 each add one write bit, for the group or for others, to the
    // usual 0644.
    const Row rows[] = {
        {"symlinked module",
         [this](const fs::path& dir) {
             writeText(root / "elsewhere.so", "other", 0755);
             fs::remove(dir / moduleName);
             fs::create_symlink(root / "elsewhere.so", dir / moduleName);
         }},
        {"group-writable version",
         [](const fs::path& dir) { ASSERT_EQ(::chmod((dir / "version").c_str(), 0664), 0); }},
        {"world-writable conf",
         [](const fs::path& dir) { ASSERT_EQ(::chmod((dir / confName).c_str(), 0646), 0); }},
        {"folder in place of the module",
         [](const fs::path& dir) {
             fs::remove(dir / moduleName);
             fs::create_directory(dir / moduleName);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(root / "app");
        fs::remove_all(home);
        makeBundle("4");
        row.spoil(bundle());
        makeInstalled("3");
        // The earlier plug-in may be cleared only after the bundle has passed the check, or a
        // refused install would take away what still works.
        writeText(earlierConf(), "kept\n");
        MicrophoneDriverInstaller installer(places(), &restart);

        EXPECT_FALSE(installer.install());
        EXPECT_EQ(installer.lastError(),
                  "Installieren fehlgeschlagen: Plug-in im App-Paket ist nicht vertrauenswürdig");
        EXPECT_EQ(readText(installed() / "version"), "3");
        EXPECT_TRUE(fs::exists(earlierConf()));
        EXPECT_FALSE(fs::exists(conf()));
        EXPECT_FALSE(fs::exists(dropin()));
        // The installer was built fresh and refresh() was not called, so this shows that a failed
        // install() reads the state from the disk too. The refused bundle still counts as version
        // 4 there.
        EXPECT_EQ(installer.stateText(), "Installiert (Version 3), Version 4 liegt bereit");
    }
    EXPECT_EQ(restart.calls, 0);
}

// systemd reads the drop-in back: whatever the home folder is called, PIPEWIRE_MODULE_DIR must
// name exactly our module folder and PipeWire's own.
TEST_F(MicrophoneDriverInstallerTest, TheDropinCarriesAnyHomeFolderThroughSystemdQuoting) {
    // Quotes and backslashes need escaping, two blanks must not shrink to one, and each percent
    // sign has to be doubled: "100%" goes into the file as "100%%" and comes back as "100%".
    const char* homes[] = {
        "it's mine", "say \"cheese\"", "back\\slash", "two  blanks", "100%", "%%n",
        "all ' \" \\ % of them\\",
    };
    makeBundle("4");
    for (const char* name : homes) {
        SCOPED_TRACE(name);
        // Set before the installer is built, since places() takes its copy at that point.
        home = root / name;
        MicrophoneDriverInstaller installer(places(), &restart);
        ASSERT_TRUE(installer.install()) << installer.lastError().value_or("");
        EXPECT_EQ(systemdEnvironmentValue(readText(dropin())),
                  "PIPEWIRE_MODULE_DIR=" + moduleRoot().string() + ":" + systemModules);
        EXPECT_EQ(installer.stateText(), "Installiert (Version 4)");
    }
}

TEST_F(MicrophoneDriverInstallerTest, APathPipeWireCannotTakeIsRefusedBeforeAnythingIsWritten) {
    makeBundle("4");
    // A colon separates the folders in PIPEWIRE_MODULE_DIR, so "a:b" would be read as two. A line
    // break would end the Environment= line early. Escaping does not help with the colon, so such
    // paths are refused.
    for (const char* name : {"a:b", "line\nbreak", "carriage\rreturn"}) {
        SCOPED_TRACE(name);
        home = root / name;
        base::LogCapture logs;
        MicrophoneDriverInstaller installer(places(), &restart);
        EXPECT_FALSE(installer.install());
        EXPECT_EQ(installer.lastError(),
                  "Installieren fehlgeschlagen: Pfad enthält „:“ oder einen Zeilenumbruch");
        EXPECT_TRUE(nothingWritten());
        // The log gets the error number, 22 being EINVAL on Linux, while the readable reason is in
        // lastError(). It has to be the one line logged.
        EXPECT_EQ(logs.lines(), std::vector<std::string>{
                                    "error microphone-driver Installieren fehlgeschlagen: 22"});
    }
    EXPECT_EQ(restart.calls, 0);
}

TEST_F(MicrophoneDriverInstallerTest, AFailingRestartIsReportedWithItsStepAndStatus) {
    makeBundle("4");
    // The restart comes last, so the files are already written when it fails. The text reaches
    // lastError() and the code reaches the log.
    restart.failure = "systemctl --user restart endete mit Status 1";
    restart.failureCode = 1;
    base::LogCapture logs;
    MicrophoneDriverInstaller installer(places(), &restart);

    EXPECT_FALSE(installer.install());
    EXPECT_EQ(installer.lastError(),
              "Installieren fehlgeschlagen: systemctl --user restart endete mit Status 1");
    // The files are in place; the state says so, whatever the restart did.
    EXPECT_EQ(installer.stateText(), "Installiert (Version 4)");

    EXPECT_FALSE(installer.remove());
    EXPECT_EQ(installer.lastError(),
              "Entfernen fehlgeschlagen: systemctl --user restart endete mit Status 1");
    // The same holds for removing: the files are gone, and the state follows the disk although
    // remove() returned false.
    EXPECT_EQ(installer.state().kind, Kind::notInstalled);
    // The full list is compared, so a success line logged in spite of the failed restart would
    // show up here.
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                                "error microphone-driver Installieren fehlgeschlagen: 1",
                                "error microphone-driver Entfernen fehlgeschlagen: 1"}));

    // The next run starts without the old error.
    restart.failure.reset();
    EXPECT_TRUE(installer.install());
    EXPECT_EQ(installer.lastError(), std::nullopt);
}

TEST_F(MicrophoneDriverInstallerTest, WithoutAUserServiceManagerNothingIsWrittenOrRemoved) {
    makeBundle("4");
    // The runtime folder exists but is empty, so there is no service manager of the user to be
    // reached through it.
    fs::create_directories(root / "run");
    MicrophoneDriverInstaller installer(places());  // the systemctl restart

    EXPECT_FALSE(installer.install());
    EXPECT_EQ(installer.lastError(),
              "Installieren fehlgeschlagen: PipeWire läuft nicht als Benutzerdienst");
    // The service manager has to be looked for before the first write. Otherwise the files would
    // be in place with nothing to restart the daemon.
    EXPECT_TRUE(nothingWritten());

    makeInstalled("4");
    EXPECT_FALSE(installer.remove());
    EXPECT_EQ(installer.lastError(),
              "Entfernen fehlgeschlagen: PipeWire läuft nicht als Benutzerdienst");
    // Removing makes the same check first, so the installation is still whole after the refusal.
    EXPECT_TRUE(fs::exists(installed() / "version"));
}

TEST_F(MicrophoneDriverInstallerTest, RemoveTakesEveryPlaceAwayOrReturnsAtOnceWhenThereIsNothing) {
    makeBundle("4");
    base::LogCapture logs;
    MicrophoneDriverInstaller installer(places(), &restart);
    ASSERT_TRUE(installer.install());
    // Written after the installation, because install() would have taken it away itself.
    writeText(earlierConf(), "old\n");

    ASSERT_TRUE(installer.remove());
    EXPECT_TRUE(nothingWritten());
    EXPECT_FALSE(fs::exists(earlierConf()));
    EXPECT_EQ(installer.state().kind, Kind::notInstalled);
    // One restart for the installation and one for the removal.
    EXPECT_EQ(restart.calls, 2);
    const auto lines = logs.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "notice microphone-driver Mikrofon-Plug-in entfernt"),
              lines.end());

    // Only the earlier plug-in: removed, with a restart.
    writeText(earlier() / "libpipewire-module-lumivor.so", "old", 0755);
    ASSERT_TRUE(installer.remove());
    EXPECT_FALSE(fs::exists(earlier()));
    EXPECT_EQ(restart.calls, 3);

    // Nothing to remove: true at once, no restart, the last error left alone.
    makeBundle("");
    // A bundle without a version file makes install() fail before it writes anything. That leaves
    // an error behind for the remove() below to keep.
    fs::remove(bundle() / "version");
    EXPECT_FALSE(installer.install());
    // With nothing to remove it returns true without a restart, so the count stays at three. The
    // error from the failed install is still there afterwards, so a true result does not mean that
    // lastError() is empty.
    ASSERT_TRUE(installer.remove());
    EXPECT_EQ(restart.calls, 3);
    EXPECT_EQ(installer.lastError(), "Das Plug-in fehlt im App-Paket.");
}

TEST_F(MicrophoneDriverInstallerTest, InstallsTheBundleTheBuildLaysOut) {
    // Uses the bundle in the build folder instead of one from makeBundle(), so the build has to
    // have produced it before this test runs.
    const fs::path built = fs::path(TESSORA_BINARY_DIR) / "lib" / "tessora" / "TessoraMicrophone";
    MicrophoneDriverInstaller::Places where = places();
    where.bundle = built.string();
    where.systemModuleDir.clear();  // the build's own PipeWire module folder
    MicrophoneDriverInstaller installer(where, &restart);
    installer.refresh();
    EXPECT_EQ(installer.stateText(), "Nicht installiert");

    ASSERT_TRUE(installer.install()) << installer.lastError().value_or("");
    // The number comes from the version file in the built bundle, so this line has to change
    // together with it.
    EXPECT_EQ(installer.stateText(), "Installiert (Version 4)");
    EXPECT_EQ(readText(installed() / moduleName).substr(0, 4), "\x7f" "ELF");
    const auto value = systemdEnvironmentValue(readText(dropin()));
    ASSERT_TRUE(value);
    // The prefix ends with a slash to make sure that what follows the colon is an absolute path.
    const std::string prefix = "PIPEWIRE_MODULE_DIR=" + moduleRoot().string() + ":/";
    EXPECT_EQ(value->rfind(prefix, 0), 0u) << *value;
    // Taking one character off the prefix length keeps that slash in the path. The rest must be a
    // single existing folder; a further entry after another colon would make the check fail.
    EXPECT_TRUE(fs::is_directory(value->substr(prefix.size() - 1))) << *value;
}

TEST(CommandRestartTest, RunsCommandsInOrderUntilTheFirstFails) {
    // The process id keeps runs apart, and the file is removed first so that an old one cannot be
    // taken for a command that ran.
    const fs::path marker = fs::temp_directory_path() /
                            ("tessora-restart-" + std::to_string(::getpid()));
    fs::remove(marker);
    struct Row {
        std::vector<CommandRestart::Command> commands;
        std::optional<std::string> text;
        long code;
    };
    // The code is the exit status, the signal number for a killed command, or errno for one that
    // cannot be started. In the last shell row $$ is the shell's own process id, so it kills
    // itself with signal 9, which cannot be caught.
    const Row rows[] = {
        {{{"wahr", {"/bin/true"}}}, std::nullopt, 0},
        {{{"wahr", {"/bin/true"}}, {"falsch", {"/bin/false"}}, {"touch", {"/usr/bin/touch", marker}}},
         "falsch endete mit Status 1", 1},
        {{{"sh", {"/bin/sh", "-c", "exit 3"}}}, "sh endete mit Status 3", 3},
        {{{"sh", {"/bin/sh", "-c", "kill -KILL $$"}}}, "sh endete durch Signal 9", 9},
        {{{"fehlt", {"/nonexistent/restart"}}},
         "fehlt startet nicht: Das Programm oder sein Arbeitsordner wurde nicht gefunden.", ENOENT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.value_or("success"));
        CommandRestart restart(row.commands, {"PATH=/usr/bin:/bin"});
        // Starts at a value that no row expects, so a successful run has to set the code to 0
        // itself.
        long code = -1;
        EXPECT_EQ(restart.restart(code), row.text);
        EXPECT_EQ(code, row.code);
    }
    // The touch command stands behind the failing one in its row. A marker file here would mean
    // that the run went on after the failure.
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace tessora
