/*
 * Runs real system programs as children and checks what comes back: exit status, output,
 * environment, descriptors, signals and error codes, and how a byte stream is split into lines.
 * shell() turns a script into SpawnOptions, which outputOf() passes to run() or a test passes to
 * ChildProcess::spawn(); the child's stdout descriptor can then feed a LineReader. Order matters
 * in many tests: a child's stdin must be closed before its output can end, and a reader thread
 * must be stopped before the lines gathered in Received are read without the lock. Detached
 * children are still collected with waitpid(), so none stays behind as a zombie.
 */
#include "base/LineReader.h"
#include "base/Process.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <sstream>
#include <thread>
#include <tuple>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tessora::base {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// PATH is the whole environment of the script, which lets it call cat, head or ls by bare name.
// The stream modes keep their defaults; other tests rely on stdout being readable through
// stdoutFd() with these options.
SpawnOptions shell(std::string script) {
    return {.executable = "/bin/sh",
            .arguments = {"-c", std::move(script)},
            .environment = {"PATH=/usr/bin:/bin"}};
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failed run
// the caller compares against an empty string. The exit status is not looked at, so a child that
// prints the right text and then fails still passes.
std::string outputOf(const SpawnOptions& options, ByteView input = {}) {
    auto result = run(options, input);
    EXPECT_TRUE(result) << describe(result.error());
    return result ? toString(result->standardOutput) : std::string();
}

// Both ends close-on-exec, as every descriptor we open.
struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        // Resetting to -1 makes a second close a no-op. A test may close one end early, and
        // without the reset the destructor would close that number again, which might by then
        // belong to another descriptor.
        if (ends[0] >= 0) ::close(ends[0]);
        ends[0] = -1;
    }
    void closeWrite() {
        if (ends[1] >= 0) ::close(ends[1]);
        ends[1] = -1;
    }
    // One write() with no retry: a short count is reported as a test failure. The texts used here
    // are far smaller than a pipe's buffer.
    void write(std::string_view text) const {
        EXPECT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    int ends[2] = {-1, -1};
};

