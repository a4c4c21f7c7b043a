/*
 * Tests that restarting the camera service runs the right command and reports its outcome on the
 * queue the caller gave. A small script takes the place of systemctl, and the main queue is pumped
 * by hand, so the tests decide when the callback runs. The outcome travels from the worker to that
 * queue and from there to the callback; destroying CameraServiceRestart waits for the worker.
 */
#include "NorvKamera/camera/CameraServiceRestart.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NorvKamera/interpreter/HandQueue.h"
#include "base/Log.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;

// A stand-in for systemctl that records its arguments next to itself and exits with `code`.
fs::path fakeCommand(const fs::path& dir, int code) {
    const fs::path script = dir / "systemctl";
    // The temporary stream closes at the end of this statement. The script is then complete and no
    // longer open for writing, which Linux requires before it can be executed.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\nexit "
                          << code << "\n";
    // A newly created file has no execute permission, so the script could not be started without
    // this.
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One way the command can end, with the outcome and the exact log lines expected for it.
struct RestartCase {
    const char* name;
    std::optional<int> exitCode;  // none: the command does not exist
    RestartOutcome expected;
    std::vector<std::string> logLines;
};

TEST(CameraServiceRestart, OutcomesOfTheCommandArriveOnTheGivenQueue) {
    const RestartCase cases[] = {
        {"exit 0", 0, {RestartOutcome::Kind::restarted, {}},
         {"notice extension Kamera-Dienst neu gestartet"}},
        {"exit 5", 5, {RestartOutcome::Kind::failed, "Fehler 5"},
         {"error extension Kamera-Dienst nicht neu gestartet: 5"}},
        // a command that cannot be started is reported, and nothing is logged
        {"missing", std::nullopt, {RestartOutcome::Kind::failed, "Skript nicht lesbar"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory per case, so an args file can only come from the command of that case.
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        const fs::path dir = temp.path().toStdString();
        const fs::path command =
            c.exitCode ? fakeCommand(dir, *c.exitCode) : dir / "no-such-systemctl";
        base::LogCapture log;
        test::HandQueue main("main");
        std::optional<RestartOutcome> outcome;
        {
            CameraServiceRestart restart(main, command.string());
            restart.restartCameraService([&](RestartOutcome o) { outcome = std::move(o); });
            // generous: the worker only spawns one small script
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // The callback runs inside pumpe, on this thread, so outcome needs no lock. Sleeping
            // when nothing was pumped avoids a busy loop.
            while (!outcome && std::chrono::steady_clock::now() < deadline) {
                if (main.pumpe() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->kind, c.expected.kind);
        EXPECT_EQ(outcome->message.toStdString(), c.expected.message.toStdString());
        // Read after the block, when the worker has finished and can add no more lines.
        EXPECT_EQ(log.lines(), c.logLines);
        if (c.exitCode) {
            // fixed arguments, no shell in between
            EXPECT_EQ(readFile(dir / "args"), "--user\nrestart\ntessora-camera.service\n");
        }
    }
}

TEST(CameraServiceRestart, OutcomeWaitsForTheQueueToRun) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    test::HandQueue main("main");
    bool delivered = false;
    {
        CameraServiceRestart restart(main, fakeCommand(temp.path().toStdString(), 0).string());
        restart.restartCameraService([&](RestartOutcome) { delivered = true; });
    }  // the destructor waits for the worker, which has posted the outcome by then
    EXPECT_FALSE(delivered);
    // Exactly one task was posted, and it outlives the object that posted it.
    EXPECT_EQ(main.pumpe(), 1);
    EXPECT_TRUE(delivered);
}

}  // namespace
}  // namespace tessora
