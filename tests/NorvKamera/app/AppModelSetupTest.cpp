// Setup state: the guide's camera step, the tray symbol, the end of the tour, the welcome
// hand-over, the permission answer, the login item and the least later operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "NorvKamera/app/AppModelFixture.h"
#include "NorvKamera/core/CameraAccess.h"
#include "NorvKamera/core/LoginItem.h"
#include "NorvKamera/setup/PanelStatus.h"
#include "NorvKamera/terms/Vokabular.h"
#include "base/Log.h"

namespace tessora::test {
namespace {

using Need = SetupGuide::CameraNeed;
using State = ExtensionInstaller::State;

// The defaults describe a need without text and without the restart marker, so a row that names
// just a kind also expects both of those to be unset. The rows compare the whole value, not the
// kind alone.
Need need(Need::Kind kind, std::string text = {}, bool nach = false) {
    return Need{.kind = kind, .text = std::move(text), .nachBereitstellen = nach};
}

State state(State::Kind kind, std::string text = {}) {
    return State{.kind = kind, .text = std::move(text)};
}

// Counts lines, not occurrences: a line holding the text twice adds one. The tests compare the
// result with 1, which catches a message that is missing as well as one that is logged twice.
std::size_t countLogged(const base::LogCapture& capture, const std::string& text) {
    const auto lines = capture.lines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

TEST(AppModelCameraNeed, FirstRuleThatApplies) {
    struct Case {
        const char* name;
        bool connected;
        bool haengt;
        bool nachBereitstellen;
        State state;
        Need need;
    };
    // The rows fix the precedence: the connection first, then the hang, then the installer's
    // state. Enabled alone gives done, yet enabled with a hang gives afterUpdate, and a connection
    // turns even a hang back into done. The marker is passed on into the need in the hang row; the
    // connected row with the marker set expects it to be unset.
    const Case cases[] = {
        {"connected wins over a failure", true, false, false, state(State::Kind::failed, "kaputt"),
         need(Need::Kind::done)},
        {"connected wins over a hang", true, true, true, state(State::Kind::notInstalled),
         need(Need::Kind::done)},
        {"hang after a service restart", false, true, true, state(State::Kind::enabled, "1.0"),
         need(Need::Kind::afterUpdate, {}, true)},
        {"hang without the marker", false, true, false, state(State::Kind::enabled, "1.0"),
         need(Need::Kind::afterUpdate)},
        {"enabled", false, false, false, state(State::Kind::enabled, "1.0"), need(Need::Kind::done)},
        {"failed", false, false, false, state(State::Kind::failed, "kaputt"),
         need(Need::Kind::failed, "kaputt")},
        {"unknown", false, false, false, state(State::Kind::unknown), need(Need::Kind::working)},
        {"not installed", false, false, false, state(State::Kind::notInstalled), need(Need::Kind::start)},
        {"activating", false, false, false, state(State::Kind::activating), need(Need::Kind::working)},
        {"awaiting approval", false, false, false, state(State::Kind::awaitingApproval),
         need(Need::Kind::approve)},
        {"removed after reboot", false, false, false, state(State::Kind::removedAfterReboot),
         need(Need::Kind::start)},
    };
    for (const Case& c : cases) {
        // All rows share one expectation line, so the trace is what tells which of them failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppModel::cameraNeed(c.connected, c.haengt, c.nachBereitstellen, c.state), c.need);
    }
}

using AppModelSetupTest = AppModelFixture;

TEST_F(AppModelSetupTest, GuideOfTheModel) {
    makeModel();
    SetupGuide guide = model->setupGuide();
    EXPECT_EQ(guide.camera.kind, Need::Kind::working);  // the installer has not answered yet
    EXPECT_TRUE(guide.inApplications);
    EXPECT_FALSE(guide.usedByApp);
    EXPECT_FALSE(guide.opensExtensionSheet);

    // The settings are read into a local value, changed there and handed back through
    // setSettings(); the guide is then asked again, because the one fetched above describes the
    // state before the change. One known app is enough for usedByApp.
    AppSettings settings = model->settings();
    settings.knownApps = {"zoom"};
    model->setSettings(settings);
    EXPECT_TRUE(model->setupGuide().usedByApp);
}

TEST_F(AppModelSetupTest, ConnectedSinkMakesTheGuideDoneWhateverTheInstallerSays) {
    useExtension();
    makeModel();
    bool refreshed = false;
    // The answer comes back through the callback, so settle() has to run before the flag is read.
    // The callback holds a reference to a local variable, which must still exist when it runs.
    model->installer().refresh([&] { refreshed = true; });
    settle();
    ASSERT_TRUE(refreshed);
    // Pins the installer's answer first. Without it the step to done below could come from a
    // changed installer state instead of the connected sink.
    ASSERT_EQ(model->installer().state().kind, State::Kind::notInstalled);
    EXPECT_EQ(model->setupGuide().camera.kind, Need::Kind::start);
    EXPECT_EQ(model->menuBarSymbol(), "video.badge.ellipsis");
    // The leading "0" means that nobody reads the camera, so the symbol becomes the plain "video".
    // With a demand of 1 and live privacy it would be "video.fill".
    connectExtension({"0", "1280x720@30", ""});
    EXPECT_EQ(model->setupGuide().camera.kind, Need::Kind::done);
    EXPECT_EQ(model->menuBarSymbol(), "video");
}

TEST_F(AppModelSetupTest, MenuBarSymbolBySetupPrivacyAndDemand) {
    struct Case {
        PrivacyMode privacy;
        const char* symbol;
    };
    // Frozen and away share one symbol. All rows run with the same demand of 1, so the privacy
    // mode alone decides between them.
    const Case cases[] = {
        {PrivacyMode::frozen, "pause.rectangle"},
        {PrivacyMode::away, "pause.rectangle"},
        {PrivacyMode::black, "video.slash"},
        {PrivacyMode::live, "video.fill"},
    };
    useExtension();
    makeModel();
    connectExtension({"1", "1280x720@30", "zoom"});
    ASSERT_EQ(model->demand(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(textValue(c.privacy)));
        model->setPrivacy(c.privacy);
        EXPECT_EQ(model->menuBarSymbol(), c.symbol);
    }
}

TEST_F(AppModelSetupTest, EndOfTheTourLogsItsPage) {
    base::LogCapture capture;
    makeModel();
    Einfuehrung tour = Einfuehrung::voll();
    ASSERT_EQ(tour.seiten.size(), 5u);
    // The index counts from 0 while the log counts pages from 1: index 2 of five pages is logged
    // as page 3 of 5. The size is asserted first because the expected text contains it.
    tour.index = 2;
    model->setEinfuehrung(tour);
    model->einfuehrungBeenden();
    EXPECT_TRUE(model->settings().einfuehrungGesehen);
    EXPECT_EQ(countLogged(capture, "Einführung beendet auf Seite 3 von 5"), 1u);
}

TEST_F(AppModelSetupTest, WelcomeWishIsHandedOverOnce) {
    makeModel();
    int opened = 0;
    // No opener is set yet, so the wish is kept. The first opener uses it up at once (count 1),
    // the second finds no wish left (still 1), and a later openWelcome() calls the opener directly
    // (count 2).
    model->openWelcome();
    EXPECT_EQ(opened, 0);
    model->setWelcomeOpener([&] { ++opened; });
    EXPECT_EQ(opened, 1);
    model->setWelcomeOpener([&] { ++opened; });
    EXPECT_EQ(opened, 1);
    model->openWelcome();
    EXPECT_EQ(opened, 2);
}

TEST_F(AppModelSetupTest, SettingsOpenerRunsWhenSet) {
    makeModel();
    model->openSettings();  // none yet: nothing happens
    int opened = 0;
    model->setOpenSettings([&] { ++opened; });
    // Unlike the welcome wish, the call made before an opener existed is not kept: the count is 1
    // here, where a remembered call would have made it 2.
    model->openSettings();
    EXPECT_EQ(opened, 1);
}

TEST_F(AppModelSetupTest, RefusedCameraAccessShowsTheRefusalAndAGrantKeepsIt) {
    makeModel();
    model->onCameraAccess(false);
    EXPECT_EQ(model->cameraError(), cameraAccessRefusedText());
    // A later grant leaves the error text standing; onCameraAccess(true) is not what clears it.
    model->onCameraAccess(true);
    EXPECT_EQ(model->cameraError(), cameraAccessRefusedText());
}

TEST_F(AppModelSetupTest, SystemSettingsAreNotOpenedOnThisDesktop) {
    base::LogCapture capture;
    makeModel();
    model->oeffneSystemeinstellungen();
    EXPECT_EQ(countLogged(capture, "Systemeinstellungen nicht geöffnet: keine Seite für "
                                   "Kamera-Erweiterungen"),
              1u);
}

TEST_F(AppModelSetupTest, LoginItemAnswer) {
    makeModel();
    model->answerLoginItem(true);
    EXPECT_TRUE(model->settings().loginItemAnswered);
    // The status is asked of LoginItem itself, not of the model, so this checks that the answer
    // took effect outside the settings. A later no withdraws the registration made by the yes.
    EXPECT_EQ(LoginItem::status(), LoginItemStatus::enabled);
    model->answerLoginItem(false);
    EXPECT_EQ(LoginItem::status(), LoginItemStatus::notRegistered);
}

TEST_F(AppModelSetupTest, PanelStatusNamesConsumersAsTheyAre) {
    useExtension();
    makeModel();
    connectExtension({"1", "1280x720@30", "pid:42"});
    // A consumer known just by its process number has no nicer name to show, so the raw entry
    // passes through unchanged. The demand of 1 is what makes the panel's tone live.
    EXPECT_EQ(model->consumerDisplayNames(), std::vector<std::string>{"pid:42"});
    EXPECT_EQ(model->panelStatus().tone, PanelStatus::Tone::live);
}

TEST_F(AppModelSetupTest, LeastClipAndRelaunch) {
    base::LogCapture capture;
    makeModel();
    bool completed = false;
    // With no clip running the result is false and the callback is not called. A caller must
    // therefore go on by itself on false, since waiting for the callback would hold up the quit.
    EXPECT_FALSE(model->finishClipBeforeQuit([&] { completed = true; }));
    EXPECT_FALSE(completed);
    model->relaunch({"--nach-freigabe"});
    EXPECT_EQ(countLogged(capture, "Neustart mit --nach-freigabe"), 1u);
}

TEST_F(AppModelSetupTest, ActivatingAProfileForgetsTheProfileBeforeTheApp) {
    makeModel();
    AppSettings settings = model->settings();
    // at() throws when the default document has fewer than two profiles, so the test cannot go on
    // with a bad reference. The second profile is chosen because it differs from the remembered
    // first one.
    const Profile second = settings.profiles.at(1);
    settings.profileBeforeApp = settings.profiles.front().id;
    settings.autoProfileID = second.id;
    model->setSettings(settings);
    model->activateProfile(second);
    EXPECT_EQ(model->settings().activeProfileID, second.id);
    EXPECT_FALSE(model->settings().profileBeforeApp);
    // Activating a profile by hand clears the way back to the earlier profile but leaves the
    // automatic profile's choice alone.
    EXPECT_EQ(model->settings().autoProfileID, second.id);
}

}  // namespace
}  // namespace tessora::test
