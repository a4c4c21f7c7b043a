// The install script run directly under dash, the two helpers it uses (tessora-swap and
// tessora-relaunch, as built) and installAndRelaunch, on small trees in a temporary folder.

#include "NorvUpdateKit/UpdateInstallation.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "NorvUpdateKit/BundleInfo.h"
#include "base/Process.h"

namespace tessora::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The helpers come from the build folder named by a compile-time macro, so the tests run what this
// build produced and need no installation.
const fs::path helperFolder = fs::path(TESSORA_BINARY_DIR) / "libexec" / "tessora";

// A file that cannot be opened reads as an empty string, not as an error. Callers that must tell a
// missing file from an empty one ask fs::exists first, as launchLines and appears do.
std::string readText(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of its statement, so the text is on disk before the
// permissions change and a script can be started right after the call. Setting the permissions
// explicitly makes them independent of the umask.
void writeText(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, perms);
}

// A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines. Empty text gives
// none.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// A tree as an installation looks to the script: bin/Tessora printing its build, Info.json and
// the built helpers.
void makeTree(const fs::path& root, int build, bool withSwap = true) {
    writeText(root / "bin" / "Tessora", "#!/bin/sh\necho " + std::to_string(build) + "\n",
              fs::perms(0755));
    // CFBundleVersion is written as a JSON string, while readBundleBuild hands the tests a number:
    // "411" here is compared with 411 there.
    writeText(root / "share" / "tessora" / "Info.json",
              R"({"CFBundleIdentifier":"software.ombrelon.tessora","CFBundleVersion":")" +
                  std::to_string(build) + "\"}\n");
    // copy_file makes no parent folders, so this one has to exist first. It also throws when its
    // target exists, so a root can be filled once and must be removed before it is filled again.
    fs::create_directories(root / "libexec" / "tessora");
    if (withSwap) fs::copy_file(helperFolder / "tessora-swap", swapHelperPath(root));
    fs::copy_file(helperFolder / "tessora-relaunch", relaunchHelperPath(root));
}

// A PID that has ended: a child that ran and was collected.
pid_t endedPid() {
    // The wait matters: an ended child that nobody collected keeps its PID as a zombie, and a
    // check for that PID would still find it.
    auto child = base::ChildProcess::spawn({.executable = "/bin/true", .stdoutMode = base::StreamMode::null});
    EXPECT_TRUE(child);
    const pid_t pid = child->pid();
    EXPECT_TRUE(child->wait());
    return pid;
}

// Gives each test its own root with the paths the script is called with. DEST, the staged tree and
// the previous tree are siblings in opt, so moving one into another's place is a rename within one
// folder. SetUp creates none of the three; a test that leaves one out is testing its absence.
class InstallScriptFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The PID keeps parallel test processes apart and the counter keeps tests within one
        // process apart: the second test of process 1234 works in install-script-1234-2. A folder
        // left by an earlier process with the same PID is removed first.
        static int made = 0;
        root = fs::path(::testing::TempDir()) /
               ("install-script-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
        fs::remove_all(root);
        opt = root / "opt";
        dest = opt / "Tessora";
        staged = opt / ".Tessora-update-412";
        backup = opt / ".Tessora-previous";
        launches = root / "launches";
        script = root / "install.sh";
        fs::create_directories(opt);
        // The script runs from a file holding exactly what installScript() returns, so the tests
        // exercise the text the updater itself writes out.
        writeText(script, std::string(installScript()));
    }
    void TearDown() override { fs::remove_all(root); }

    // A launcher that writes one "launch" line and then each argument on a line of its own.
    fs::path recordingLauncher(int exitCode) {
        const fs::path launcher = root / "bin" / "launcher";
        // The file is appended to, so a second launch would show as a second "launch" line instead
        // of replacing the first. printf '%s\n' writes an argument unchanged, where dash's echo
        // would interpret backslashes. The exit code is the caller's choice, to see how the script
        // takes a failing launcher.
        writeText(launcher,
                  "#!/bin/sh\n{ echo launch; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '" +
                      launches.string() + "'\nexit " + std::to_string(exitCode) + "\n",
                  fs::perms(0755));
        return launcher;
    }

    // A status of -1 stands for a run that gave no result; it cannot be mistaken for an exit code.
    struct Outcome {
        int status = -1;
        std::vector<std::string> log;
    };

    // Calls the script with its positional arguments in order: PID, DEST, staged tree, previous
    // tree, launcher, then whatever the relaunched program shall receive. The log is the script's
    // standard output split into lines. A test can pass its own search path to put a replacement
    // command in front of the system's.
    Outcome runScript(pid_t pid, const fs::path& launcher, const std::vector<std::string>& extra,
                      const std::string& path = "/usr/bin:/bin") {
        std::vector<std::string> arguments = {script.string(), std::to_string(pid), dest.string(),
                                              staged.string(), backup.string(), launcher.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const auto result = base::run({.executable = "/usr/bin/dash",
                                       .arguments = arguments,
                                       .environment = {"PATH=" + path, "HOME=/home/probe"}});
        EXPECT_TRUE(result);
        if (!result) return {};
        return {result->status.code, linesOf(base::toString(result->standardOutput))};
    }

    // The launcher creates this file on its first run, so a missing file means that nothing was
    // launched and gives an empty list.
    std::vector<std::string> launchLines() const {
        return fs::exists(launches) ? linesOf(readText(launches)) : std::vector<std::string>{};
    }

    fs::path root, opt, dest, staged, backup, launches, script;
};

