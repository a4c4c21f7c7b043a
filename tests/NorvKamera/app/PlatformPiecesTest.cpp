/*
 * Checks small platform-facing pieces: the build number parsed from text, the camera permission
 * check, the lookup of a program's display name in desktop entries, the XDG data folders, and the
 * notice of waking from sleep. The tests script what the system would answer: a map of open
 * results stands in for the video devices, a scratch folder holds the desktop entries, and a
 * private bus daemon plays the system bus. The XDG test changes the real process environment and
 * puts it back at its end. Where answers cross a queue or the bus, the test first makes sure the
 * work has arrived, then checks the result.
 */
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <gtest/gtest.h>

#include "NorvKamera/PrivateBusDaemon.h"
#include "NorvKamera/app/ScratchFolder.h"
#include "NorvKamera/core/AppVersion.h"
#include "NorvKamera/core/CameraAccess.h"
#include "NorvKamera/core/ConsumerNames.h"
#include "NorvKamera/core/WakeWatch.h"
#include "base/Log.h"
#include "base/MainQueue.h"
#include "base/Process.h"
#include "base/QtTestApp.h"
#include "base/SerialQueue.h"

namespace tessora {
namespace {

// Counts exact matches of level and whole message, so a line at another level or with extra text
// is not counted. The entries are kept in a local so that begin and end belong to the same
// container.
long countLines(const base::LogCapture& capture, base::LogLevel level, const std::string& message) {
    const auto entries = capture.entries();
    return std::count_if(entries.begin(), entries.end(), [&](const base::LogEntry& entry) {
        return entry.level == level && entry.message == message;
    });
}

// --- build number

TEST(AppVersionTest, BuildNumberIsADecimalWholeNumberElseZero) {
    // One optional sign, then digits up to the end of the text; anything else gives 0, including
    // blanks at either end. 9223372036854775807 is the largest 64-bit value and is kept, while one
    // more gives 0 instead of being clamped. A result of 0 therefore does not tell a real "0" from
    // unusable text.
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases{
        {"42", 42},
        {"+42", 42},
        {"-7", -7},
        {"0", 0},
        {"9223372036854775807", 9223372036854775807},
        {std::nullopt, 0},
        {"", 0},
        {"1.2", 0},
        {" 42", 0},
        {"42 ", 0},
        {"+", 0},
        {"-", 0},
        {"+-3", 0},
        {"++3", 0},
        {"0x10", 0},
        {"9223372036854775808", 0},  // does not fit
    };
    for (const auto& [text, number] : cases) {
        SCOPED_TRACE(text.value_or("(none)"));
        EXPECT_EQ(buildNumberFrom(text), number);
    }
}

// --- camera access over a scripted device list

class FakeV4l2 final : public V4l2System {
public:
    // devnode -> what open() gives: an fd, or -errno
    std::map<std::string, int> openResults;
    // Descriptors handed out by open() and not yet closed; a test expects this to be empty once
    // the check is done.
    std::set<int> openFds;

