// The virtual camera: the check's relaunch rules, the connection to the fake extension through
// the real VirtualCameraSink, demand, the sink stream and the real camera, and the camera
// service restart.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "CameraModelFixture.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/core/KameraPruefung.h"
#include "NorvKamera/panel/MirrorPanel.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using test::CameraModelFixture;
using test::PropsMessage;
using Zustand = KameraPruefung::Zustand;
using Neustart = KameraPruefung::Neustart;

// ---- The check's rules over one snapshot ----

// Runs the check at the given seconds after the device went missing (the first run at 0).
std::vector<KameraPruefung::Urteil> pruefeUeber(KameraPruefung::Lage lage,
                                                KameraPruefung::Gedaechtnis& gedaechtnis,
                                                const std::vector<double>& zeiten,
                                                bool zugriff = true) {
    // The snapshot comes by value, so the caller's copy keeps its `jetzt`, while the memory comes
    // by reference and carries the clocks from run to run and from one call to the next.
    std::vector<KameraPruefung::Urteil> urteile;
    const double anfang = lage.jetzt;
    for (double zeit : zeiten) {
        // Times are offsets from the caller's `jetzt`, not steps: with 50 and {2.9, 3.0} the runs
        // see 52.9 and 53.0.
        lage.jetzt = anfang + zeit;
        urteile.push_back(KameraPruefung::pruefe(lage, gedaechtnis, [&] { return zugriff; }));
    }
    return urteile;
}