// One row: which trees exist at the start, how the launcher exits, and what must be left at the
// end. DEST is built as 411 and the staged tree as 412, so the build found in a place afterwards
// tells which tree landed there. The name becomes part of the test's name, so it must be unique
// and made of letters and digits.
struct ScriptCase {
    const char* name;
    bool destPresent;
    // Has an effect only when destPresent is true, since the swap helper is copied into DEST's own
    // tree.
    bool destHasSwap;
    bool stagedPresent;
    int previousBuild;  // 0: no .Tessora-previous before
    int launcherExit;
    int status;
    // The log's first line is left out because it holds a PID known only at run time; the test
    // puts it in front.
    std::vector<std::string> logAfterStart;
    int destBuild;  // −1: DEST absent afterwards
    int stagedBuild;  // −1: STAGED absent afterwards
    int backupBuild;  // −1: .Tessora-previous absent afterwards
    bool launched;
};

class InstallScriptTest : public InstallScriptFixture,
                          public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(InstallScriptTest, EndsWithItsStatusLogAndTrees) {
    const ScriptCase& c = GetParam();
    if (c.destPresent) makeTree(dest, 411, c.destHasSwap);
    if (c.stagedPresent) makeTree(staged, 412);
    if (c.previousBuild > 0) makeTree(backup, c.previousBuild);
    const pid_t pid = endedPid();

    // The PID has already ended, so the script has nothing to wait for and goes straight on to the
    // swap.
    const Outcome outcome = runScript(pid, recordingLauncher(c.launcherExit), {"--x"});

    EXPECT_EQ(outcome.status, c.status);
    std::vector<std::string> expectedLog = {"helper start pid=" + std::to_string(pid) +
                                            " dest=" + dest.string()};
    expectedLog.insert(expectedLog.end(), c.logAfterStart.begin(), c.logAfterStart.end());
    EXPECT_EQ(outcome.log, expectedLog);
    EXPECT_EQ(readBundleBuild(dest), c.destBuild);
    EXPECT_EQ(readBundleBuild(staged), c.stagedBuild);
    EXPECT_EQ(readBundleBuild(backup), c.backupBuild);
    // No row may leave a .old folder beside the previous tree, whether a previous tree was
    // replaced, left alone or never there.
    EXPECT_FALSE(fs::exists(backup.string() + ".old"));
    // Comparing the whole list also catches a second launch. The script puts "-n DEST --args"
    // before the caller's own arguments.
    const std::vector<std::string> once = {"launch", "-n", dest.string(), "--args", "--x"};
    EXPECT_EQ(launchLines(), c.launched ? once : std::vector<std::string>{});
}