    // The list is built from the keys of openResults, so each listed node has a scripted result.
    // The map sorts by path, which puts /dev/video0 before /dev/video1.
    std::vector<V4l2Node> nodes() override {
        std::vector<V4l2Node> list;
        for (const auto& [devnode, result] : openResults) {
            list.push_back({.devnode = devnode, .number = 0, .usb = std::nullopt});
        }
        return list;
    }
    int open(const std::string& devnode) override {
        // at() throws for a path that was not scripted, so opening an unlisted node fails the
        // test. Negative results are not recorded, as there is no descriptor to close.
        const int result = openResults.at(devnode);
        if (result >= 0) openFds.insert(result);
        return result;
    }
    void close(int fd) override { openFds.erase(fd); }
    // From here on each call that returns a result fails. The case "one node opens" is still
    // granted, so the answer rests on opening the node, not on querying it.
    int ioctl(int, unsigned long, void*) override { return -ENOTTY; }
    int map(int, std::size_t, std::uint32_t, void**) override { return -ENODEV; }
    void unmap(void*, std::size_t) override {}
    int wait(int, int) override { return -ENODEV; }
};

TEST(CameraAccessTest, RefusedOnlyWhenEveryNodeRefusesForPermission) {
    struct Case {
        const char* what;
        std::map<std::string, int> openResults;
        bool granted;
    };
    // Only -EACCES and -EPERM count as refusals, and one node with any other result is enough to
    // grant access. With video0 at -EACCES and video1 at -EBUSY the answer is true, so the check
    // may not stop at the first refusal. An empty list is granted too, because no node has
    // refused.
    const std::vector<Case> cases{
        {"no video nodes", {}, true},
        {"one node, not readable", {{"/dev/video0", -EACCES}}, false},
        {"every node refuses", {{"/dev/video0", -EACCES}, {"/dev/video1", -EPERM}}, false},
        {"one node opens", {{"/dev/video0", -EACCES}, {"/dev/video1", 7}}, true},
        {"a busy node is no refusal", {{"/dev/video0", -EACCES}, {"/dev/video1", -EBUSY}}, true},
        {"a vanished node is no refusal", {{"/dev/video0", -ENOENT}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fake for each case. Both calls below run on it, so the check for left-over
        // descriptors covers the two together; the 7 is only a number in the fake's set, not a
        // real descriptor.
        auto system = std::make_shared<FakeV4l2>();
        system->openResults = c.openResults;
        EXPECT_EQ(cameraAccessGranted(*system), c.granted);
        EXPECT_EQ(CameraAccess::authorised(system), c.granted);
        EXPECT_TRUE(system->openFds.empty()) << "an opened node was left open";
    }
    EXPECT_EQ(cameraAccessRefusedText(),
              "Kamera-Zugriff verweigert (Gerätedatei nicht lesbar, Gruppe „video“ prüfen)");
}

TEST(CameraAccessTest, ChecksOnTheSessionQueueAndAnswersOnTheMainQueue) {
    test::qtTestApp();
    base::MainQueue mainQueue;
    base::SerialQueue sessionQueue("software.ombrelon.tessora.test-session");
    auto system = std::make_shared<FakeV4l2>();
    system->openResults = {{"/dev/video0", -EACCES}};

    // Empty means no answer yet, which a plain bool could not tell from a refusal.
    std::optional<bool> answer;
    bool answeredOnMain = false;
    CameraAccess::request(
        sessionQueue, mainQueue,
        [&](bool granted) {
            answer = granted;
            answeredOnMain = mainQueue.isCurrent();
        },
        system);
    sessionQueue.sync([] {});  // the check has run and posted its answer
    // The check is done, but its answer waits in the main queue until drain() runs it. A callback
    // run directly on the session queue would already have set the value here.
    EXPECT_FALSE(answer.has_value());
    base::MainQueue::drain();
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(*answer);
    EXPECT_TRUE(answeredOnMain);
}

// --- consumer names from desktop entries in real folders

std::string desktopEntry(const std::string& name, const std::string& exec,
                         const std::string& extra = "") {
    // Name[en] follows Name so that a reader mixing up the two keys would return "Other". The
    // extra text still belongs to the [Desktop Entry] group unless it opens a group of its own,
    // and it must bring its own line ends.
    return "# a comment\n[Desktop Entry]\nType=Application\nName=" + name + "\nName[en]=Other\n" +
           (exec.empty() ? "" : "Exec=" + exec + "\n") + extra;
}

class ConsumerNamesTest : public ::testing::Test {
protected:
    ConsumerNamesTest() : m_home(m_folder.path() / "home"), m_system(m_folder.path() / "system") {
        m_folder.write("home/applications/zoom.desktop", desktopEntry("Zoom Meetings", "zoom %U"));
        m_folder.write("home/applications/org.example.Meet.desktop",
                       desktopEntry("Meet", "/opt/meet/bin/meetapp --url %u"));
        // The quotes hold a path with a space together: the program is /opt/My Apps/chat, matched
        // as "chat". Splitting at blanks alone would cut it after "My".
        m_folder.write("home/applications/quoted.desktop",
                       desktopEntry("Quoted Chat", "\"/opt/My Apps/chat\" %U"));
        // The program in Exec is launcher, and tryprog is merely its argument; the match has to
        // come from the basename of TryExec.
        m_folder.write("home/applications/tried.desktop",
                       desktopEntry("Tried", "launcher tryprog", "TryExec=/usr/bin/tryprog\n"));
        m_folder.write("home/applications/kde/konf.desktop",
                       desktopEntry("Konferenz", "konf-bin"));
        // The action group has its own Name and Exec. They must neither replace "Real" nor make
        // actionprog findable.
        m_folder.write("home/applications/actions.desktop",
                       desktopEntry("Real", "realprog") +
                           "\n[Desktop Action neu]\nName=Action\nExec=actionprog\n");
        m_folder.write("home/applications/nameless.desktop",
                       "[Desktop Entry]\nType=Application\nExec=nameless\n");
        m_folder.write("home/applications/notes.txt", desktopEntry("Not an entry", "notes"));
        // Over 64 KiB, and malformed: skipped, so the system dir's entries are found
        m_folder.write("home/applications/a-big.desktop",
                       desktopEntry("Big", "bigprog") + "X-Padding=" + std::string(65536, 'x') +
                           "\n");
        // Name and Exec are valid and come before the bad line, so the whole entry has to be
        // dropped, not just that line. Otherwise "Broken" from the home folder would win over
        // "Fixed".
        m_folder.write("home/applications/a-broken.desktop",
                       desktopEntry("Broken", "brokenprog") + "this line has no equals sign\n");
        m_folder.write("home/applications/a-nogroup.desktop", "Name=No Group\nExec=nogroupprog\n");
        m_folder.write("system/applications/bigprog.desktop",
                       desktopEntry("Big Program", "bigprog"));
        m_folder.write("system/applications/b.desktop", desktopEntry("Fixed", "brokenprog"));
        m_folder.write("system/applications/c.desktop", desktopEntry("Grouped", "nogroupprog"));
        // the same id lower down is hidden by the home one
        m_folder.write("system/applications/zoom.desktop", desktopEntry("System Zoom", "zoom"));
        m_folder.write("system/applications/gimp.desktop", desktopEntry("GIMP", "gimp-2.10 %U"));
    }

    std::string name(const std::string& executable) const {
        return consumerDisplayName(executable, {m_home, m_system});
    }

    // Must stay declared before the two paths: members are initialised in this order, and both
    // paths are built from the folder's path.
    test::ScratchFolder m_folder;
    std::filesystem::path m_home;
    std::filesystem::path m_system;
};

TEST_F(ConsumerNamesTest, FindsTheEntryByIdOrProgram) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"zoom", "Zoom Meetings"},       // by id, the first data dir winning
        {"meetapp", "Meet"},             // by Exec's basename
        {"chat", "Quoted Chat"},         // a quoted Exec program
        {"tryprog", "Tried"},            // by TryExec
        {"kde-konf", "Konferenz"},       // the id of an entry in a subfolder
        {"gimp-2.10", "GIMP"},           // in the second data dir
        {"realprog", "Real"},
        {"bigprog", "Big Program"},      // the oversized entry is skipped
        {"brokenprog", "Fixed"},         // the malformed entry is skipped
        {"nogroupprog", "Grouped"},      // no [Desktop Entry] group: skipped
    };
    for (const auto& [executable, expected] : cases) {
        SCOPED_TRACE(executable);
        EXPECT_EQ(name(executable), expected);
    }
}

TEST_F(ConsumerNamesTest, KeepsTheNameWithoutAMatchingEntry) {
    // Without a match the text comes back unchanged, even when empty. "zoom.desktop", "../zoom"
    // and "Zoom" show that an id is matched without its suffix, is not followed as a path, and is
    // case-sensitive.
    for (const std::string executable :
         {"pid:4711", "gst-launch-1.0", "actionprog", "nameless", "notes", "", "zoom.desktop",
          "../zoom", "Zoom"}) {
        SCOPED_TRACE(executable);
        EXPECT_EQ(name(executable), executable);
    }
    // A data folder that does not exist is no error; it simply holds no entries.
    EXPECT_EQ(consumerDisplayName("zoom", {m_folder.path() / "missing"}), "zoom");
}

TEST(XdgDataDirsTest, HomeFirstThenTheSystemDirsAbsoluteOnly) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    // The environment belongs to the whole process, so the old values are copied before the first
    // setenv. An unset variable is stored as nullopt, because restoring it as an empty string
    // would not be the same state.
    std::vector<Saved> saved;
    for (const char* variable : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "HOME"}) {
        const char* value = std::getenv(variable);
        saved.push_back({variable, value ? std::optional<std::string>(value) : std::nullopt});
    }
    using Paths = std::vector<std::filesystem::path>;

    ::setenv("XDG_DATA_HOME", "/h/data", 1);
    ::setenv("XDG_DATA_DIRS", "/a:relative/dir::/b/", 1);
    // "/a:relative/dir::/b/" yields two folders: the relative one and the empty piece between the
    // colons are dropped, and /b/ keeps its trailing slash.
    EXPECT_EQ(xdgDataDirs(), (Paths{"/h/data", "/a", "/b/"}));

    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/u", 1);
    ::setenv("XDG_DATA_DIRS", "", 1);
    // An unset XDG_DATA_HOME falls back to .local/share under HOME, and an empty XDG_DATA_DIRS
    // counts as unset.
    EXPECT_EQ(xdgDataDirs(), (Paths{"/home/u/.local/share", "/usr/local/share", "/usr/share"}));

    ::setenv("XDG_DATA_HOME", "relative", 1);
    ::unsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(xdgDataDirs(), (Paths{"/home/u/.local/share", "/usr/local/share", "/usr/share"}));

    // The checks above are EXPECT, not ASSERT, so a failed one still reaches this restore.
    for (const Saved& s : saved) {
        if (s.value) ::setenv(s.name, s.value->c_str(), 1);
        else ::unsetenv(s.name);
    }
}

