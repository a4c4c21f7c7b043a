// The relaunch and the complete removal over the model's fakes: the arguments of the relaunch
// and the removal's clean-up run through real /bin/sh (dash) into the recorder probe or real
// rm; the after-quit shell itself is recorded, never started. HOME and every XDG folder point
// into the test's own folders, so nothing outside them is ever named, moved or deleted.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "AppModelFixture.h"
#include "FakeAlerts.h"
#include "ScratchFolder.h"
#include "NorvKamera/core/LoginItem.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/setup/AfterQuit.h"
#include "base/Log.h"
#include "base/Process.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;

// Sets variables for one test and puts the old values back.
class Environment {
public:
    Environment() = default;
    // A copy would restore the same saved values a second time when it is destroyed, so copying is
    // ruled out.
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    ~Environment() {
        // The walk runs backwards because one name can be set twice, and the later entry then
        // holds the value of the earlier call. With XDG_CACHE_HOME set by the fixture and again by
        // a test, the test's entry is undone first and the value from before the fixture is
        // written last.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            // An unset variable is not the same as an empty one, so a missing old value leads to
            // unsetenv instead of an empty string.
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }
    void set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        // The old value is copied into a std::string before setenv runs, because the pointer from
        // getenv may no longer hold after the variable has been changed.
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    // Oldest change first; nullopt marks a variable that was not set before.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Runs `command` as the after-quit shell would, without the wait, with the probe recording
// into `record`; gives the arguments the probe got.
std::vector<std::string> runRecorded(const std::string& command, const fs::path& record) {
    base::SpawnOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", command};
    // The probe learns where to write from TESSORA_PROBE_RECORD, so the command under test needs
    // no extra argument that would show up in the record.
    options.environment = {"PATH=/usr/bin:/bin", "TESSORA_PROBE_RECORD=" + record.string()};
    const auto result = base::run(options);
    // EXPECT instead of ASSERT, because ASSERT can only be used in functions that return void. The
    // result is tested before it is dereferenced, so a failed start is reported as well as a
    // non-zero exit.
    EXPECT_TRUE(result && result->status.succeeded()) << command;
    // Opened in binary so that the bytes of each argument, line breaks included, arrive unchanged.
    std::ifstream file(record, std::ios::binary);
    std::vector<std::string> arguments;
    // The record ends each argument with a zero byte, the one byte an argument cannot contain; a
    // line break would be ambiguous because of "new\nline". The bytes `a b`, 0, 0, `*`, 0 give "a
    // b", "" and "*": an empty argument is kept, and nothing is added after the last zero byte.
    for (std::string argument; std::getline(file, argument, '\0');) arguments.push_back(argument);
    return arguments;
}

// Runs a clean-up command for its effect on the disk alone. The calling test looks at the files
// afterwards, and an exit code other than zero fails it with the command in the message.
void runShell(const std::string& command) {
    base::SpawnOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", command};
    options.environment = {"PATH=/usr/bin:/bin"};
    const auto result = base::run(options);
    EXPECT_TRUE(result && result->status.succeeded()) << command;
}

// Compares the whole entry, which starts with the level and the category, as in "notice model
// ..."; a message alone would not match.
bool hasLine(const base::LogCapture& log, const std::string& line) {
    for (const std::string& entry : log.lines())
        if (entry == line) return true;
    return false;
}

// For entries that end in a path or other detail the test leaves open.
bool hasLineStartingWith(const base::LogCapture& log, const std::string& start) {
    for (const std::string& entry : log.lines())
        if (entry.starts_with(start)) return true;
    return false;
}

// Names a shell would take apart if they were not quoted.
const std::vector<std::string> awkwardNames = {
    "it's", "a b", "$HOME", "back\\slash", "new\nline", "--", "'", "", "*", "`id`; x",
};

// The identifier that proves a program folder to be ours. It is also the name of our folders below
// the XDG places, so the clean-up tests use the same string.
constexpr char ownInfo[] = R"({"CFBundleIdentifier": "software.ombrelon.tessora"})";

// An installed tree below `prefix` (relative to the scratch folder) as `cmake --install` leaves
// it: the program, its Info.json naming `identifier`, a helper, and the list of all of them.
void installTree(test::ScratchFolder& scratch, const fs::path& prefix,
                 const std::string& info = ownInfo) {
    // The list names itself as its last entry. A freshly installed tree therefore holds no file
    // that is missing from its own list, which is what lets the whole folder go to the trash.
    const std::vector<std::string> files = {"bin/Tessora", "libexec/tessora/aurello",
                                            "share/tessora/Info.json",
                                            "share/tessora/install-manifest.txt"};
    std::string list;
    for (const std::string& file : files) list += file + "\n";
    scratch.write(prefix / "bin/Tessora", "x");
    scratch.write(prefix / "libexec/tessora/aurello", "x");
    scratch.write(prefix / "share/tessora/Info.json", info);
    scratch.write(prefix / "share/tessora/install-manifest.txt", list);
}

// Base for the removal tests. A test builds its model with makeRemovalModel, triggers the removal,
// lets pending work finish with settle(), and then reads the recorded effects: the files,
// `afterQuit`, `ticketKeysCleared`, `quits` and the questions in `alerts`.
class RemovalTest : public test::AppModelFixture {
protected:
    RemovalTest() {
        // Each variable points to a folder of its own name, so HOME becomes <scratch>/HOME and
        // tests can spell out the expected paths. The folders are only named here, not created.
        for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            environment.set(name, (scratch.path() / name).string());
        }
    }