// Status 0 means the new tree is in place, even if the launcher then failed with 7. Status 5 is a
// failed swap, after which the old program is started again if there is one; status 4 is a missing
// swap helper, which starts nothing. "kept previous" appears only where a tree was displaced, so
// not in the row without DEST. In the last row the older 410 survives, because it gives way only
// after a swap that worked.
INSTANTIATE_TEST_SUITE_P(
    InstallScript, InstallScriptTest,
    ::testing::Values(
        ScriptCase{"SwapsRelaunchesAndKeepsThePrevious", true, true, true, 0, 0, 0,
                   {"swapped", "relaunched rc=0", "kept previous"}, 412, -1, 411, true},
        ScriptCase{"AnOlderPreviousMakesRoomOnlyAfterTheSwap", true, true, true, 410, 0, 0,
                   {"swapped", "relaunched rc=0", "kept previous"}, 412, -1, 411, true},
        ScriptCase{"ALauncherFailingStillKeepsThePrevious", true, true, true, 0, 7, 0,
                   {"swapped", "relaunched rc=7", "kept previous"}, 412, -1, 411, true},
        ScriptCase{"MissingStagedRelaunchesTheOldProgramOnce", true, true, false, 0, 0, 5,
                   {"swap-failed, restoring", "relaunched rc=0"}, 411, -1, -1, true},
        ScriptCase{"MissingStagedWithoutDestLaunchesNothing", false, true, false, 0, 0, 5,
                   {"swap-failed, restoring"}, -1, -1, -1, false},
        ScriptCase{"WithoutDestTheStagedTreeIsMovedIntoPlace", false, true, true, 0, 0, 0,
                   {"swapped", "relaunched rc=0"}, 412, -1, -1, true},
        ScriptCase{"NoInstalledSwapChangesNothing", true, false, true, 410, 0, 4,
                   {"move-old-failed"}, 411, 412, 410, false}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

TEST_F(InstallScriptFixture, ALivePidTimesOutAndNothingChanges) {
    makeTree(dest, 411);
    makeTree(staged, 412);
    // `sleep` from PATH returns at once, so the 600 waits take no time.
    const fs::path fakeBin = root / "fake-bin";
    // The replacement has to be executable and first in the search path, or the script would find
    // the real sleep and wait in earnest.
    writeText(fakeBin / "sleep", "#!/bin/sh\nexit 0\n", fs::perms(0755));
    // Started by its full path, so this child is the real sleep and stays alive while the script
    // polls its PID.
    auto alive = base::ChildProcess::spawn({.executable = "/bin/sleep", .arguments = {"600"},
                                            .stdoutMode = base::StreamMode::null});
    ASSERT_TRUE(alive);

    const Outcome outcome =
        runScript(alive->pid(), recordingLauncher(0), {}, fakeBin.string() + ":/usr/bin:/bin");

    EXPECT_EQ(outcome.status, 3);
    // The size is asserted first because the next line indexes the second entry. Two lines also
    // mean that nothing was logged after the timeout.
    ASSERT_EQ(outcome.log.size(), 2u);
    EXPECT_EQ(outcome.log[1], "timeout waiting for " + std::to_string(alive->pid()));
    EXPECT_EQ(readBundleBuild(dest), 411);
    EXPECT_EQ(readBundleBuild(staged), 412);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(launchLines(), std::vector<std::string>{});
}

TEST_F(InstallScriptFixture, RelaunchArgumentsArriveWhole) {
    makeTree(dest, 411);
    makeTree(staged, 412);
    // Each argument breaks under a different mistake: "a b" under word splitting, "it's" under
    // careless quoting, "$HOME" under a second expansion. runScript sets HOME to /home/probe, so
    // an expansion would show up in the list.
    const std::vector<std::string> arguments = {"a b", "it's", "$HOME"};

    const Outcome outcome = runScript(endedPid(), recordingLauncher(0), arguments);

    EXPECT_EQ(outcome.status, 0);
    const std::vector<std::string> expected = {"launch", "-n", dest.string(), "--args",
                                               "a b", "it's", "$HOME"};
    EXPECT_EQ(launchLines(), expected);
}

TEST_F(InstallScriptFixture, ALeftoverFromAKilledKeepIsReplaced) {
    makeTree(dest, 411);
    makeTree(staged, 412);
    // A .old folder from an interrupted run already occupies the name. There is no previous tree
    // here, so the 411 found there afterwards can only be the displaced DEST, and the 409 must be
    // gone.
    makeTree(backup.string() + ".old", 409);

    const Outcome outcome = runScript(endedPid(), recordingLauncher(0), {});

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.log.back(), "kept previous");
    EXPECT_EQ(readBundleBuild(backup), 411);
    EXPECT_FALSE(fs::exists(backup.string() + ".old"));
}

// A kill between the swap and the keep leaves the displaced tree where the staged one was, and
// the record the script wrote before the swap. Only a staged folder beside DEST whose build is
// older than DEST's (the swap happened) becomes the previous tree; the record goes either way.
TEST_F(InstallScriptFixture, AKeepThatAKillLeftUndoneIsFinishedFromTheRecord) {
    struct Fall {
        const char* name;
        int stagedBuild;
        bool beside;  // the record names the staged folder beside DEST, not one elsewhere
        // 410 is the build the previous tree starts with, so it also means "unchanged": the checks
        // below derive the return value and the fate of the named folder from it.
        int backupBuild;
    };
    // DEST is 412 in each row. 411 is older, so the swap happened and the tree is kept; 413 is
    // newer, so it is still waiting to be installed. The last row has a fitting build but the
    // wrong parent folder.
    const Fall faelle[] = {
        {"swapped, then killed", 411, true, 411},
        {"killed before the swap", 413, true, 410},
        {"a record naming a folder elsewhere", 411, false, 410},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        // The rows share one fixture, and makeTree cannot fill a folder that still holds the
        // copied helpers.
        for (const fs::path& p : {dest, staged, backup, root / "anderswo"}) fs::remove_all(p);
        makeTree(dest, 412);
        makeTree(backup, 410);
        // Keeps the staged folder's own name, so that the parent folder is the one difference the
        // function can refuse it for.
        const fs::path named = f.beside ? staged : root / "anderswo" / staged.filename();
        makeTree(named, f.stagedBuild);
        writeText(pendingPreviousPath(dest), named.string() + "\n");

        EXPECT_EQ(finishKeepingPrevious(dest), f.backupBuild != 410);
        EXPECT_EQ(readBundleBuild(backup), f.backupBuild);
        EXPECT_EQ(readBundleBuild(dest), 412);
        EXPECT_EQ(fs::exists(named), f.backupBuild == 410);
        EXPECT_FALSE(fs::exists(pendingPreviousPath(dest)));
        EXPECT_FALSE(fs::exists(backup.string() + ".old"));
    }
    EXPECT_FALSE(finishKeepingPrevious(dest));  // no record: nothing to do
}

// The rows are, in order: too few arguments, a PID with a letter in it, an empty PID, an empty
// path for the previous tree, and a relative DEST. All end with status 2 and both trees stay as
// they were.
TEST_F(InstallScriptFixture, BadArgumentsChangeNothing) {
    makeTree(dest, 411);
    makeTree(staged, 412);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{script.string(), "1", dest.string()},
          std::vector<std::string>{script.string(), "12x", dest.string(), staged.string(),
                                   backup.string(), "/bin/true"},
          std::vector<std::string>{script.string(), "", dest.string(), staged.string(),
                                   backup.string(), "/bin/true"},
          std::vector<std::string>{script.string(), "1", dest.string(), staged.string(), "",
                                   "/bin/true"},
          std::vector<std::string>{script.string(), "1", "Tessora", staged.string(),
                                   backup.string(), "/bin/true"}}) {
        const auto result = base::run({.executable = "/usr/bin/dash", .arguments = arguments,
                                       .environment = {"PATH=/usr/bin:/bin"}});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status.code, 2) << arguments[1];
    }
    EXPECT_EQ(readBundleBuild(dest), 411);
    EXPECT_EQ(readBundleBuild(staged), 412);
}

