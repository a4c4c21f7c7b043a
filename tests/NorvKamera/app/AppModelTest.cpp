// The model's construction, first values, start order, statistics diagnostics, hot keys, wake
// and the tour after the first extension check.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "NorvKamera/app/AppModelFixture.h"
#include "NorvKamera/core/CameraAccess.h"
#include "NorvKamera/core/SettingsStore.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "base/Log.h"

namespace tessora::test {
namespace {

using Strings = std::vector<std::string>;

// Tells just whether some line holds the text, not how often, which is enough for the checks here
// on presence and absence.
bool logged(const base::LogCapture& capture, const std::string& text) {
    const auto lines = capture.lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

using AppModelTest = AppModelFixture;

TEST_F(AppModelTest, BuildsItsComponentsOnceInOrderAndStartsNothing) {
    makeModel();
    // takeSteps() hands over the recorded steps and empties the record, so the second call below
    // sees just what happened after construction. settle() in between gives queued work the chance
    // to show up.
    EXPECT_EQ(takeSteps(), (Strings{"installer", "pipeline", "preview", "microphone", "localImages",
                                    "cloudImages", "store", "mirrorPanel", "zudadavizer",
                                    "transkript", "transkriptSchild", "teilen", "load", "effect",
                                    "capture"}));
    settle();
    // Construction pushes nothing and starts nothing: no steps after it, no camera, no timer.
    EXPECT_TRUE(takeSteps().empty());
    EXPECT_FALSE(model->started());
    EXPECT_EQ(model->checkTimer(), nullptr);
    // Starts as true so that the check can pass only if the block really ran and read false. The
    // state is read on the session queue.
    bool running = true;
    model->capture().sessionQueue().sync([&] { running = model->capture().isRunning(); });
    EXPECT_FALSE(running);
}

TEST_F(AppModelTest, FirstValues) {
    AppSettings stored = AppSettings::defaults();
    // A voice other than the default is stored, so that the microphone's effect below can come
    // from nowhere but the loaded document.
    stored.profiles.front().voice = MicrophoneEffect::kobold;
    {
        // The store is gone before the model is built, so the model has to load the document from
        // the defaults and cannot share this object.
        SettingsStore store(*defaults);
        ASSERT_TRUE(store.save(stored));
    }
    makeModel();
    EXPECT_EQ(model->outputFormat(), (StreamFormatSpec{.width = 1280, .height = 720, .fps = 30}));
    EXPECT_EQ(model->privacy(), PrivacyMode::live);
    EXPECT_EQ(model->clip().kind, AppModel::ClipState::Kind::idle);
    EXPECT_EQ(model->demand(), 0);
    EXPECT_FALSE(model->cameraConnected());
    EXPECT_FALSE(model->cameraError());
    EXPECT_FALSE(model->inputFormat());
    EXPECT_EQ(model->einfuehrung(), Einfuehrung::voll());
    EXPECT_EQ(model->settingsTab(), SettingsTab::general);
    EXPECT_EQ(model->stats(), PipelineStats{});
    EXPECT_EQ(model->awaySince(), clock.wallTime());
    EXPECT_EQ(model->settings(), stored);
    // The microphone follows the loaded document's active profile.
    EXPECT_EQ(model->microphone().effect(), MicrophoneEffect::kobold);
}

TEST_F(AppModelTest, DefaultDocumentWithoutStoredSettings) {
    makeModel();
    EXPECT_EQ(model->settings().profiles.size(), AppSettings::defaults().profiles.size());
    EXPECT_EQ(model->settings().activeProfileID, Profile::builtInStandard().id);
    EXPECT_EQ(model->microphone().effect(), model->activeProfile().voice);
}

TEST_F(AppModelTest, StatisticsPushReachesTheModelOnTheMainThread) {
    makeModel();
    int emitted = 0;
    QObject::connect(model.get(), &AppModel::statsChanged, [&] { ++emitted; });
    PipelineStats stats;
    stats.sentToSink = 7;
    // Calls the pipeline's callback directly, as a push would. It just queues the change: the
    // value is still 0 right after the call and becomes 7, with a single signal, once the main
    // queue has run.
    model->pipeline().onStats(stats);
    EXPECT_EQ(model->stats().sentToSink, 0);  // not before the main queue runs it
    settle();
    EXPECT_EQ(model->stats().sentToSink, 7);
    EXPECT_EQ(emitted, 1);
}

TEST_F(AppModelTest, StatisticsPushAfterTheModelIsGoneChangesNothing) {
    base::LogCapture capture;
    makeModel();
    // A copy is needed because the pipeline belongs to the model and its own callback is gone
    // after the reset.
    const auto onStats = model->pipeline().onStats;
    PipelineStats stats;
    stats.sentToSink = 30;
    onStats(stats);
    // The push is still waiting in the main queue at this point. Draining then runs it without a
    // model, so the queued work must notice that the model is gone before it uses it.
    model.reset();
    base::MainQueue::drain();
    EXPECT_FALSE(logged(capture, "Senke:"));
}

TEST_F(AppModelTest, StartRunsItsStepsInOrderOnce) {
    makeModel();
    takeSteps();
    model->start();
    // The whole order is compared, so a step that is moved, added or left out fails here. Code
    // that relies on an earlier step, such as the terms before the interpreter, is held in place
    // by this list.
    EXPECT_EQ(takeSteps(),
              (Strings{"background", "updateCameraList", "cameraWatch", "refresh", "pruefeKamera",
                       "checkTimer", "installerState", "hotKeys", "wakeWatch", "loginItemOffer",
                       "updateChecker", "microphone", "updateHooks", "terms", "transcriptHooks",
                       "interpreter", "pipeline", "cameraAccess"}));
    EXPECT_TRUE(model->microphone().started());
    EXPECT_NE(model->hotKeys(), nullptr);
    ASSERT_NE(model->checkTimer(), nullptr);
    EXPECT_EQ(model->checkTimer()->interval(), 3000);
    EXPECT_EQ(accessRequests.size(), 1u);

    // A second start must change nothing: no step is repeated and no further camera request goes
    // out.
    model->start();
    EXPECT_TRUE(takeSteps().empty());
    EXPECT_EQ(accessRequests.size(), 1u);
}

TEST_F(AppModelTest, WelcomeArgumentOpensTheFullTourOnceAtStart) {
    int opened = 0;
    makeModel(Strings{"--willkommen"});
    model->setWelcomeOpener([&] { ++opened; });
    model->start();
    // On a first run without the extension, the answer to the refresh would itself open the full
    // tour. The count of 1 shows that the argument's tour replaces it instead of opening a second
    // one.
    settle();  // the extension refresh answers: its tour is skipped
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(model->einfuehrung(), Einfuehrung::voll());
}

TEST_F(AppModelTest, CameraAccessAnswerReloadsAndChecks) {
    makeModel();
    model->start();
    ASSERT_EQ(accessRequests.size(), 1u);
    // The fixture keeps the request's callback, so the answer arrives when the test calls it. The
    // refusal text shows that start() connected that callback with the model's error.
    accessRequests.front()(false);
    EXPECT_EQ(model->cameraError(), cameraAccessRefusedText());
}

// The sink line: only while somebody reads the camera; after 5 s when frames were dropped, else
// after 60 s.
TEST_F(AppModelTest, SinkStatisticsLine) {
    struct Case {
        const char* name;
        double seconds;
        std::int64_t sent;
        std::int64_t dropped;
        bool line;
    };
    // The 5 s limit applies when frames were dropped and the 60 s limit when none were. Two drops
    // after 6 s give a line, the same drops after 4.9 s do not, and 6 s without drops stay silent.
    const Case cases[] = {
        {"30 sent, 2 dropped in 6 s", 6, 30, 2, true},
        {"none dropped in 6 s", 6, 30, 0, false},
        {"dropped within 5 s", 4.9, 30, 2, false},
        {"none dropped in 60 s", 60, 1800, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The model from the row before goes first and its extension after it, so that the model
        // does not outlive the extension it was connected to.
        model.reset();
        extension.reset();
        useExtension();
        makeModel();
        connectExtension();
        ASSERT_EQ(model->demand(), 1);
        base::LogCapture capture;
        PipelineStats stats;
        // The counts start above zero so that the line must report differences: 100 rising to 130
        // is logged as 30 sent, and 10 rising to 12 as 2 dropped.
        stats.sentToSink = 100;
        stats.droppedAtSink = 10;
        stats.fps = 29.7;
        model->logStats(stats);  // the first push after the demand rose: the reference only
        EXPECT_FALSE(logged(capture, "Senke:"));
        clock.advance(c.seconds);
        stats.sentToSink += c.sent;
        stats.droppedAtSink += c.dropped;
        model->logStats(stats);
        EXPECT_EQ(logged(capture, "Senke: " + std::to_string(c.sent) + " gesendet, " +
                                      std::to_string(c.dropped) + " verworfen in " +
                                      std::to_string(static_cast<long long>(c.seconds + 0.5)) +
                                      " s, 29 fps, läuft"),
                  c.line);
    }
}

TEST_F(AppModelTest, NoSinkLineWithoutDemand) {
    base::LogCapture capture;
    makeModel();
    PipelineStats stats;
    model->logStats(stats);
    // 120 s and 40 dropped frames exceed both time limits, so the missing demand is the sole
    // reason for the silence.
    clock.advance(120);
    stats.sentToSink = 3000;
    stats.droppedAtSink = 40;
    model->logStats(stats);
    EXPECT_FALSE(logged(capture, "Senke:"));
}

TEST_F(AppModelTest, HotKeysSwitchPrivacy) {
    using Action = HotKeyCenter::Action;
    struct Case {
        PrivacyMode from;
        Action action;
        PrivacyMode to;
    };
    // Each key has its own mode: away, black or frozen. Pressed in that mode it goes back to live;
    // pressed in another it switches straight to its own, so black with togglePrivacy gives away
    // and not live.
    const Case cases[] = {
        {PrivacyMode::live, Action::togglePrivacy, PrivacyMode::away},
        {PrivacyMode::away, Action::togglePrivacy, PrivacyMode::live},
        {PrivacyMode::black, Action::togglePrivacy, PrivacyMode::away},
        {PrivacyMode::frozen, Action::toggleBlack, PrivacyMode::black},
        {PrivacyMode::black, Action::toggleBlack, PrivacyMode::live},
        {PrivacyMode::live, Action::toggleFreeze, PrivacyMode::frozen},
        {PrivacyMode::frozen, Action::toggleFreeze, PrivacyMode::live},
        {PrivacyMode::away, Action::toggleFreeze, PrivacyMode::frozen},
    };
    makeModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(textValue(c.from)) + " → " + std::string(textValue(c.to)));
        model->setPrivacy(c.from);
        model->handleHotKey(c.action);
        EXPECT_EQ(model->privacy(), c.to);
    }
}

TEST_F(AppModelTest, HotKeyTogglesAutomaticFraming) {
    makeModel();
    Profile profile = model->activeProfile();
    profile.framing = FramingMode::off();
    profile.autoZoom = ZoomLevel::tight;
    // The frame is stored while framing is off, so the test can see that leaving automatic framing
    // brings back this very frame.
    profile.manualFrame = ManualFrame{.zoom = 2, .center = {0.25, 0.5}};
    model->setActiveProfile(profile);

    model->handleHotKey(HotKeyCenter::Action::toggleAutoFraming);
    EXPECT_EQ(model->activeProfile().framing, FramingMode::automatic(ZoomLevel::tight));
    // Switching off automatic framing leads to the manual frame, not back to off, although off was
    // the starting point. From then on the key alternates between automatic and manual.
    model->handleHotKey(HotKeyCenter::Action::toggleAutoFraming);
    EXPECT_EQ(model->activeProfile().framing, FramingMode::manual(profile.manualFrame));
    model->handleHotKey(HotKeyCenter::Action::toggleAutoFraming);
    EXPECT_EQ(model->activeProfile().framing, FramingMode::automatic(ZoomLevel::tight));
}

TEST_F(AppModelTest, HotKeyNextProfileWraps) {
    makeModel();
    const auto profiles = model->settings().profiles;
    ASSERT_GE(profiles.size(), 2u);
    AppSettings settings = model->settings();
    // Starting at the last profile makes the first press wrap to the front. The remembered profile
    // is set as well, so that the press can be seen to clear it.
    settings.activeProfileID = profiles.back().id;
    settings.profileBeforeApp = profiles.front().id;
    model->setSettings(settings);

    model->handleHotKey(HotKeyCenter::Action::nextProfile);
    EXPECT_EQ(model->settings().activeProfileID, profiles.front().id);
    EXPECT_FALSE(model->settings().profileBeforeApp);
    model->handleHotKey(HotKeyCenter::Action::nextProfile);
    EXPECT_EQ(model->settings().activeProfileID, profiles[1].id);

    // Read again because the key presses have changed the active profile in the model since the
    // first copy. With a single profile the next one is that same profile.
    settings = model->settings();
    settings.profiles = {profiles[1]};
    model->setSettings(settings);
    model->handleHotKey(HotKeyCenter::Action::nextProfile);
    EXPECT_EQ(model->settings().activeProfileID, profiles[1].id);

    settings.profiles.clear();
    model->setSettings(settings);
    // The comparison uses what the model holds after the empty list was set, so the key press
    // alone is judged. Without profiles there is no next one, and the settings stay as they are.
    const AppSettings before = model->settings();
    model->handleHotKey(HotKeyCenter::Action::nextProfile);
    EXPECT_EQ(model->settings(), before);
}

TEST_F(AppModelTest, HotKeyClipStartsAClipWhenIdle) {
    base::LogCapture capture;
    makeModel();
    // No camera was added and nobody reads the picture, yet the clip starts. The size and rate in
    // the log are those of the model's first output format.
    model->handleHotKey(HotKeyCenter::Action::toggleClip);
    EXPECT_TRUE(logged(capture, "Clip startet, 1280x720@30"));
    EXPECT_EQ(model->clip().kind, AppModel::ClipState::Kind::recording);
}

TEST_F(AppModelTest, WakeWritesTheSelectedCamerasHardwareEveryTime) {
    makeModel();
    takeSteps();
    model->afterWake();
    EXPECT_TRUE(takeSteps().empty());  // no camera selected: nothing written

    addCamera("cam-1", "Kamera Eins");
    model->updateCameraList();
    settle();
    ASSERT_EQ(model->cameras().size(), 1u);
    takeSteps();
    model->afterWake();
    // Nothing changes between the two wakes, and still both write. A model that skipped values it
    // had already written would record one "uvc" step instead of two.
    model->afterWake();
    EXPECT_EQ(takeSteps(), (Strings{"uvc", "uvc"}));
}

// The tour after the first extension check: at most once, and not again in later runs.
TEST_F(AppModelTest, TourAfterTheFirstExtensionCheck) {
    struct Case {
        const char* name;
        bool connected;
        bool welcomeShown;
        bool einfuehrungGesehen;
        std::optional<Einfuehrung> tour;  // none: no welcome window
    };
    const Case cases[] = {
        {"not set up, first run", false, false, false, Einfuehrung::voll()},
        {"not set up, welcome shown before", false, true, false, std::nullopt},
        {"set up, tour not seen", true, false, false, Einfuehrung::nachEinrichtung()},
        {"set up, tour seen", true, false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings stored = AppSettings::defaults();
        stored.welcomeShown = c.welcomeShown;
        stored.einfuehrungGesehen = c.einfuehrungGesehen;
        // Removes what the row before stored, including anything its model saved, so that each row
        // starts from its own document.
        defaults->removeAll();
        ASSERT_TRUE(SettingsStore(*defaults).save(stored));
        if (c.connected) useExtension();
        makeModel();
        if (c.connected) connectExtension({"0", "1280x720@30", ""});
        int opened = 0;
        model->setWelcomeOpener([&] { ++opened; });
        // A tour of one page equals neither of the expected ones. If the check left the tour
        // untouched, the comparison below would fail instead of passing by chance.
        model->setEinfuehrung(Einfuehrung{.seiten = {Einfuehrung::Seite::mehr}, .index = 0});

        model->afterExtensionRefresh();
        EXPECT_EQ(opened, c.tour ? 1 : 0);
        if (c.tour) {
            EXPECT_EQ(model->einfuehrung(), *c.tour);
        }
        // The tour after a finished setup is marked as seen at once, so it does not come back in
        // later runs. The full tour of the first row is opened without that mark.
        EXPECT_EQ(model->settings().einfuehrungGesehen, c.einfuehrungGesehen || c.connected);
        model.reset();
        extension.reset();
    }
}

TEST_F(AppModelTest, SharedIsOneModel) {
    // The real parts, inside this test's private XDG folders.
    AppModel& first = AppModel::shared();
    AppModel& second = AppModel::shared();
    // Compares addresses, since two models with equal contents would not be enough.
    EXPECT_EQ(&first, &second);
}

}  // namespace
}  // namespace tessora::test