// Runs one snapshot of an enabled, swapped but invisible device through four situations. The
// relaunch comes at 3.0 s inclusive, and a process that may not relaunch reports a hanging camera
// at 6.0 s if an old extension still waits.
TEST(KameraPruefung, SwapRelaunchAfterThreeSecondsOnlyWhereThisProcessMayDoIt) {
    struct Case {
        const char* name;
        // Set when this process is itself the product of the swap relaunch; it then gets no second
        // one, which would otherwise repeat for as long as the device stays away.
        bool nachTausch;
        bool mikrofon;
        bool alteWartet;
        // at 0, 2.9, 3.0, 5.9 and 6.0 s
        std::vector<Neustart> neustart;
        // Empty means the run gives no verdict on hanging, as in the runs that ask for a relaunch;
        // false and true are real verdicts.
        std::vector<std::optional<bool>> haengt;
    };
    const auto k = Neustart::keiner;
    const auto t = Neustart::tausch;
    const Case cases[] = {
        {"first process", false, false, true, {k, k, t, t, t}, {false, false, {}, {}, {}}},
        {"relaunched, the old one waits", true, false, true, {k, k, k, k, k},
         {false, false, false, false, true}},
        {"relaunched, nothing waits", true, false, false, {k, k, k, k, k},
         {false, false, false, false, false}},
        {"microphone in use", false, true, true, {k, k, k, k, k},
         {false, false, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so the missing clock starts at 50 again and the first run counts as
        // the first of its cycle.
        KameraPruefung::Gedaechtnis gedaechtnis;
        const auto urteile = pruefeUeber({.zustand = Zustand::enabled,
                                          .getauscht = true,
                                          .alteWartet = c.alteWartet,
                                          .nachTausch = c.nachTausch,
                                          .mikrofonBenutzt = c.mikrofon,
                                          .jetzt = 50},
                                         gedaechtnis, {0, 2.9, 3.0, 5.9, 6.0});
        for (std::size_t i = 0; i < urteile.size(); ++i) {
            SCOPED_TRACE(i);
            // The request is repeated at 5.9 and 6.0 s: the check itself does not remember having
            // asked for the swap relaunch.
            EXPECT_EQ(urteile[i].neustart, c.neustart[i]);
            EXPECT_EQ(urteile[i].kameraHaengt, c.haengt[i]);
            EXPECT_EQ(urteile[i].fehltMelden, i == 0) << "once per connection cycle";
        }
    }
}

TEST(KameraPruefung, TheDeviceShowingUpEndsTheWaitAndAnotherStateStopsTheClock) {
    KameraPruefung::Gedaechtnis gedaechtnis;
    // With `jetzt` at 10, the offsets below become 10, 12, 12.5, 13, 15.9 and 17.
    KameraPruefung::Lage lage{.zustand = Zustand::enabled, .getauscht = true, .jetzt = 10};
    pruefeUeber(lage, gedaechtnis, {0, 2});
    // The second run, at 12, leaves the start at 10; the clock counts from the first run that
    // missed the device.
    EXPECT_EQ(gedaechtnis.unsichtbarSeit, 10);

    lage.sichtbar = true;
    // One visible run at 12.5 is enough to clear the clock.
    pruefeUeber(lage, gedaechtnis, {2.5});
    EXPECT_EQ(gedaechtnis.unsichtbarSeit, std::nullopt);
    lage.sichtbar = false;
    // At 15.9 the device has been gone 5.9 s since the first miss but 2.9 s since the new one at
    // 13, so a clock that had not been cleared would relaunch here.
    EXPECT_EQ(pruefeUeber(lage, gedaechtnis, {3, 5.9})[1].neustart, Neustart::keiner)
        << "the 3 s start again";

    lage.zustand = Zustand::activating;
    pruefeUeber(lage, gedaechtnis, {7});
    EXPECT_EQ(gedaechtnis.unsichtbarSeit, std::nullopt);
}

// The approval clock needs awaitingApproval followed by enabled; each case then varies one
// condition and looks just before and exactly at 2 s.
TEST(KameraPruefung, ApprovalRelaunchAfterTwoSecondsOnceAndOnlyWithCameraAccess) {
    struct Case {
        const char* name;
        bool nachFreigabe;
        bool zugriff;
        Zustand danach;  // what the installer says after enabled
        bool neustart;
    };
    const Case cases[] = {
        {"approved", false, true, Zustand::enabled, true},
        {"relaunched already", true, true, Zustand::enabled, false},
        {"no camera access", false, false, Zustand::enabled, false},
        {"activating keeps the clock", false, true, Zustand::activating, true},
        {"failed clears it", false, true, Zustand::failed, false},
        {"removed clears it", false, true, Zustand::removedAfterReboot, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KameraPruefung::Gedaechtnis gedaechtnis;
        // An extension that is enabled from the beginning was not just approved, so no clock may
        // start and no relaunch may follow.
        KameraPruefung::zustandGesehen(Zustand::enabled, 20, gedaechtnis);
        EXPECT_EQ(gedaechtnis.activatedAt, std::nullopt) << "enabled without approval";
        KameraPruefung::zustandGesehen(Zustand::awaitingApproval, 20, gedaechtnis);
        KameraPruefung::zustandGesehen(Zustand::enabled, 30, gedaechtnis);
        EXPECT_EQ(gedaechtnis.activatedAt, 30);
        // Half a second later the installer speaks again. A repeated enabled must not move the
        // start: from 30.5 the last run at 32.0 would be 1.5 s in, and the "approved" case would
        // not relaunch.
        KameraPruefung::zustandGesehen(c.danach, 30.5, gedaechtnis);

        // The runs fall at 31, 31.9 and 32.0, which is 1, 1.9 and 2 s after the enabled seen at
        // 30.
        const auto urteile =
            pruefeUeber({.zustand = Zustand::enabled, .nachFreigabe = c.nachFreigabe, .jetzt = 31},
                        gedaechtnis, {0, 0.9, 1.0}, c.zugriff);
        EXPECT_EQ(urteile[1].neustart, Neustart::keiner) << "1.9 s after enabled";
        EXPECT_EQ(urteile[2].neustart == Neustart::freigabe, c.neustart);
    }
}

// The access question is passed as a callback so that it can be put off; the counter shows that
// neither an early run nor a visible device calls it.
TEST(KameraPruefung, AskingForCameraAccessOnlyWhenTheRelaunchIsDue) {
    KameraPruefung::Gedaechtnis gedaechtnis{.activatedAt = 0};
    int gefragt = 0;
    const auto zugriff = [&] {
        ++gefragt;
        return true;
    };
    KameraPruefung::pruefe({.zustand = Zustand::enabled, .jetzt = 1}, gedaechtnis, zugriff);
    EXPECT_EQ(gefragt, 0);
    // At 3 s the 2 s are over, so visibility alone holds the question back. It also clears the
    // clock, so a later disappearance is not taken for a fresh approval.
    KameraPruefung::pruefe({.zustand = Zustand::enabled, .sichtbar = true, .jetzt = 3},
                           gedaechtnis, zugriff);
    EXPECT_EQ(gefragt, 0) << "visible";
    EXPECT_EQ(gedaechtnis.activatedAt, std::nullopt);
}

// ---- The model over the fake extension ----

class AppModelExtensionTest : public CameraModelFixture {
protected:
    AppModelExtensionTest() {
        useExtension();
        makeModel();
        camera = &listCamera("a", "Erste");
    }

    // Sends new properties and waits until the model has read them.
    void report(PropsMessage props, std::int64_t demand) {
        // successive reports change the demand, so it tells when these were read
        extension->send(props);
        // Needs a demand different from the present one; with an equal one the wait would end at
        // once, before the message was read. A failed ASSERT leaves this helper but not the
        // calling test.
        ASSERT_TRUE(settleUntil([&] { return model->demand() == demand; }));
        settle();
    }

    // Reads the flag on the pipeline's own queue; sync returns after the block has run, so the
    // local it captures by reference is filled and still alive.
    bool ticking() {
        bool result = false;
        model->pipeline().queue().sync([&] { result = model->pipeline().isTicking(); });
        return result;
    }

    testing::FakeCamera* camera = nullptr;
};

// Takes the demand through 0, 1, 2 and 0. The step from nobody to somebody starts things, a
// further reader changes nothing, and the camera outlives the sink while a preview is open.
TEST_F(AppModelExtensionTest, DemandStartsAndStopsSinkMirrorAndCamera) {
    AppSettings settings = model->settings();
    settings.showMirrorOnCall = true;
    model->setSettings(settings);

    // Connecting with demand 0 must start neither sink nor mirror; the second argument is the
    // reason that appears in brackets in the log.
    checkWithExtension(PropsMessage{"0", "1280x720@30", ""}, "Start");
    EXPECT_TRUE(model->cameraConnected());
    EXPECT_EQ(logged("Mit der Tessora verbunden (Start)"), 1);
    EXPECT_FALSE(model->sinkRunning());
    EXPECT_EQ(model->mirrorPanel().shows(), 0);

    report(PropsMessage{"1", "1280x720@30", "zoom"}, 1);
    EXPECT_EQ(logged("Senke läuft (Bedarf 1)"), 1);
    EXPECT_TRUE(model->sinkRunning());
    EXPECT_EQ(model->mirrorPanel().shows(), 1);
    // The input format appears once the camera has started, which happens after the demand was
    // read, hence a wait and not a plain check.
    ASSERT_TRUE(settleUntil([&] { return model->inputFormat().has_value(); }));
    EXPECT_EQ(model->menuBarSymbol(), "video.fill");

    report(PropsMessage{"2", "1280x720@30", "zoom,firefox"}, 2);
    EXPECT_EQ(logged("Senke läuft"), 1) << "runs already";
    EXPECT_EQ(model->mirrorPanel().shows(), 1) << "the call went on";
    EXPECT_EQ(logged("Kamera läuft: a"), 1);

    // a preview keeps the camera, not the sink
    model->addViewer();
    report(PropsMessage{"0", "1280x720@30", ""}, 0);
    EXPECT_EQ(logged("Senke steht"), 1);
    EXPECT_FALSE(model->sinkRunning());
    // Gives a wrongly requested camera stop time to show up; without it the two checks below could
    // pass too early.
    settle();
    EXPECT_TRUE(streaming(*camera));
    EXPECT_EQ(logged("Kamera steht"), 0);

    // Demand is already 0, so the preview was the last reason for the camera to run.
    model->removeViewer();
    ASSERT_TRUE(settleUntil([&] { return logged("Kamera steht: a") == 1; }));
    EXPECT_EQ(model->inputFormat(), std::nullopt);
    EXPECT_EQ(model->menuBarSymbol(), "video");
}

TEST_F(AppModelExtensionTest, AwayWhileReadStopsTheCameraAndTicksIntoTheSink) {
    checkWithExtension(PropsMessage{"1", "1280x720@30", "zoom"});
    ASSERT_TRUE(settleUntil([&] { return model->inputFormat().has_value(); }));
    EXPECT_FALSE(ticking());

    // With a reader still there, away stops the real camera but not the sink; the pipeline's
    // ticking takes the place of the camera's frames.
    model->setPrivacy(PrivacyMode::away);
    ASSERT_TRUE(settleUntil([&] { return logged("Kamera steht: a") == 1; }));
    EXPECT_TRUE(ticking());
    EXPECT_TRUE(model->sinkRunning());

    model->setPrivacy(PrivacyMode::live);
    ASSERT_TRUE(settleUntil([&] { return model->inputFormat().has_value(); }));
    EXPECT_FALSE(ticking());
}

// A negative demand used to neither start nor stop the sink; it counts as nobody.
TEST_F(AppModelExtensionTest, ADemandOutOfBoundsIsNobody) {
    checkWithExtension(PropsMessage{"1", "1280x720@30", "zoom"});
    ASSERT_TRUE(model->sinkRunning());
    // One text below the range, one above it and one that is no number; all three read as 0 and
    // stop a running sink, although a client is still named.
    for (const char* text : {"-3", "1001", "viele"}) {
        SCOPED_TRACE(text);
        report(PropsMessage{text, "1280x720@30", "zoom"}, 0);
        EXPECT_FALSE(model->sinkRunning());
        // Back to 1, so that the next text again meets a running sink and its report changes the
        // demand, as `report` needs.
        report(PropsMessage{"1", "1280x720@30", "zoom"}, 1);
        EXPECT_TRUE(model->sinkRunning());
    }
}

// knownApps used to grow with "pid:N" entries that name no program.
TEST_F(AppModelExtensionTest, NewClientNamesJoinKnownAppsInOneChange) {
    AppSettings settings = model->settings();
    settings.knownApps = {"zoom"};
    model->setSettings(settings);
    int changes = 0;
    // Connected after the settings above were set, so that change is not counted.
    QObject::connect(model.get(), &AppModel::settingsChanged, [&] { ++changes; });

    // Of the four names, zoom is known already and pid:4711 names no program; firefox and obs are
    // appended in the order reported, with one signal for both.
    checkWithExtension(PropsMessage{"3", "1280x720@30", "firefox,pid:4711,zoom,obs"});
    EXPECT_EQ(model->settings().knownApps, (std::vector<std::string>{"zoom", "firefox", "obs"}));
    EXPECT_EQ(changes, 1);
    // The list of present readers keeps the pid entry and the reported order; the filter applies
    // to what is remembered.
    EXPECT_EQ(model->consumers(),
              (std::vector<std::string>{"firefox", "pid:4711", "zoom", "obs"}));

    report(PropsMessage{"2", "1280x720@30", "obs,pid:4712"}, 2);
    EXPECT_EQ(changes, 1) << "nothing new";
    const auto stored = storedSettings();
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->find(R"("knownApps":["zoom","firefox","obs"])"), std::string::npos)
        << *stored;
}

TEST_F(AppModelExtensionTest, ANewActiveFormatRestartsTheCameraAtItsRate) {
    checkWithExtension(PropsMessage{"1", "1280x720@30", "zoom"});
    ASSERT_TRUE(
        settleUntil([&] { return model->inputFormat() == StreamFormatSpec{1280, 720, 30}; }));

    // Sent directly because the demand stays 1, and `report` would return before the message was
    // read.
    extension->send(PropsMessage{"1", "1920x1080@60", "zoom"});
    // The camera keeps its own 1280x720 and follows the rate alone, while the output takes the
    // whole new format.
    ASSERT_TRUE(
        settleUntil([&] { return model->inputFormat() == StreamFormatSpec{1280, 720, 60}; }));
    EXPECT_EQ(model->outputFormat(), (StreamFormatSpec{1920, 1080, 60}));
    // The list of applied settings is read on the session queue, where the capture works with the
    // camera. An ASSERT in here ends the block, not the test.
    model->capture().sessionQueue().sync([&] {
        ASSERT_FALSE(camera->applied.empty());
        EXPECT_EQ(camera->applied.back().duration, (FrameInterval{1, 60}));
    });

    // a format that does not parse keeps the output
    const long starts = logged("Kamera läuft: a");
    report(PropsMessage{"2", "breit", "zoom"}, 2);
    EXPECT_EQ(model->outputFormat(), (StreamFormatSpec{1920, 1080, 60}));
    settle();
    EXPECT_EQ(logged("Kamera läuft: a"), starts);
}

// The real camera used to stay on after the virtual camera went away: dropping the sink kept its
// demand. Here the check finds the connection lost before its notification was read.
TEST_F(AppModelExtensionTest, ALostDeviceIsDroppedWithItsDemandAndAReplacementConnects) {
    checkWithExtension(PropsMessage{"1", "1280x720@30", "zoom"});
    ASSERT_TRUE(settleUntil([&] { return model->inputFormat().has_value(); }));

    extension->hangUp();
    // This wait is given nothing to run between its looks, so the loss notice stays unread on the
    // main loop and the check below is what finds the lost sink.
    ASSERT_TRUE(test::waitUntil([&] { return model->sink()->isLost(); }, std::chrono::seconds(20)));
    checkWithExtension(PropsMessage{"0", "1280x720@30", ""});
    EXPECT_EQ(logged("Kamera-Erweiterung ausgetauscht, verbinde neu"), 1);
    // Two, because the first connection of this test was made by a check with the same reason.
    EXPECT_EQ(logged("Mit der Tessora verbunden (Takt)"), 2);
    EXPECT_TRUE(model->cameraConnected());
    EXPECT_EQ(model->demand(), 0);
    EXPECT_TRUE(model->consumers().empty());
    ASSERT_TRUE(settleUntil([&] { return logged("Kamera steht: a") == 1; }));
    EXPECT_EQ(model->inputFormat(), std::nullopt);
    EXPECT_EQ(model->menuBarSymbol(), "video");

    // gone with nothing in its place
    extension->hangUp();
    ASSERT_TRUE(test::waitUntil([&] { return model->sink()->isLost(); }, std::chrono::seconds(20)));
    extension.reset();  // no socket: the check finds nothing
    model->pruefeKamera("Takt");
    // The shorter text matches the earlier line with "verbinde neu" as well, so this loss adds the
    // second.
    EXPECT_EQ(logged("Kamera-Erweiterung ausgetauscht"), 2);
    EXPECT_FALSE(model->cameraConnected());
    EXPECT_EQ(model->sink(), nullptr);
}

TEST_F(AppModelExtensionTest, ASinkThatCannotStartIsTriedAgainByTheNextCheck) {
    // Starts with demand 0, so the sink is not yet asked to run when the refusal is sent.
    checkWithExtension(PropsMessage{"0", "1280x720@30", ""});
    // The extension refuses the stream once it sees it; the sink then answers EPERM.
    extension->send(camera::RefusedMessage{"nicht die installierte App"});
    report(PropsMessage{"1", "1280x720@30", "zoom"}, 1);
    // At least one, since the number of attempts up to here is not fixed; the count taken next
    // lets the following check be held to exactly one more.
    ASSERT_TRUE(settleUntil([&] { return logged("Senke startet nicht:") >= 1; }));
    const long failures = logged("Senke startet nicht:");
    model->pruefeKamera("Takt");
    EXPECT_EQ(logged("Senke startet nicht:"), failures + 1);
    EXPECT_FALSE(model->sinkRunning());
}

TEST_F(AppModelExtensionTest, NoExtensionNoConnectionAndNoRelaunch) {
    extension.reset();
    makeModel();
    model->pruefeKamera("Start");
    // Ten seconds is beyond the 2, 3 and 6 s limits of the rules above, so a clock started by
    // mistake would show in the second check.
    runDelayed(10);
    model->pruefeKamera("Takt");
    EXPECT_FALSE(model->cameraConnected());
    EXPECT_FALSE(model->kameraHaengt());
    EXPECT_EQ(logged("Erweiterung aktiv"), 0) << "the least installer is never enabled";
    EXPECT_EQ(logged("Neustart"), 0);
}

// Checks the stored wish, which follows the two requests at once, whatever the installer makes of
// them.
TEST_F(AppModelExtensionTest, SetupRequestsFollowTheUsersWish) {
    model->kameraEinrichten();
    EXPECT_TRUE(model->settings().cameraSetupRequested);
    model->kameraEntfernen();
    EXPECT_FALSE(model->settings().cameraSetupRequested);
}

// ---- The camera service restart ----

class CameraServiceTest : public CameraModelFixture {
protected:
    // A stand-in for systemctl: counts its runs, waits for "go" when asked to, exits with `code`.
    void makeModelWithService(int code, bool waitForGo) {
        ASSERT_TRUE(folder.isValid());
        const fs::path dir = folder.path().toStdString();
        const fs::path script = dir / "systemctl";
        // The run is noted before the wait, so a test can see that the command has started while
        // it is still held. The script finds its folder through its own path, whatever the working
        // directory.
        std::ofstream(script) << "#!/bin/sh\nd=\"$(dirname \"$0\")\"\necho run >> \"$d/runs\"\n"
                              << (waitForGo ? "while [ ! -e \"$d/go\" ]; do sleep 0.01; done\n"
                                            : "")
                              << "exit " << code << "\n";
        // Without the execute permission the model could not start the script as a command.
        fs::permissions(script, fs::perms::owner_all);
        AppModel::Bauteile teile = bauteile();
        teile.cameraServiceCommand = script.string();
        makeModel(std::move(teile));
    }
    // The file's existence is the signal. It stays, so later runs of the script in the same test
    // pass straight through.
    void go() { std::ofstream(fs::path(folder.path().toStdString()) / "go") << "\n"; }
    // Before the first run the file is missing, the stream fails to open and the count is 0, so
    // this can be polled from the start.
    long runs() {
        std::ifstream in(fs::path(folder.path().toStdString()) / "runs");
        long count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    }

    QTemporaryDir folder;
};

// The restart used to block the interface; a second press while it runs must not start another.
TEST_F(CameraServiceTest, RunsAsideOnceAtATimeThenRelaunchesTwoSecondsLater) {
    // Held by the missing "go", the first run is certain to be still going when the second press
    // comes.
    makeModelWithService(0, true);
    model->kameraBereitstellen();
    ASSERT_TRUE(test::waitUntil([&] { return runs() == 1; }, std::chrono::seconds(20)));
    model->kameraBereitstellen();  // ignored: one runs
    model->pruefeKamera("Takt");   // the main thread goes on meanwhile
    go();
    ASSERT_TRUE(settleUntil(
        [&] { return logged("Kamera bereitstellen: Dienst neu gestartet, starte die App neu"); }));
    // Counted after the run has ended: the press in between was dropped, not queued for later.
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(model->bereitstellenFehler(), std::nullopt);

    EXPECT_EQ(logged("Neustart mit"), 0);
    // 1.5 s and then 0.5 s: the relaunch must be absent before the 2 s are full and present when
    // they are.
    runDelayed(1.5);
    EXPECT_EQ(logged("Neustart mit"), 0);
    runDelayed(0.5);
    EXPECT_EQ(logged("--nach-bereitstellen"), 1);

    // done: the button works again
    model->kameraBereitstellen();
    ASSERT_TRUE(test::waitUntil([&] { return runs() == 2; }, std::chrono::seconds(20)));
    // Lets the second run end before the test takes down the folder and the model.
    settleUntil([&] { return logged("Dienst neu gestartet, starte") == 2; });
}

TEST_F(CameraServiceTest, AFailureIsShownAndRelaunchesNothing) {
    makeModelWithService(3, false);
    model->kameraBereitstellen();
    ASSERT_TRUE(settleUntil([&] { return model->bereitstellenFehler().has_value(); }));
    // The text carries the exit code, here the 3 given to the script.
    EXPECT_EQ(model->bereitstellenFehler(), "Fehler 3");
    // Well past the 2 s after which a successful restart would relaunch.
    runDelayed(5);
    EXPECT_EQ(logged("Neustart mit"), 0);

    // the next press clears the old text before it tries again
    std::optional<std::string> duringRun = "unset";
    QObject::connect(model.get(), &AppModel::bereitstellenFehlerChanged,
                     [&] { duringRun = model->bereitstellenFehler(); });
    model->kameraBereitstellen();
    // Checked straight after the press, with no wait: the clearing and its signal must happen
    // inside the call, before the new run can report its failure.
    EXPECT_EQ(duringRun, std::nullopt);
    ASSERT_TRUE(settleUntil([&] { return model->bereitstellenFehler().has_value(); }));
}

}  // namespace
}  // namespace tessora