struct SwapRun {
    int status = -1;
    std::string errors;
};

// Runs the built helper directly, without the script. Its standard error is kept because different
// failures share status 1 and differ only in their text.
SwapRun runSwap(const std::vector<std::string>& arguments) {
    const auto result = base::run({.executable = (helperFolder / "tessora-swap").string(),
                                   .arguments = arguments});
    EXPECT_TRUE(result);
    if (!result) return {};
    return {result->status.code, base::toString(result->standardError)};
}

// Both places are checked because a plain rename would also put 412 into DEST; only an exchange
// leaves 411 where the staged tree was.
TEST_F(InstallScriptFixture, SwapExchangesTwoTreesInOneStep) {
    makeTree(dest, 411);
    makeTree(staged, 412);
    const SwapRun swapped = runSwap({staged.string(), dest.string()});
    EXPECT_EQ(swapped.status, 0);
    EXPECT_EQ(swapped.errors, "");
    EXPECT_EQ(readBundleBuild(dest), 412);
    EXPECT_EQ(readBundleBuild(staged), 411);
}

TEST_F(InstallScriptFixture, SwapFailuresSayWhyAndMoveNothing) {
    makeTree(dest, 411);
    // The staged tree was not made, so the exchange fails with the system's text for a missing
    // path.
    const SwapRun missing = runSwap({staged.string(), dest.string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.errors, "tessora-swap: No such file or directory\n");
    const SwapRun usage = runSwap({dest.string()});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.errors, "tessora-swap: usage: tessora-swap A B\n");
    EXPECT_EQ(readBundleBuild(dest), 411);
}