// --- wake from sleep

TEST(WakeWatchTest, WithoutABusItSaysSoAndTheHandlerStillWorks) {
    test::qtTestApp();
    base::LogCapture capture;
    // The capture has to exist before this line, since the message is logged during construction.
    WakeWatch watch(std::nullopt);
    EXPECT_FALSE(watch.watching());
    EXPECT_EQ(countLines(capture, base::LogLevel::info,
                         "Kein Systembus: Aufwachen aus dem Ruhezustand wird nicht bemerkt"),
              1);
    int wakes = 0;
    watch.onWake = [&] { ++wakes; };
    // True announces the sleep and false the return from it; only false calls onWake.
    watch.prepareForSleep(true);
    EXPECT_EQ(wakes, 0);
    watch.prepareForSleep(false);
    EXPECT_EQ(wakes, 1);
}

// A private bus daemon plays the system bus; one client owns logind's name.
using PrivateBus = test::PrivateBusDaemon;

// The ASSERT leaves only this helper, not the test that calls it.
void sendPrepareForSleep(QDBusConnection& from, bool start) {
    QDBusMessage signal = QDBusMessage::createSignal(
        "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
    signal << start;
    ASSERT_TRUE(from.send(signal));
    // A round trip through the daemon: the signal has been routed before anything sent later.
    from.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetId"));
}

TEST(WakeWatchTest, WakesOnLogindsSignalOnlyFromLogind) {
    test::qtTestApp();
    PrivateBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon does not start here";
    QDBusConnection logind = bus.connect("wake-logind");
    QDBusConnection stranger = bus.connect("wake-stranger");
    ASSERT_TRUE(logind.isConnected());
    ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));

    QDBusConnection watchBus = bus.connect("wake-watch");
    WakeWatch watch(watchBus);
    ASSERT_TRUE(watch.watching());
    int wakes = 0;
    watch.onWake = [&] { ++wakes; };
    // Sent last: once it has arrived, every signal before it has been handled.
    bool markerArrived = false;
    // The marker uses the built-in deleteLater slot as its receiver: the signal's arrival deletes
    // the object, and destroyed then sets the flag. It must live on the heap, because deleteLater
    // frees it.
    auto* marker = new QObject;
    QObject::connect(marker, &QObject::destroyed, [&] { markerArrived = true; });
    // Subscribed on the same connection as the watch, which is what lets the marker's arrival
    // vouch for the signals sent before it. The empty service name accepts any sender.
    ASSERT_TRUE(watchBus.connect("", "/test", "test.Marker", "Done", marker, SLOT(deleteLater())));

    sendPrepareForSleep(stranger, false);  // anyone may send it; only logind's counts
    sendPrepareForSleep(logind, true);
    sendPrepareForSleep(logind, false);
    ASSERT_TRUE(logind.send(QDBusMessage::createSignal("/test", "test.Marker", "Done")));
    ASSERT_TRUE(test::pumpUntil([&] { return markerArrived; }, std::chrono::seconds(30)));
    // Three signals were sent and one counts: the stranger's false is ignored, logind's true only
    // announces sleep, and logind's false is the wake. Without the sender check this would be 2.
    EXPECT_EQ(wakes, 1);
}

}  // namespace
}  // namespace tessora