    // The model with its quits counted (the fixture records the after-quit commands and the
    // ticket-key deletions).
    AppModel& makeRemovalModel(AppModel::Bauteile teile) {
        // The parts are taken by value so that the fake alerts can be put in before they are moved
        // on; a test sets other parts, such as the executable, before the call.
        teile.alerts = alerts;
        AppModel& made = makeModel(std::move(teile));
        // Both callbacks reach back into the fixture, so `welcomeVisible` is read at the moment
        // the model asks. A test can therefore still change it after the model has been made.
        made.setShell({.welcomeVisible = [this] { return welcomeVisible; },
                       .quit = [this] { ++quits; }});
        return made;
    }

    // Declared before `environment` and so destroyed after it: the variables have their old values
    // back before the scratch folder object goes.
    test::ScratchFolder scratch;
    Environment environment;
    // Shared with the model, so the fake and its open question outlive model.reset(); the last
    // test here answers a question after its model is gone.
    std::shared_ptr<test::FakeAlerts> alerts = std::make_shared<test::FakeAlerts>();
    int quits = 0;
    bool welcomeVisible = false;
};

// `expected` is the full argument list of the new process, in order and without the program's own
// path.
struct RelaunchCase {
    const char* what;
    bool welcomeVisible;
    std::vector<std::string> expected;
};

class RelaunchArguments : public RemovalTest, public ::testing::WithParamInterface<RelaunchCase> {};

TEST_P(RelaunchArguments, ReachTheNewProcessInOrderAndTheQuitFollows) {
    AppModel::Bauteile teile = bauteile();
    // The recorder probe stands in as the program, so the command that the model records can be
    // run and its arguments read back.
    teile.executable = TESSORA_REMOVAL_PROBE;
    AppModel& model = makeRemovalModel(std::move(teile));
    welcomeVisible = GetParam().welcomeVisible;

    model.relaunch({"--nach-tausch"});

    // ASSERT, because the first entry is indexed below and must exist.
    ASSERT_EQ(afterQuit.size(), 1u);
    EXPECT_EQ(quits, 1);
    // The caller's arguments come first and the model's own "--willkommen" after them; comparing
    // the whole list checks the order too.
    EXPECT_EQ(runRecorded(afterQuit[0], scratch.path() / "record"), GetParam().expected);
}