TEST_F(InstallScriptFixture, RelaunchTakesOnlyItsOneForm) {
    const fs::path relaunch = helperFolder / "tessora-relaunch";
    // The accepted form is "-n TREE --args", followed by the program's arguments. Each row breaks
    // one part of it: nothing at all, no --args, no -n, an empty tree, another option, a shortened
    // --args.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"-n", dest.string()},
          std::vector<std::string>{dest.string(), "--args"},
          std::vector<std::string>{"-n", "", "--args"},
          std::vector<std::string>{"-x", dest.string(), "--args"},
          std::vector<std::string>{"-n", dest.string(), "--arg"}}) {
        const auto result = base::run({.executable = relaunch.string(), .arguments = arguments,
                                       .environment = {"PATH=/usr/bin:/bin"}});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status.code, 2) << ::testing::PrintToString(arguments);
    }
}

// Waits for a file another process writes; the bound is only against a hang.
bool appears(const fs::path& path, const std::string& lastLine) {
    // 1200 rounds of 100 ms bound the wait at about two minutes.
    for (int i = 0; i < 1200; ++i) {
        if (fs::exists(path)) {
            const std::vector<std::string> lines = linesOf(readText(path));
            // The line has to be the last one at the moment of a look. Callers therefore wait for
            // a line after which the writer stops or pauses; one quickly followed by another could
            // be missed.
            if (!lines.empty() && lines.back() == lastLine) return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST_F(InstallScriptFixture, RelaunchStartsTheTreesProgramWithItsArgumentsDetached) {
    const fs::path seen = root / "seen";
    writeText(dest / "bin" / "Tessora",
              "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
              "[ -t 0 ] || echo stdin-not-a-terminal; echo end; } > '" + seen.string() + "'\n",
              fs::perms(0755));
    const auto result = base::run({.executable = (helperFolder / "tessora-relaunch").string(),
                                   .arguments = {"-n", dest.string(), "--args", "a b", "it's"},
                                   .environment = {"PATH=/usr/bin:/bin"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status.code, 0);
    // The helper may return before the program it started has written its lines, so the file is
    // waited for and not read at once.
    ASSERT_TRUE(appears(seen, "end"));
    EXPECT_EQ(linesOf(readText(seen)),
              (std::vector<std::string>{"a b", "it's", "stdin-not-a-terminal", "end"}));
}

// The claims stay empty, so the build numbers in the refusals below can only have come from the
// trees themselves.
StagedUpdate stagedUpdate(const fs::path& staged, const fs::path& dest) {
    return {.claims = {}, .stagedBundle = staged, .destination = dest};
}

// A 0 in either field leaves that Info.json out, and the message then reports the build as -1.
struct NotNewerCase {
    int installed;  // 0: no DEST
    int offered;    // 0: staged tree without Info.json
    const char* payload;
};

class NotNewerTest : public InstallScriptFixture,
                     public ::testing::WithParamInterface<NotNewerCase> {};

TEST_P(NotNewerTest, RefusesBeforeWritingAnything) {
    if (GetParam().installed > 0) makeTree(dest, GetParam().installed);
    if (GetParam().offered > 0) {
        makeTree(staged, GetParam().offered);
    } else {
        fs::create_directories(staged);
    }
    // The test does not create this folder, so finding it afterwards would mean that something was
    // written before the refusal.
    const fs::path work = root / "work";

    const auto result = installAndRelaunch(stagedUpdate(staged, dest), {},
                                           relaunchHelperPath(dest), {.workDirectory = work});

    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<SelfUpdateError>(result.error()),
              SelfUpdateError::install(GetParam().payload));
    EXPECT_FALSE(fs::exists(work));
}

// An equal build is refused just like an older one. With both missing, -1 is not newer than -1, so
// that is refused as well.
INSTANTIATE_TEST_SUITE_P(InstallAndRelaunch, NotNewerTest,
                         ::testing::Values(NotNewerCase{412, 412, "not newer: installed 412, staged 412"},
                                           NotNewerCase{413, 412, "not newer: installed 413, staged 412"},
                                           NotNewerCase{0, 0, "not newer: installed -1, staged -1"},
                                           NotNewerCase{411, 0, "not newer: installed 411, staged -1"}));

TEST_F(InstallScriptFixture, InstallAndRelaunchStartsTheScriptThatSwapsOnceWeHaveEnded) {
    makeTree(dest, 411);
    makeTree(staged, 412);
    const fs::path work = root / "work";
    // Leftovers of an earlier run: the old log line must not show up in the full comparison at the
    // end, and the stale script must be replaced by the current one.
    writeText(work / "install.log", "an earlier run\n");
    writeText(work / "install.sh", "echo stale\n");
    // The script waits for this child, which stands in for the host that ends after the call.
    auto host = base::ChildProcess::spawn({.executable = "/bin/sleep", .arguments = {"600"},
                                           .stdoutMode = base::StreamMode::null});
    ASSERT_TRUE(host);

    // The staged path carries a trailing slash on purpose and must still work as the same folder.
    // Passing the child's PID makes the script wait for that child and not for the test process.
    const auto result = installAndRelaunch(stagedUpdate(staged.string() + "/", dest),
                                           {"a b", "it's"}, recordingLauncher(0),
                                           {.workDirectory = work, .processID = host->pid()});
    ASSERT_TRUE(result) << failurePayload(result.error());

    EXPECT_EQ(readText(work / "install.sh"), installScript());
    const std::string start =
        "helper start pid=" + std::to_string(host->pid()) + " dest=" + dest.string();
    // Once the start line is there the script is running, so DEST still at 411 shows that it waits
    // for the host and does not merely start late.
    ASSERT_TRUE(appears(work / "install.log", start)) << readText(work / "install.log");
    EXPECT_EQ(readBundleBuild(dest), 411) << "swapped before the host ended";
    ASSERT_TRUE(host->kill());
    // Collecting the child is what makes its PID disappear; as a zombie it would keep the script
    // waiting.
    ASSERT_TRUE(host->wait());

    ASSERT_TRUE(appears(work / "install.log", "kept previous")) << readText(work / "install.log");
    EXPECT_EQ(linesOf(readText(work / "install.log")),
              (std::vector<std::string>{start, "swapped", "relaunched rc=0", "kept previous"}));
    EXPECT_EQ(readBundleBuild(dest), 412);
    EXPECT_EQ(readBundleBuild(previousTreePath(dest)), 411);
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(launchLines(), (std::vector<std::string>{"launch", "-n", dest.string(), "--args",
                                                       "a b", "it's"}));
}

TEST_F(InstallScriptFixture, AWorkFolderThatCannotBeMadeIsTheSystemsError) {
    makeTree(staged, 412);
    // A regular file where a parent folder is needed makes creating the work folder fail with
    // ENOTDIR. With no DEST the installed build is -1, so 412 passes the check for a newer build
    // and the call gets as far as the folder.
    writeText(root / "file", "");

    const auto result = installAndRelaunch(stagedUpdate(staged, dest), {}, relaunchHelperPath(dest),
                                           {.workDirectory = root / "file" / "work"});

    ASSERT_FALSE(result);
    ASSERT_TRUE(std::holds_alternative<std::error_code>(result.error()));
    EXPECT_EQ(std::get<std::error_code>(result.error()), std::errc::not_a_directory);
}

// Only path arithmetic; none of these folders has to exist. A trailing slash must not put the
// previous tree inside DEST, and "/opt/./Tessora" has to come out without its dot.
TEST(UpdateInstallationTest, PlacesBesideAndInsideDest) {
    EXPECT_EQ(previousTreePath("/home/a/.local/opt/Tessora/"),
              fs::path("/home/a/.local/opt/.Tessora-previous"));
    EXPECT_EQ(relaunchHelperPath("/opt/Tessora"),
              fs::path("/opt/Tessora/libexec/tessora/tessora-relaunch"));
    EXPECT_EQ(swapHelperPath("/opt/./Tessora"), fs::path("/opt/Tessora/libexec/tessora/tessora-swap"));
}

}  // namespace
}  // namespace tessora::update