// With WNOHANG, waitpid() gives 0 for a running child and its pid for an ended one that nobody has
// collected; both count as still ours. ECHILD means the child has been collected. Asking about an
// ended child also collects it, so a second call would answer differently.
bool isStillOurChild(pid_t pid) {
    return !(::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

TEST(ChildProcessTest, ReportsHowTheChildEnded) {
    struct Case {
        SpawnOptions options;
        ExitStatus expected;
    };
    // In the last case $$ is the shell's own pid, so the shell itself dies by the signal and code
    // holds the signal number, 9, rather than an exit code.
    const Case cases[] = {
        {{.executable = "/bin/true"}, {.signalled = false, .code = 0}},
        {{.executable = "/bin/false"}, {.signalled = false, .code = 1}},
        {shell("exit 7"), {.signalled = false, .code = 7}},
        {shell("kill -9 $$"), {.signalled = true, .code = SIGKILL}},
    };
    for (const Case& c : cases) {
        auto child = ChildProcess::spawn(c.options);
        ASSERT_TRUE(child) << c.options.executable;
        const auto status = child->wait();
        ASSERT_TRUE(status);
        // The two programs without arguments need the empty check, since back() on an empty vector
        // is undefined.
        EXPECT_EQ(*status, c.expected)
            << c.options.executable << ' ' << (c.options.arguments.empty() ? "" : c.options.arguments.back());
    }
}

TEST(ChildProcessTest, RunSeparatesOutputAndErrors) {
    // A non-zero exit is an ordinary result of run(), not an error: the value is present and
    // carries status 4 together with both outputs.
    const auto result = run(shell("echo out; echo err >&2; exit 4"));
    ASSERT_TRUE(result);
    EXPECT_EQ(toString(result->standardOutput), "out\n");
    EXPECT_EQ(toString(result->standardError), "err\n");
    EXPECT_EQ(result->status, (ExitStatus{.signalled = false, .code = 4}));
}

TEST(ChildProcessTest, RunFeedsInputWhileBothPipesCarryMegabytes) {
    // The child fills stderr before it reads any input, and again after echoing it: writing all
    // input first, or reading one pipe to its end first, would stall both sides.
    Bytes input(2 * 1024 * 1024);
    // 251 does not divide the usual block sizes, so a lost or swapped block shows up: 4096 % 251
    // is 80, which means the pattern is shifted by 80 after each 4096 bytes.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i % 251);
    const auto result = run(
        shell("head -c 1000000 /dev/zero >&2; cat; head -c 1000000 /dev/zero >&2"), input);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->status.succeeded());
    EXPECT_EQ(result->standardOutput, input);
    EXPECT_EQ(result->standardError, Bytes(2000000, 0));
}

TEST(ChildProcessTest, StdinRoundTripThroughCat) {
    auto child = ChildProcess::spawn({.executable = "/bin/cat",
                                      .stdinMode = StreamMode::pipe,
                                      .stdoutMode = StreamMode::pipe});
    ASSERT_TRUE(child);
    // Three line endings in one stream: a bare newline, a CR LF pair that must lose both
    // characters, and a last line with no terminator, which counts only once the end of file is
    // seen.
    ASSERT_TRUE(child->writeStdin(asBytes("eins\nzwei\r\n")));
    ASSERT_TRUE(child->writeStdin(asBytes("drei")));
    // cat ends when its input ends. With our write end still open, the read for "drei" below would
    // wait forever, because nothing would mark that line as finished.
    child->closeStdin();

    LineReader lines(child->stdoutFd());
    EXPECT_EQ(lines.next(), "eins");
    EXPECT_EQ(lines.next(), "zwei");
    EXPECT_EQ(lines.next(), "drei");
    EXPECT_EQ(lines.next(), std::nullopt);
    EXPECT_FALSE(lines.failed());
    EXPECT_TRUE(child->wait()->succeeded());
}

TEST(ChildProcessTest, GivenDescriptorChainsTwoChildrenWithoutAShell) {
    auto erster = ChildProcess::spawn({.executable = "/bin/cat",
                                       .stdinMode = StreamMode::pipe,
                                       .stdoutMode = StreamMode::pipe});
    ASSERT_TRUE(erster);
    // The second child reads straight from the pipe that the first one writes to, so no data
    // passes through this process between them.
    auto zweiter = ChildProcess::spawn({.executable = "/usr/bin/tr",
                                        .arguments = {"a-z", "A-Z"},
                                        .stdinMode = StreamMode::descriptor,
                                        .stdinDescriptor = erster->stdoutFd(),
                                        .stdoutMode = StreamMode::pipe});
    ASSERT_TRUE(zweiter);
    // The second child holds its own copy; ours must go, or it never sees end of file.
    erster->takeStdout().reset();
    ASSERT_TRUE(erster->writeStdin(asBytes("kette\n")));
    // The end of input travels down the chain: cat sees it and exits, which closes the last write
    // end of the middle pipe, and then tr sees it too.
    erster->closeStdin();

    LineReader lines(zweiter->stdoutFd());
    EXPECT_EQ(lines.next(), "KETTE");
    EXPECT_EQ(lines.next(), std::nullopt);
    EXPECT_TRUE(zweiter->wait()->succeeded());

    // Descriptor mode without a stdinDescriptor is refused by spawn() itself, so no child is
    // started with an undefined stdin.
    auto ohne = ChildProcess::spawn({.executable = "/bin/cat",
                                     .stdinMode = StreamMode::descriptor});
    ASSERT_FALSE(ohne);
    EXPECT_EQ(ohne.error(), ProcessError::invalidOptions);
}

TEST(ChildProcessTest, EnvironmentIsExactlyWhatWasPassed) {
    struct Case {
        std::vector<std::string> environment;
        std::string printed;
    };
    // An empty list gives the child an empty environment; it does not mean that ours is inherited.
    // The second case also pins the order, a value with a space and non-ASCII letters, and an
    // empty value.
    const Case cases[] = {
        {{}, ""},
        {{"A=1", "B=zwei Wörter", "EMPTY="}, "A=1\nB=zwei Wörter\nEMPTY=\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outputOf({.executable = "/usr/bin/env", .environment = c.environment}),
                  c.printed);
}

TEST(ChildProcessTest, CopyEnvironmentExceptDropsTheDeniedNamesAndLoaderVariables) {
    ::setenv("TESSORA_PROBE_ONE", "1", 1);
    ::setenv("TESSORA_OTHER", "2", 1);
    ::setenv("LD_TESSORA_PROBE", "3", 1);
    // One pattern with a trailing star and one exact name. LD_TESSORA_PROBE matches neither, so
    // its absence below shows that loader variables are dropped without being listed.
    const std::string_view denyList[] = {"TESSORA_PROBE_*", "PATH"};
    const auto copied = copyEnvironmentExcept(denyList);
    ::unsetenv("TESSORA_PROBE_ONE");
    ::unsetenv("TESSORA_OTHER");
    ::unsetenv("LD_TESSORA_PROBE");

    // Callers include the "=" to test for a whole name: "PATH=" does not match an entry such as
    // "PATHX=1". "LD_" without it matches the whole family.
    const auto has = [&](std::string_view prefix) {
        return std::any_of(copied.begin(), copied.end(),
                           [&](const std::string& entry) { return entry.starts_with(prefix); });
    };
    EXPECT_TRUE(has("TESSORA_OTHER=2"));
    EXPECT_FALSE(has("TESSORA_PROBE_ONE="));
    EXPECT_FALSE(has("LD_"));
    EXPECT_FALSE(has("PATH="));
}

// A child that is to outlive us: its own session, and an owner that lets it go unharmed.
TEST(ChildProcessTest, NewSessionLeadsItsOwnSessionAndADetachedChildLivesOn) {
    // 1 when the shell leads its session (its session id, field 6 of its stat, is its pid)
    const std::string leads = "set -- $(cat /proc/$$/stat); [ \"$6\" = $$ ] && echo 1 || echo 0";
    // The unquoted $(...) splits the stat line into positional parameters, so $6 is the session
    // id. Without newSession the shell stays in the session of the test, hence 0.
    EXPECT_EQ(outputOf({.executable = "/bin/sh", .arguments = {"-c", leads}}), "0\n");
    EXPECT_EQ(outputOf({.executable = "/bin/sh", .arguments = {"-c", leads}, .newSession = true}),
              "1\n");

    // Thirty seconds is far longer than the checks below need, yet the process would still end by
    // itself if the test stopped halfway.
    auto child = ChildProcess::spawn({.executable = "/bin/sleep", .arguments = {"30"},
                                      .stdoutMode = StreamMode::null, .newSession = true});
    ASSERT_TRUE(child);
    // Must be read before detach(), after which pid() returns -1 and the child could no longer be
    // checked or collected here.
    const pid_t pid = child->pid();
    child->detach();
    EXPECT_EQ(child->pid(), -1);
    EXPECT_EQ(child->kill().error(), ProcessError::notRunning);
    { ChildProcess gone = std::move(*child); }  // dropping the empty owner signals nothing
    // Signal 0 delivers nothing; the call only checks that the pid still exists and may be
    // signalled.
    EXPECT_EQ(::kill(pid, 0), 0) << "the detached child was ended";
    ::kill(pid, SIGKILL);
    int status = 0;
    // Detaching changes the owner object, not the kernel's view: the process is still our child
    // and has to be collected here.
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(ChildProcessTest, CopyEnvironmentTakesOnlyAllowedNamesAndNeverLoaderVariables) {
    ::setenv("TESSORA_PROBE_ONE", "1", 1);
    ::setenv("TESSORA_OTHER", "2", 1);
    ::setenv("LD_TESSORA_PROBE", "3", 1);
    // The loader variable is allowed twice, by pattern and by its exact name, and must still be
    // left out.
    const std::string_view allowList[] = {"TESSORA_PROBE_*", "LD_*", "LD_TESSORA_PROBE"};
    const auto copied = copyEnvironment(allowList);
    // Taken while the probe variables are still set; otherwise the checks on the default list
    // would pass without testing anything.
    const auto defaults = copyEnvironment();
    ::unsetenv("TESSORA_PROBE_ONE");
    ::unsetenv("TESSORA_OTHER");
    ::unsetenv("LD_TESSORA_PROBE");

    EXPECT_EQ(copied, std::vector<std::string>{"TESSORA_PROBE_ONE=1"});
    for (const std::string& entry : defaults) {
        EXPECT_FALSE(entry.starts_with("LD_")) << entry;
        EXPECT_FALSE(entry.starts_with("TESSORA_")) << entry;
    }
    // The test may itself run without a PATH, and then there is nothing to compare.
    if (const char* path = std::getenv("PATH")) {
        EXPECT_NE(std::find(defaults.begin(), defaults.end(), std::string("PATH=") + path),
                  defaults.end());
    }
}

TEST(ChildProcessTest, SpawnFailuresAreErrorsNotChildrenExiting127) {
    char scratch[] = "/tmp/tessora-process-XXXXXX";
    // mkdtemp() replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    ASSERT_NE(::mkdtemp(scratch), nullptr);
    const fs::path plainFile = fs::path(scratch) / "not-a-program";
    // The stream is a temporary, so the file is flushed and closed by the end of this statement.
    std::ofstream(plainFile) << "#!/bin/sh\n";
    // With no execute bit at all the kernel refuses to run the file even for root, so the expected
    // error does not depend on who runs the tests.
    fs::permissions(plainFile, fs::perms::owner_read | fs::perms::owner_write);

    struct Case {
        SpawnOptions options;
        ProcessError expected;
    };
    // The relative PATH case starts in /usr, where "bin" would lead to /usr/bin and a real env;
    // finding it would show that relative entries are searched. The string with a null byte is
    // built with an explicit length of 3, since a plain literal would end after "a" and be a valid
    // argument.
    const Case cases[] = {
        {{.executable = "/nonexistent/tool"}, ProcessError::notFound},
        {{.executable = plainFile.string()}, ProcessError::notExecutable},
        {{.executable = "/tmp"}, ProcessError::notExecutable},
        {{.executable = "usr/bin/env"}, ProcessError::invalidOptions},
        {{.executable = ""}, ProcessError::invalidOptions},
        {{.executable = "env"}, ProcessError::notFound},  // no PATH given
        // Relative PATH entries would mean the working directory; they are never searched.
        {{.executable = "env", .environment = {"PATH=bin:.:"}, .workingDirectory = "/usr"},
         ProcessError::notFound},
        {{.executable = "/bin/true", .workingDirectory = "/nonexistent"}, ProcessError::notFound},
        {{.executable = "/bin/echo", .arguments = {std::string("a\0b", 3)}},
         ProcessError::invalidOptions},
        {{.executable = "/bin/true", .environment = {"NO_EQUALS"}}, ProcessError::invalidOptions},
        {{.executable = "/bin/true", .environment = {"=value"}}, ProcessError::invalidOptions},
    };
    for (const Case& c : cases) {
        const auto child = ChildProcess::spawn(c.options);
        ASSERT_FALSE(child) << '"' << c.options.executable << '"';
        EXPECT_EQ(child.error(), c.expected) << '"' << c.options.executable << '"';
    }
    fs::remove_all(scratch);
}

// The missing folder and the empty entry between the two colons are passed over, and the search
// goes on to /usr/bin. The output also shows that the lookup leaves PATH itself unchanged for the
// child.
TEST(ChildProcessTest, BareNameIsFoundInTheGivenPath) {
    EXPECT_EQ(outputOf({.executable = "env", .environment = {"PATH=/nonexistent::/usr/bin"}}),
              "PATH=/nonexistent::/usr/bin\n");
}

TEST(ChildProcessTest, RunsInTheWorkingDirectory) {
    // pwd gets no PWD variable and prints the resolved path, so a temporary folder reached through
    // a symlink has to be resolved here as well.
    const fs::path folder = fs::canonical(fs::temp_directory_path());
    EXPECT_EQ(outputOf({.executable = "/bin/pwd", .workingDirectory = folder}),
              folder.string() + "\n");
}

TEST(ChildProcessTest, ChildSeesOnlyTheThreeStandardDescriptors) {
    // Opened without O_CLOEXEC on purpose: a library in our process might do the same.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    Pipe ours;  // close-on-exec, the ordinary case
    // The shell lists its own descriptors; `true` keeps it from exec'ing ls in its place.
    EXPECT_EQ(outputOf(shell("ls /proc/$$/fd; true")), "0\n1\n2\n");
    ::close(leaky);
}

TEST(ChildProcessTest, ChildStartsWithDefaultSignalsAndEmptyMask) {
    sigset_t blocked;
    sigset_t previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    // A blocked signal and an ignored one both survive exec, so a child would inherit them unless
    // spawning resets them. The old mask and the old SIGHUP action are put back before the first
    // assertion that could leave the test early.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    struct sigaction ignore {};
    struct sigaction previousHup {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, &previousHup);

    // /proc/self is resolved by grep, so these lines describe the child and not the test process.
    const std::string printed =
        outputOf({.executable = "/bin/grep", .arguments = {"-E", "^Sig(Blk|Ign):", "/proc/self/status"}});

    ::sigaction(SIGHUP, &previousHup, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    std::istringstream lines(printed);
    std::string blockedLine, ignoredLine;
    // The kernel lists SigBlk before SigIgn, and grep keeps that order.
    std::getline(lines, blockedLine);
    std::getline(lines, ignoredLine);
    ASSERT_TRUE(blockedLine.starts_with("SigBlk:\t") && ignoredLine.starts_with("SigIgn:\t")) << printed;
    // substr(8) skips the seven characters of "SigBlk:" and the tab. The rest is a hexadecimal
    // mask in which signal n is bit n-1: an inherited block of SIGUSR2, 12 on common Linux
    // platforms, would show as 800.
    EXPECT_EQ(std::stoull(blockedLine.substr(8), nullptr, 16), 0u);
    // glibc's posix_spawn leaves its two internal signals (32 and 33, below SIGRTMIN) ignored in
    // every child; no program can use them, so only the others count.
    const unsigned long long glibcInternal = (1ull << 31) | (1ull << 32);
    // By the same numbering, signals 32 and 33 are bits 31 and 32, which the mask clears. An
    // inherited SIGHUP, signal 1, would leave bit 0 set and fail.
    EXPECT_EQ(std::stoull(ignoredLine.substr(8), nullptr, 16) & ~glibcInternal, 0u) << printed;
}

// A detached child stays ours until we end, so the test can still collect it by its PID.
int waitForDetached(pid_t pid) {
    int status = 0;
    // An interrupted wait is repeated; any other error gives -1, which no ended child can produce.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A signal is folded into the number the way shells do it: SIGKILL, 9, becomes 137. A child
    // killed by a signal can therefore not be mistaken for one that exited with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SpawnDetachedTest, ChildLeadsItsSessionReadsNullAndWritesBothStreamsToTheFile) {
    const fs::path log = fs::path(::testing::TempDir()) / "spawn-detached.log";
    const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(output, 0);
    // Opened without O_CLOEXEC on purpose: a library in our process might do the same.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    // cat inside "in=$(cat)" reads stdin to its end, so it returns at once with nothing on
    // /dev/null, but would hang on an inherited terminal.
    const std::string script =
        "set -- $(cat /proc/$$/stat); [ \"$6\" = $$ ] && echo leads; "
        "echo \"in=$(cat)\"; echo to-stderr >&2; ls /proc/$$/fd; true";
    const auto pid = spawnDetached({.executable = "/bin/sh", .arguments = {"-c", script},
                                    .outputDescriptor = output});
    ::close(leaky);
    ::close(output);
    ASSERT_TRUE(pid) << describe(pid.error());
    // Waiting first means the child has finished writing before the log is read.
    EXPECT_EQ(waitForDetached(*pid), 0);
    std::ifstream file(log);
    std::stringstream text;
    text << file.rdbuf();
    // Text from both streams appears in order and complete, which needs a shared file offset: two
    // separate openings would overwrite each other's bytes.
    EXPECT_EQ(text.str(), "leads\nin=\nto-stderr\n0\n1\n2\n");
}

TEST(SpawnDetachedTest, EnvironmentLacksLoaderAndUnsafeGlibcVariables) {
    ::setenv("LD_LIBRARY_PATH", "/tmp/evil", 1);
    ::setenv("GCONV_PATH", "/tmp/evil", 1);
    ::setenv("TESSORA_DETACHED_PROBE", "kept", 1);
    const fs::path log = fs::path(::testing::TempDir()) / "spawn-detached-env.log";
    const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(output, 0);
    // No environment is given, yet the probe variable must arrive. spawnDetached() passes on a
    // filtered copy of ours, unlike ChildProcess::spawn(), where an empty list means no variables.
    const auto pid = spawnDetached({.executable = "/usr/bin/env", .outputDescriptor = output});
    ::close(output);
    ::unsetenv("LD_LIBRARY_PATH");
    ::unsetenv("GCONV_PATH");
    ::unsetenv("TESSORA_DETACHED_PROBE");
    ASSERT_TRUE(pid) << describe(pid.error());
    EXPECT_EQ(waitForDetached(*pid), 0);
    std::ifstream file(log);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("TESSORA_DETACHED_PROBE=kept\n"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("LD_LIBRARY_PATH="), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("GCONV_PATH="), std::string::npos) << text.str();
}

TEST(SpawnDetachedTest, WithoutAnOutputBothStreamsAreNull) {
    // /dev/full would refuse the writes; /dev/null takes them, so the shell ends with 0.
    const auto pid = spawnDetached({.executable = "/bin/sh",
                                    .arguments = {"-c", "echo out && echo err >&2 && "
                                                        "[ /proc/self/fd/1 -ef /dev/null ] && "
                                                        "[ /proc/self/fd/2 -ef /dev/null ]"}});
    ASSERT_TRUE(pid) << describe(pid.error());
    // The && chain stops at the first failing step and returns its status, so 0 means that both
    // writes worked and both descriptors are the same file as /dev/null.
    EXPECT_EQ(waitForDetached(*pid), 0);
}

TEST(SpawnDetachedTest, RelativeOrMissingProgramsAreErrors) {
    // A bare name is invalid here, while ChildProcess::spawn() looks it up in the given PATH and
    // reports notFound if that fails.
    EXPECT_EQ(spawnDetached({.executable = "sh"}).error(), ProcessError::invalidOptions);
    EXPECT_EQ(spawnDetached({.executable = "/nonexistent/program"}).error(),
              ProcessError::notFound);
    // The number is well formed but is not an open descriptor, and that too is reported as invalid
    // options.
    EXPECT_EQ(spawnDetached({.executable = "/bin/sh", .outputDescriptor = 9999}).error(),
              ProcessError::invalidOptions);
}

TEST(ChildProcessTest, WritingToAChildThatIsGoneFailsInsteadOfRaisingSigpipe) {
    auto child = ChildProcess::spawn({.executable = "/bin/true", .stdinMode = StreamMode::pipe});
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait());  // the read end is gone with the child

    const Bytes lots(1024 * 1024, 'x');
    // Writing to a pipe without a reader raises SIGPIPE, whose default action would end the whole
    // test program; the caller must get an error value instead.
    EXPECT_EQ(child->writeStdin(lots).error(), ProcessError::stdinClosed);
    child->closeStdin();
    // After closeStdin() there is no descriptor left to write to, and the caller sees the same
    // error as for a vanished reader.
    EXPECT_EQ(child->writeStdin(asBytes("x")).error(), ProcessError::stdinClosed);
}

TEST(ChildProcessTest, SignalsGoThroughThePidfd) {
    struct Case {
        Expected<void, ProcessError> (ChildProcess::*send)();
        int signal;
    };
    const Case cases[] = {{&ChildProcess::terminate, SIGTERM}, {&ChildProcess::kill, SIGKILL}};
    for (const Case& c : cases) {
        // cat waits on its open stdin until a signal ends it.
        auto child = ChildProcess::spawn({.executable = "/bin/cat",
                                          .stdinMode = StreamMode::pipe,
                                          .stdoutMode = StreamMode::null});
        ASSERT_TRUE(child);
        // A zero timeout only polls. The timedOut answer proves that the child was still running,
        // so the end seen below comes from the signal.
        EXPECT_EQ(child->waitFor(0ms).error(), ProcessError::timedOut);
        // The call binds tighter than .*, so the member pointer has to be joined to its object in
        // parentheses first.
        ASSERT_TRUE(((*child).*c.send)());
        EXPECT_EQ(child->wait().value(), (ExitStatus{.signalled = true, .code = c.signal}));
    }
}

TEST(ChildProcessTest, AfterTheExitIsCollectedNothingIsSignalled) {
    auto child = ChildProcess::spawn(shell("exit 3"));
    ASSERT_TRUE(child);
    const ExitStatus exited{.signalled = false, .code = 3};
    // The kernel hands out an exit status once. The repeated calls must therefore return a stored
    // copy, and even a zero timeout succeeds.
    EXPECT_EQ(child->wait().value(), exited);
    EXPECT_EQ(child->wait().value(), exited);
    EXPECT_EQ(child->waitFor(0ms).value(), exited);
    // The PID may belong to someone else by now.
    EXPECT_FALSE(isStillOurChild(child->pid()));
    EXPECT_EQ(child->kill().error(), ProcessError::notRunning);
    EXPECT_EQ(child->terminate().error(), ProcessError::notRunning);
}

TEST(ChildProcessTest, DroppingAChildEndsAndReapsIt) {
    // Kept outside the block because the owner, and its pid(), are gone once the block ends.
    pid_t politePid = -1;
    {
        auto child = ChildProcess::spawn({.executable = "/bin/cat",
                                          .stdinMode = StreamMode::pipe,
                                          .stdoutMode = StreamMode::null});
        ASSERT_TRUE(child);
        politePid = child->pid();
    }
    EXPECT_FALSE(isStillOurChild(politePid));

    // This one ignores SIGTERM, so only the SIGKILL after the grace period ends it.
    pid_t stubbornPid = -1;
    {
        // An ignored signal stays ignored across exec, so sleep does not react to SIGTERM either.
        // exec also keeps the pid, so the process checked below is the one that was spawned.
        SpawnOptions options = shell("trap '' TERM; echo ready; exec sleep 1000");
        // Kept short because the destructor waits out this whole period before it turns to
        // SIGKILL.
        options.terminateGrace = 50ms;
        auto child = ChildProcess::spawn(options);
        ASSERT_TRUE(child);
        stubbornPid = child->pid();
        LineReader lines(child->stdoutFd());
        // Seeing "ready" proves that the trap is in place. Without this wait SIGTERM could arrive
        // first and end the shell, and the SIGKILL step would go untested.
        ASSERT_EQ(lines.next(), "ready");
    }
    EXPECT_FALSE(isStillOurChild(stubbornPid));
}

TEST(ChildProcessTest, MovedFromOwnerIsEmpty) {
    auto spawned = ChildProcess::spawn({.executable = "/bin/cat",
                                        .stdinMode = StreamMode::pipe,
                                        .stdoutMode = StreamMode::null});
    ASSERT_TRUE(spawned);
    ChildProcess first = std::move(*spawned);
    ChildProcess second = std::move(first);
    EXPECT_EQ(first.pid(), -1);
    EXPECT_EQ(first.stdinFd(), -1);
    EXPECT_EQ(first.kill().error(), ProcessError::notRunning);
    EXPECT_EQ(first.wait().error(), ProcessError::notRunning);

    // The stdin pipe moved along with the process, so the new owner can close it and let cat end
    // normally.
    second.closeStdin();
    EXPECT_TRUE(second.wait()->succeeded());
    // Assigns into an object that was emptied by an earlier move. The collected status moves too,
    // so wait() still answers although the process is gone.
    first = std::move(second);
    EXPECT_TRUE(first.wait()->succeeded());
}

// One input stream and its expected split. maxLineLength does not count the line ending, and
// truncated counts shortened lines, not dropped bytes.
struct LineCase {
    std::string name;
    std::string input;
    std::size_t maxLineLength;
    std::vector<std::string> lines;
    std::size_t truncated;
};

std::vector<LineCase> lineCases() {
    using namespace std::string_literals;
    // With a limit of 4, "abcd\r\n" is complete and not truncated, so a CR right after the limit
    // must not count as excess yet. "abcdefghij\nok\n" gives "abcd", drops "efghij" up to the
    // newline, then gives "ok" and counts one truncation. The s suffix keeps the null byte inside
    // a string, where a plain literal would end.
    return {
        {"plain", "a\nb\n", 100, {"a", "b"}, 0},
        {"noFinalNewline", "a\nlast", 100, {"a", "last"}, 0},
        {"crlf", "a\r\nb\r\nc\r", 100, {"a", "b", "c"}, 0},
        {"innerCarriageReturn", "x\ry\n", 100, {"x\ry"}, 0},
        {"emptyLines", "\n\nz\n\n", 100, {"", "", "z", ""}, 0},
        {"nothing", "", 100, {}, 0},
        {"binary", "bin\0ary\xff\n"s, 100, {"bin\0ary\xff"s}, 0},
        {"exactlyAtLimit", "abcd\r\nefgh", 4, {"abcd", "efgh"}, 0},
        {"overlongThenShort", "abcdefghij\nok\n", 4, {"abcd", "ok"}, 1},
        {"overlongLast", "ok\nabcdefghij", 4, {"ok", "abcd"}, 1},
        {"overlongMany", "abcdefghijklmnopqrstuvwxyz\n1234567\n", 3, {"abc", "123"}, 2},
    };
}

class LineReaderSplitTest : public ::testing::TestWithParam<std::tuple<LineCase, bool>> {};

TEST_P(LineReaderSplitTest, SplitsTheStream) {
    const auto& [c, byteByByte] = GetParam();
    Pipe pipe;
    // Byte-by-byte writes make every line boundary fall between reads somewhere.
    std::thread writer([&] {
        if (byteByByte) {
            // A view of length 1 also carries a null byte, which the binary case needs.
            for (const char byte : c.input) pipe.write(std::string_view(&byte, 1));
        } else {
            pipe.write(c.input);
        }
        // Ends the stream for the reader. Only the write end is touched on this thread, so the two
        // threads do not share a field.
        pipe.closeWrite();
    });
    LineReader reader(pipe.ends[0], c.maxLineLength);
    std::vector<std::string> lines;
    while (auto line = reader.next()) lines.push_back(*line);
    // Has to come before the pipe goes out of scope, and a thread destroyed while still joinable
    // would end the program.
    writer.join();

    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(reader.truncatedLines(), c.truncated);
    EXPECT_FALSE(reader.failed());
    // The end is lasting: asking again gives nothing instead of blocking or repeating the last
    // line.
    EXPECT_EQ(reader.next(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(LineReader, LineReaderSplitTest,
                         ::testing::Combine(::testing::ValuesIn(lineCases()), ::testing::Bool()),
                         [](const auto& info) {
                             // Combining 11 cases with both write styles gives 22 tests, so the
                             // suffix keeps names unique, as in crlf_whole and crlf_byteByByte.
                             return std::get<0>(info.param).name +
                                    (std::get<1>(info.param) ? "_byteByByte" : "_whole");
                         });

TEST(LineReaderTest, ReadErrorEndsTheStreamAsFailed) {
    // A folder can be opened for reading, but read() on it fails, which gives a real read error
    // without any mock. next() looks the same as at a normal end; failed() tells the two apart.
    const int folder = ::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    LineReader reader(folder);
    EXPECT_EQ(reader.next(), std::nullopt);
    EXPECT_TRUE(reader.failed());
    ::close(folder);
}

// Collects what a reader thread delivers.
struct Received {
    // Guards the fields below, which the reader's thread writes while the test thread waits on
    // them.
    std::mutex sperre;
    std::condition_variable changed;
    std::vector<std::string> lines;
    // A count and not a flag, so that a second end would be noticed.
    int ends = 0;
    std::optional<ProcessError> failure;

    // The callbacks hold a pointer to this object, so the reader's thread must be stopped before
    // it is destroyed.
    void connect(LineReader& reader) {
        reader.onLine = [this](std::string line) {
            std::lock_guard lock(sperre);
            lines.push_back(std::move(line));
            changed.notify_all();
        };
        reader.onEnd = [this](std::optional<ProcessError> why) {
            std::lock_guard lock(sperre);
            ++ends;
            failure = why;
            changed.notify_all();
        };
    }
    // The condition runs with the lock held, so it may read the fields directly but must not take
    // the lock itself.
    void waitFor(const std::function<bool()>& done) {
        std::unique_lock lock(sperre);
        changed.wait(lock, done);
    }
};

TEST(LineReaderTest, ThreadDeliversLinesThenOneEnd) {
    Pipe pipe;
    LineReader reader(pipe.ends[0]);
    Received received;
    received.connect(reader);
    ASSERT_TRUE(reader.start("test-lines"));
    // A second start on a running reader is refused and leaves the first thread at work.
    EXPECT_FALSE(reader.start("again"));

    pipe.write("a\nb\r\n");
    pipe.write("c");
    pipe.closeWrite();
    received.waitFor([&] { return received.ends > 0; });
    // received is declared after reader and so destroyed first; the thread must have stopped by
    // then, and before the unlocked reads below.
    reader.stop();

    EXPECT_EQ(received.lines, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(received.ends, 1);
    EXPECT_EQ(received.failure, std::nullopt);
}

TEST(LineReaderTest, StopEndsAWaitingThreadWithoutEnd) {
    Pipe pipe;  // the write end stays open: the thread would wait forever
    Received received;
    {
        LineReader reader(pipe.ends[0]);
        received.connect(reader);
        ASSERT_TRUE(reader.start("test-lines"));
        pipe.write("first\n");
        // Makes sure the first line has been delivered before stop(), which could otherwise come
        // before the thread had read it.
        received.waitFor([&] { return !received.lines.empty(); });
        reader.stop();
        reader.stop();
        // The pipe's read end is still open, so this write succeeds; the text just stays unread,
        // since no thread is left to deliver it.
        pipe.write("after stop\n");
    }
    EXPECT_EQ(received.lines, std::vector<std::string>{"first"});
    // Being stopped is not an end of the stream, so onEnd must stay silent.
    EXPECT_EQ(received.ends, 0);
}

TEST(LineReaderTest, ReadsAHelpersStdoutOnItsThread) {
    auto child = ChildProcess::spawn(shell("for i in 1 2 3; do echo line$i; done"));
    ASSERT_TRUE(child);
    Received received;
    // The child owns this descriptor and is declared earlier, so it outlives the reader that uses
    // it.
    LineReader reader(child->stdoutFd());
    received.connect(reader);
    ASSERT_TRUE(reader.start("test-helper"));
    received.waitFor([&] { return received.ends > 0; });
    reader.stop();
    EXPECT_EQ(received.lines, (std::vector<std::string>{"line1", "line2", "line3"}));
    EXPECT_TRUE(child->wait()->succeeded());
}

}  // namespace
}  // namespace tessora::base