// The generated test names take "visible" or "hidden" from the flag. Names must differ within a
// suite, so a further row with the same flag would need another naming rule.
INSTANTIATE_TEST_SUITE_P(
    Table, RelaunchArguments,
    ::testing::Values(RelaunchCase{"welcome window on screen", true, {"--nach-tausch", "--willkommen"}},
                    // the window exists but is hidden: the new process must not open it unasked
                    RelaunchCase{"welcome window hidden", false, {"--nach-tausch"}}),
    [](const auto& info) { return info.param.welcomeVisible ? "visible" : "hidden"; });

// Guards against arguments and paths being taken apart or expanded by the after-quit shell.
TEST_F(RemovalTest, ReopenCommandHandsEveryArgumentAndPathUnchangedThroughDash) {
    // The folder's name holds a quote, blanks, a dollar sign and a backslash, so the path of the
    // program has to survive the shell just as the arguments do.
    const fs::path folder = scratch.path() / "it's a $dir \\ --";
    fs::create_directories(folder);
    const fs::path probe = folder / "Tessora";
    fs::copy_file(TESSORA_REMOVAL_PROBE, probe);

    EXPECT_EQ(runRecorded(reopenCommand(probe, awkwardNames), scratch.path() / "record"),
              awkwardNames);
    // Without arguments nothing follows the quoted path, not even a blank. With exec the program
    // takes over the shell's process instead of running as its child.
    EXPECT_EQ(reopenCommand("/opt/Tessora/bin/Tessora", {}), "exec '/opt/Tessora/bin/Tessora'");
}

// Guards against the clean-up deleting anything but our four folders and our autostart entry,
// whatever the names of the places above them.
TEST_F(RemovalTest, TheCleanupRemovesOnlyOurFoldersAndEntryUnderAwkwardNames) {
    int round = 0;
    for (const std::string& name : awkwardNames) {
        SCOPED_TRACE(name);
        // The number keeps the places of the rounds apart, and the prefix makes a usable folder
        // name even out of "": the first round gets "place 1it's", the eighth "place 8". A new
        // awkward name must not contain a slash, or it would turn into two folders.
        const fs::path base = scratch.path() / ("place " + std::to_string(++round) + name);
        // Lives for one round, so each name starts from the values the fixture set.
        Environment places;
        const char* variables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                   "XDG_STATE_HOME"};
        for (const char* variable : variables) {
            const fs::path home = base / variable;
            places.set(variable, home.string());
            // The nested folder and its file make sure that a folder with contents is removed, not
            // just an empty one.
            fs::create_directories(home / "software.ombrelon.tessora" / "sub");
            std::ofstream(home / "software.ombrelon.tessora" / "sub" / "file") << "x";
            // A neighbour whose name starts with ours. It would vanish if the clean-up matched by
            // the beginning of the name or by a pattern.
            std::ofstream(home / "software.ombrelon.tessora.keep") << "x";
        }
        fs::create_directories(base / "XDG_CONFIG_HOME" / "autostart");
        // LoginItem::file() follows XDG_CONFIG_HOME, so the variables must be set by now. The
        // autostart folder is made first because a stream creates no folders. The unnamed stream
        // closes at the end of the statement, so the file is complete before the shell runs.
        std::ofstream(LoginItem::file()) << "[Desktop Entry]\n";
        std::ofstream(base / "XDG_CONFIG_HOME" / "autostart" / "other.desktop") << "x";

        const Leftovers found = leftovers();
        // One folder for each of the four variables. Stopping here keeps a wrong list from being
        // handed to a real rm.
        ASSERT_EQ(found.folders.size(), 4u);
        runShell(afterQuitCleanupCommand(found));

        for (const char* variable : variables) {
            EXPECT_FALSE(fs::exists(base / variable / "software.ombrelon.tessora")) << variable;
            EXPECT_TRUE(fs::exists(base / variable / "software.ombrelon.tessora.keep")) << variable;
        }
        EXPECT_FALSE(fs::exists(LoginItem::file()));
        EXPECT_TRUE(fs::exists(base / "XDG_CONFIG_HOME" / "autostart" / "other.desktop"));
    }
}

// Guards against relative or foreign places: nothing below the working folder or "/" is named.
TEST_F(RemovalTest, OnlyAbsolutePlacesThatEndInOurNameAreScheduled) {
    const fs::path home = scratch.path() / "HOME";
    for (const char* variable :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        // Replaces the absolute values with relative ones; HOME keeps the value from the fixture's
        // constructor.
        environment.set(variable, "relative/place");
    }
    const Leftovers found = leftovers();
    // A relative value is passed over in favour of the usual default below HOME, and the order is
    // configuration, data, cache, state.
    EXPECT_EQ(found.folders,
              (std::vector<fs::path>{home / ".config/software.ombrelon.tessora",
                                     home / ".local/share/software.ombrelon.tessora",
                                     home / ".cache/software.ombrelon.tessora",
                                     home / ".local/state/software.ombrelon.tessora"}));
    EXPECT_EQ(found.autostartEntry,
              home / ".config/autostart/software.ombrelon.tessora.desktop");

    // Must exist before the command is built, because the refusals are logged while it is being
    // put together.
    base::LogCapture log;
    // Each entry breaks one part of the rule: "/" and ".config" do not end in our name, the second
    // has our name but is relative, one is empty, and the autostart entry belongs to another
    // program. With nothing left over the command is empty.
    EXPECT_EQ(afterQuitCleanupCommand({.folders = {"/", "relative/software.ombrelon.tessora",
                                                   "/home/someone/.config", ""},
                                       .autostartEntry = "/etc/xdg/autostart/other.desktop"}),
              "");
    EXPECT_TRUE(hasLine(log, "error uninstall Nachlauf: / ist kein eigener Ordner, bleibt liegen"));
}

struct InstallCase {
    const char* what;
    const char* executable;  // below the scratch folder
    bool withProgram;        // <prefix>/bin/Tessora exists
    bool own;
};

// The folder in question lies two levels above the program. It counts when the program sits in
// "bin", exists, and the folder itself is named Tessora in either spelling. For
// "Tessora/usr/bin/Tessora" that folder is "usr", so our name further up does not help.
TEST_F(RemovalTest, OnlyAFolderOfOurOwnCountsAsTheInstallation) {
    const InstallCase cases[] = {
        {"own folder", "opt/Tessora/bin/Tessora", true, true},
        {"own folder, lower case", "opt/tessora/bin/Tessora", true, true},
        {"a shared prefix", "usr/bin/Tessora", true, false},
        {"a shared prefix below our name", "Tessora/usr/bin/Tessora", true, false},
        {"a build tree", "build/bin/Tessora", true, false},
        {"no bin folder", "opt/Tessora/Tessora", true, false},
        {"no program in bin", "leer/Tessora/bin/Tessora", false, false},
    };
    for (const InstallCase& c : cases) {
        const fs::path executable = scratch.path() / c.executable;
        // Leaves the file out for the last case, whose path has the right shape and fails only
        // because there is no program.
        if (c.withProgram) scratch.write(fs::path(c.executable), "x");
        const auto folder = ownInstallFolder(executable);
        EXPECT_EQ(folder.has_value(), c.own) << c.what;
        if (folder) {
            EXPECT_EQ(*folder, executable.parent_path().parent_path()) << c.what;
        }
    }
    EXPECT_EQ(ownInstallFolder("/usr/bin/Tessora"), std::nullopt);
}

// One end of the extension's removal: with no `error` it succeeded and nothing is asked; otherwise
// the answer decides whether the removal goes on.
struct FinishCase {
    const char* what;
    std::optional<std::string> error;
    int knopf;  // the answer to the question, when one is asked
    bool goesOn;
};

class FinishUninstall : public RemovalTest, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(FinishUninstall, GoesOnOrLeavesEverythingAsItWas) {
    AppModel& model = makeRemovalModel(bauteile());
    // Plants the autostart entry, so that both its removal and its survival can be seen at the
    // end.
    ASSERT_TRUE(LoginItem().enable());
    // Assigning the unchanged settings still triggers a save, and flush() waits for the writer.
    // The ASSERT below makes sure the key is there; otherwise its absence after the removal would
    // prove nothing.
    model.setSettings(model.settings());
    model.settingsWriter().flush();
    ASSERT_TRUE(defaults->data("settings.v1"));
    // Button 0 goes on, 1 cancels, and -1 stands for a question closed without a button, which
    // counts as cancelling. In the "removed" case the answer stays unused, as no question is
    // asked.
    alerts->antworten.push_back({.knopf = GetParam().knopf, .text = {}});
    base::LogCapture log;

    model.finishUninstall(GetParam().error);
    settle();

    EXPECT_EQ(alerts->fragen.size(), GetParam().error ? 1u : 0u);
    // From here on each effect is checked in both directions: going on removes the entry, the
    // settings and the ticket keys and quits once, while stopping leaves all of them alone.
    EXPECT_EQ(fs::exists(LoginItem::file()), !GetParam().goesOn);
    EXPECT_EQ(static_cast<bool>(defaults->data("settings.v1")), !GetParam().goesOn);
    EXPECT_EQ(ticketKeysCleared, GetParam().goesOn ? 1 : 0);
    EXPECT_EQ(quits, GetParam().goesOn ? 1 : 0);
    // Whatever the answer, the microphone must not be left in its removing state.
    EXPECT_EQ(model.microphone().removing(), false);
    if (GetParam().goesOn) {
        ASSERT_EQ(afterQuit.size(), 1u);
        // Searched for as a part, because the command deals with other leftovers too. The path is
        // expected in single quotes, the form that keeps the shell from expanding it.
        EXPECT_NE(afterQuit[0].find("/bin/rm -rf '" +
                                    (scratch.path() / "XDG_STATE_HOME/software.ombrelon.tessora")
                                        .string() +
                                    "' >/dev/null 2>&1"),
                  std::string::npos);
        // The fixture's program lies in <folder>/prefix/bin: a shared prefix, never moved.
        EXPECT_TRUE(hasLineStartingWith(log, "notice model App bleibt liegen: geteilter "
                                             "Installationsort "));
        EXPECT_TRUE(hasLine(log, "notice uninstall Reste werden nach dem Beenden gelöscht"));
    } else {
        // Nothing may be scheduled for after the quit, or a cancelled removal would still delete
        // folders later.
        EXPECT_TRUE(afterQuit.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FinishUninstall,
    ::testing::Values(FinishCase{"removed", std::nullopt, -1, true},
                    FinishCase{"going on", "Entfernen läuft schon", 0, true},
                    FinishCase{"cancelled", "Entfernen läuft schon", 1, false},
                    FinishCase{"closed", "Entfernen läuft schon", -1, false}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "going on" becomes
        // "going_on".
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(RemovalTest, TheQuestionNamesTheErrorAndTheWayToSwitchTheCameraOff) {
    AppModel& model = makeRemovalModel(bauteile());
    model.finishUninstall("Entfernen läuft schon");
    // The question is recorded before finishUninstall returns, so no settle() is needed. ASSERT
    // guards the index below.
    ASSERT_EQ(alerts->fragen.size(), 1u);
    const Alerts::Frage& frage = alerts->fragen[0];
    EXPECT_EQ(frage.nachricht.toStdString(), "Die Kamera-Erweiterung ließ sich nicht entfernen");
    EXPECT_EQ(frage.info.toStdString(),
              "Entfernen läuft schon\n\nMachst du trotzdem weiter, bleibt die Kamera „Tessora“ "
              "eingetragen. Ausschalten kannst du sie mit „systemctl --user disable --now "
              "tessora-camera.service“.");
    // The order is part of the behaviour: the position of a button is the number its answer
    // carries, so 0 goes on and 1 cancels, as in the FinishUninstall cases.
    EXPECT_EQ(frage.knoepfe, (QStringList{"Trotzdem fortfahren", "Abbrechen"}));
    EXPECT_FALSE(frage.feld);
}

TEST_F(RemovalTest, TheWholeRemovalMovesOurOwnFolderToTheTrashAndQuitsAfterwards) {
    installTree(scratch, "opt/Tessora");
    AppModel::Bauteile teile = bauteile();
    // The program must lie inside the planted tree, since the folder to be removed is worked out
    // from the executable's path.
    teile.executable = scratch.path() / "opt/Tessora/bin/Tessora";
    AppModel& model = makeRemovalModel(std::move(teile));
    base::LogCapture log;

    model.uninstall();
    // uninstall() only starts the work; the files move and the quit follows once settle() has let
    // the completion through.
    EXPECT_EQ(quits, 0);  // the extension's completion comes later
    settle();

    // XDG_DATA_HOME must be set at this point, since a path cannot be built from a null pointer.
    const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
    EXPECT_TRUE(fs::exists(trash / "files/Tessora/bin/Tessora"));
    // The desktop trash keeps two parts for each item, the data below "files" and a .trashinfo
    // record of the same name below "info"; both must be there for the item to be restorable.
    EXPECT_TRUE(fs::exists(trash / "info/Tessora.trashinfo"));
    EXPECT_FALSE(fs::exists(scratch.path() / "opt/Tessora"));
    EXPECT_TRUE(hasLine(log, "notice model App im Papierkorb: " + (trash / "files/Tessora").string()));
    EXPECT_EQ(afterQuit.size(), 1u);
    EXPECT_EQ(quits, 1);
}

TEST_F(RemovalTest, ASharedPrefixStaysWhereItIs) {
    const fs::path executable = scratch.path() / "usr/bin/Tessora";
    scratch.write("usr/bin/Tessora", "x");
    AppModel::Bauteile teile = bauteile();
    teile.executable = executable;
    AppModel& model = makeRemovalModel(std::move(teile));
    base::LogCapture log;

    // Starts after the extension's step, with no error. The program's folder staying put does not
    // stop the rest: the quit still comes.
    model.finishUninstall(std::nullopt);
    settle();

    EXPECT_TRUE(fs::exists(executable));
    EXPECT_TRUE(hasLine(log, "notice model App bleibt liegen: geteilter Installationsort " +
                                 (scratch.path() / "usr").string()));
    EXPECT_EQ(quits, 1);
}

// `plant` is a plain function pointer, so the case lambdas capture nothing and get the folder to
// fill as their argument.
struct ProgramFolderCase {
    const char* what;
    const char* prefix;  // below the scratch folder
    const char* home;    // below the scratch folder
    // Plants the rest of the case below the scratch folder.
    void (*plant)(test::ScratchFolder& scratch);
    bool trashed;             // the prefix went to the trash whole
    const char* stays;        // a file below the scratch folder that must be left, or ""
    const char* logStart;     // the start of the model's line
};

// The removal's rule for the program's folder: its contents must prove it ours, and the home,
// a folder above it and a folder with the user's files in it never go. Guards against the home
// that was trashed whole because its name was "tessora".
TEST_F(RemovalTest, TheProgramsFolderGoesWholeOnlyWhenItHoldsNothingButTheInstallation) {
    // Three outcomes occur: the folder goes to the trash whole, only the listed files go and the
    // folder stays, or nothing is touched because there is no list to go by.
    const ProgramFolderCase cases[] = {
        {"an own installation", "opt/Tessora", "HOME", [](test::ScratchFolder& s) { installTree(s, "opt/Tessora"); },
         true, "", "notice model App im Papierkorb: "},
        {"the home is the prefix", "users/tessora", "users/tessora",
         [](test::ScratchFolder& s) {
             // A complete installation with our Info.json, so the contents alone would speak for
             // it. The folder must stay because it is the home and holds files that are not on the
             // list.
             installTree(s, "users/tessora");
             s.write("users/tessora/Dokumente/brief.txt", "Liebe Grüße");
             s.write("users/tessora/bin/eigenes-skript", "#!/bin/sh");
         },
         false, "users/tessora/Dokumente/brief.txt",
         "notice model App-Dateien entfernt, Ordner bleibt: "},
        {"the user's files beside the program", "HOME/Tessora", "HOME",
         [](test::ScratchFolder& s) {
             installTree(s, "HOME/Tessora");
             s.write("HOME/Tessora/Meine-Notizen/montag.txt", "x");
             s.write("HOME/Tessora/urlaub.jpg", "x");
         },
         false, "HOME/Tessora/Meine-Notizen/montag.txt",
         "notice model App-Dateien entfernt, Ordner bleibt: "},
        {"a folder above the home", "users/tessora", "users/tessora/home/ich",
         [](test::ScratchFolder& s) { installTree(s, "users/tessora"); },
         false, "users/tessora", "notice model App-Dateien entfernt, Ordner bleibt: "},
        {"an Info.json of someone else", "opt/Tessora", "HOME",
         [](test::ScratchFolder& s) {
             // The identifier is not ours, so the folder is not trashed whole, though its list is
             // still followed file by file.
             installTree(s, "opt/Tessora", R"({"CFBundleIdentifier": "org.example.other"})");
         },
         false, "opt/Tessora", "notice model App-Dateien entfernt, Ordner bleibt: "},
        {"no list of installed files", "opt/Tessora", "HOME",
         [](test::ScratchFolder& s) {
             // Our Info.json is there, but without a list nothing tells our files from others, so
             // even the program stays.
             s.write("opt/Tessora/bin/Tessora", "x");
             s.write("opt/Tessora/share/tessora/Info.json", ownInfo);
         },
         false, "opt/Tessora/bin/Tessora", "notice model App bleibt liegen: keine Liste der "},
        {"a self-updated tree with its manifest", "opt/Tessora", "HOME",
         [](test::ScratchFolder& s) {
             // Here MANIFEST.json takes the place of install-manifest.txt. It names neither itself
             // nor MANIFEST.sig, and the folder still goes whole, so these two do not count as the
             // user's files.
             s.write("opt/Tessora/bin/Tessora", "x");
             s.write("opt/Tessora/share/tessora/Info.json", ownInfo);
             s.write("opt/Tessora/MANIFEST.sig", "sig");
             s.write("opt/Tessora/MANIFEST.json",
                     R"({"bundle_id":"software.ombrelon.tessora","team_id":"T","files":[)"
                     R"({"path":"bin","type":"dir","mode":493},)"
                     R"({"path":"bin/Tessora","type":"file"},)"
                     R"({"path":"share","type":"dir","mode":493},)"
                     R"({"path":"share/tessora","type":"dir","mode":493},)"
                     R"({"path":"share/tessora/Info.json","type":"file"}]})");
         },
         true, "", "notice model App im Papierkorb: "},
    };
    for (const ProgramFolderCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, because several cases plant the same prefix. `env` is
        // declared after it and so restores the variables first.
        test::ScratchFolder place;
        Environment env;
        env.set("HOME", (place.path() / c.home).string());
        env.set("XDG_DATA_HOME", (place.path() / "data").string());
        c.plant(place);
        const fs::path prefix = place.path() / c.prefix;
        base::LogCapture log;

        removeApplication(prefix / "bin/Tessora");

        // The trash names the item after the last part of the prefix: "opt/Tessora" is looked for
        // at "data/Trash/files/Tessora".
        EXPECT_EQ(fs::exists(place.path() / "data/Trash/files" / prefix.filename()), c.trashed);
        EXPECT_EQ(fs::exists(prefix), !c.trashed);
        if (*c.stays) {
            EXPECT_TRUE(fs::exists(place.path() / c.stays));
        }
        EXPECT_TRUE(hasLineStartingWith(log, c.logStart));
        // The word "entfernt" occurs only in the expected lines of cases that remove file by file,
        // so it selects them without another field in the table.
        if (std::string(c.logStart).find("entfernt") != std::string::npos) {
            // Only what the list names went.
            EXPECT_FALSE(fs::exists(prefix / "bin/Tessora"));
            // The helper was the only file below libexec, so the emptied folders must be gone as
            // well. "bin" is not checked this way, because in one case it still holds the user's
            // script.
            EXPECT_FALSE(fs::exists(prefix / "libexec"));
        }
    }
}

// A list naming places outside the prefix, or reaching them through a link, removes nothing
// there: only the link itself goes.
TEST_F(RemovalTest, ListedFilesAreRemovedBelowThePrefixOnlyAndNeverThroughALink) {
    const fs::path prefix = scratch.path() / "HOME/Tessora";
    scratch.write("draussen/bleibt.txt", "x");
    scratch.write("draussen/lib/x.so", "x");
    scratch.write("HOME/Tessora/bin/Tessora", "x");
    scratch.write("HOME/Tessora/notizen.txt", "x");
    // The entries in turn: a plain file, a link, a file reached through the linked folder "lib", a
    // path climbing out of the prefix, an absolute path, a second spelling of the first file, and
    // the list itself. Only the first, second and last name something to delete below the prefix;
    // the sixth is gone by its turn.
    scratch.write("HOME/Tessora/share/tessora/install-manifest.txt",
                  "bin/Tessora\nbin/verweis\nlib/x.so\n../draussen/bleibt.txt\n"
                  "/etc/hostname\n./bin/Tessora\nshare/tessora/install-manifest.txt\n");
    fs::create_symlink(scratch.path() / "draussen/bleibt.txt", prefix / "bin/verweis");
    fs::create_symlink(scratch.path() / "draussen/lib", prefix / "lib");

    removeApplication(prefix / "bin/Tessora");

    // symlink_status looks at the link itself. A plain exists() would follow it and report on the
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(prefix / "bin/verweis")));
    // Both entries of "bin" were listed, so the emptied folder goes too.
    EXPECT_FALSE(fs::exists(prefix / "bin"));
    EXPECT_TRUE(fs::exists(scratch.path() / "draussen/bleibt.txt"));
    EXPECT_TRUE(fs::exists(scratch.path() / "draussen/lib/x.so"));
    EXPECT_TRUE(fs::exists(prefix / "notizen.txt"));
    // "lib" itself is not on the list, only a file behind it, so the link stays.
    EXPECT_TRUE(fs::exists(fs::symlink_status(prefix / "lib")));
}

TEST_F(RemovalTest, AnAnswerOrCompletionAfterTheModelIsGoneDoesNothing) {
    ASSERT_TRUE(LoginItem().enable());
    // The extension's completion still on its way.
    makeRemovalModel(bauteile()).uninstall();
    // The model goes before settle() runs, so the completion arrives when there is nobody left to
    // act on it.
    model.reset();
    settle();
    // The question still open.
    alerts->halten = true;
    // The answer is the one that goes on. If it still reached a removal, the entry would vanish
    // and a quit would be counted, so the checks below would notice.
    alerts->antworten.push_back({.knopf = 0, .text = {}});
    makeRemovalModel(bauteile()).finishUninstall("Entfernen läuft schon");
    model.reset();
    // Delivers the held answer now, after the model that asked has been destroyed.
    alerts->beantworte();
    settle();

    EXPECT_TRUE(fs::exists(LoginItem::file()));
    EXPECT_TRUE(afterQuit.empty());
    EXPECT_EQ(ticketKeysCleared, 0);
    EXPECT_EQ(quits, 0);
}

}  // namespace
}  // namespace tessora
