// Applying settings: what each difference pushes, saving off the main thread, privacy and
// calendar changes, the active profile of an empty list.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "NorvKamera/app/AppModelFixture.h"
#include "NorvKamera/core/SettingsStore.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "base/Log.h"

namespace tessora::test {
namespace {

using Strings = std::vector<std::string>;

// The tests change settings on a real model and read back, with takeSteps(), the names of the
// pushes made since the last call. Reading also empties the record, so each test clears the steps
// of its own set-up first.
class AppModelSettingsTest : public AppModelFixture {
protected:
    // A model with two cameras listed, the first selected by id.
    void makeWithCameras() {
        // The cameras are registered before the model is made, and the list is then read
        // explicitly; settle() lets that work finish before the count is checked.
        addCamera("cam-1", "Kamera Eins");
        addCamera("cam-2", "Kamera Zwei");
        makeModel();
        model->updateCameraList();
        settle();
        ASSERT_EQ(model->cameras().size(), 2u);
        model->selectCamera("cam-1");
        settle();
        // Throws away the pushes caused by the set-up, so that a test sees only its own.
        takeSteps();
    }
};

// One assignment, and the pushes it makes besides the pipeline configuration, in order.
TEST_F(AppModelSettingsTest, PushesOnlyWhatDiffers) {
    // Each assignment pushes the pipeline configuration, even an equal document; the other names
    // appear only when their part differs. `pushes` is compared in order: "camera" comes before
    // "pipeline", the rest after it.
    struct Case {
        const char* name;
        std::function<void(AppSettings&, const std::string& cameraKey)> change;
        Strings pushes;
    };
    // Returns a reference into the document it is given, so a case edits the active profile in
    // place. Other lambdas capture this one by reference, so it must live as long as the table.
    const auto profile = [](AppSettings& s) -> Profile& { return s.profiles[s.activeProfileIndex()]; };
    // The cases build on each other, since each starts from the settings the one before left. The
    // format of "cam-2" is changed while "cam-1" is still selected; after "another camera" the
    // same edit would concern the selected one.
    const Case cases[] = {
        {"equal document", [](AppSettings&, const std::string&) {}, {"pipeline"}},
        {"input format of the selected camera",
         [](AppSettings& s, const std::string& key) { s.cameras[key].inputFormat = "640x480@30"; },
         {"camera", "pipeline"}},
        {"hardware values only",
         [](AppSettings& s, const std::string& key) { s.cameras[key].hardware["brightness"] = 3; },
         {"pipeline"}},
        {"format of a camera not selected",
         [](AppSettings& s, const std::string&) { s.cameras["cam-2"].inputFormat = "640x480@30"; },
         {"pipeline"}},
        {"another camera",
         [&](AppSettings& s, const std::string&) { profile(s).cameraID = "cam-2"; },
         {"camera", "pipeline"}},
        {"voice",
         [&](AppSettings& s, const std::string&) { profile(s).voice = MicrophoneEffect::funk; },
         {"pipeline", "voice"}},
        {"background",
         [&](AppSettings& s, const std::string&) {
             profile(s).backdrop.fill = Backdrop::Fill::color({1, 0, 0});
         },
         {"pipeline", "background"}},
        {"background switch",
         [&](AppSettings& s, const std::string&) { profile(s).backgroundOn = !profile(s).backgroundOn; },
         {"pipeline", "background"}},
        {"interpreter choice",
         [&](AppSettings& s, const std::string&) { profile(s).uebersetzen.an = true; },
         {"pipeline", "interpreter"}},
        {"interpreter programs",
         [](AppSettings& s, const std::string&) { s.zudadavizerBasis.programme.push_back("gst-launch-1.0"); },
         {"pipeline", "interpreter", "transcript"}},
        {"terms",
         [&](AppSettings& s, const std::string&) {
             Begriff begriff;
             begriff.schreibung = "Ombrelon";
             profile(s).begriffe.push_back(begriff);
         },
         {"pipeline", "terms"}},
        {"calendar names",
         [&](AppSettings& s, const std::string&) { profile(s).kalenderNamen = !profile(s).kalenderNamen; },
         {"pipeline", "terms"}},
        {"transcript badge",
         [](AppSettings& s, const std::string&) { s.transkript.schild = !s.transkript.schild; },
         {"pipeline", "transcript"}},
        {"transcript language",
         [](AppSettings& s, const std::string&) { s.transkript.fremd = "fr"; },
         {"pipeline", "transcript"}},
        {"away seconds only", [](AppSettings& s, const std::string&) { s.autoAwaySeconds = 30; },
         {"pipeline"}},
    };
    makeWithCameras();
    // The settings keep cameras under this key, so it is asked from the model instead of being
    // written out. It belongs to the first camera in the list.
    const std::string key = AppModel::cameraKey(model->cameras().front());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings settings = model->settings();
        c.change(settings, key);
        // Cleared just before the assignment, so nothing left over from the previous case is
        // counted.
        takeSteps();
        model->setSettings(settings);
        EXPECT_EQ(takeSteps(), c.pushes);
        EXPECT_EQ(model->settings(), settings);
    }
}

TEST_F(AppModelSettingsTest, VoiceComparesWithTheMicrophonesLiveEffect) {
    makeModel();
    // Set directly on the microphone, past the settings, so the document still holds the old
    // voice. The new document differs from the old one but equals the live effect, and therefore
    // no "voice" push follows.
    model->microphone().setEffect(MicrophoneEffect::cyborg);
    AppSettings settings = model->settings();
    settings.profiles[settings.activeProfileIndex()].voice = MicrophoneEffect::cyborg;
    takeSteps();
    model->setSettings(settings);
    EXPECT_EQ(takeSteps(), Strings{"pipeline"});
}

TEST_F(AppModelSettingsTest, EveryAssignmentIsStoredOffTheMainThread) {
    makeModel();
    AppSettings settings = model->settings();
    settings.showMirrorOnCall = true;
    model->setSettings(settings);
    // Saving happens on the writer's side, so the store may be read only after flush() has waited
    // for it.
    model->settingsWriter().flush();
    EXPECT_EQ(SettingsStore(*defaults).load(), settings);
    // An equal document is written again; the stored one stays the same.
    model->setSettings(settings);
    // Needs no flush: whether the second write has happened yet or not, the stored document is the
    // same.
    EXPECT_EQ(SettingsStore(*defaults).load(), settings);
}

TEST_F(AppModelSettingsTest, FailedSaveIsLoggedAndThePushesStillRun) {
    base::LogCapture capture;
    makeModel();
    AppSettings good = model->settings();
    good.showMirrorOnCall = true;
    model->setSettings(good);
    model->settingsWriter().flush();

    AppSettings bad = good;
    Profile& profile = bad.profiles[bad.activeProfileIndex()];
    // A value that is not a number makes the save fail. It is not equal to itself either, so this
    // document could not be checked by comparison; the test looks at the pushes and the stored
    // copy instead.
    profile.manualFrame.zoom = std::numeric_limits<double>::quiet_NaN();
    profile.voice = MicrophoneEffect::kobold;
    takeSteps();
    model->setSettings(bad);
    // Read before the flush: the pushes do not wait for the save and do not depend on its success.
    EXPECT_EQ(takeSteps(), (Strings{"pipeline", "voice"}));
    EXPECT_EQ(model->microphone().effect(), MicrophoneEffect::kobold);
    model->settingsWriter().flush();
    // The stored document keeps its last good value, and the failure is in the log.
    EXPECT_EQ(SettingsStore(*defaults).load(), good);
    // Checks only that some entry has the level error, so the wording of the message can change
    // freely.
    const auto entries = capture.entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const base::LogEntry& entry) {
        return entry.level == base::LogLevel::error;
    }));
}

TEST_F(AppModelSettingsTest, AwayTimeStartsOnlyWhenAwayBegins) {
    makeModel();
    // With a start at t the first away begins at t+10. The repeated call at t+20 keeps t+10; only
    // after the change to black does away begin anew, at t+30.
    clock.advance(10);
    model->setPrivacy(PrivacyMode::away);
    const double first = model->awaySince();
    EXPECT_EQ(first, clock.wallTime());
    clock.advance(10);
    model->setPrivacy(PrivacyMode::away);
    EXPECT_EQ(model->awaySince(), first);
    model->setPrivacy(PrivacyMode::black);
    clock.advance(10);
    model->setPrivacy(PrivacyMode::away);
    EXPECT_EQ(model->awaySince(), clock.wallTime());

    // The pipeline gets the mode and the time.
    settle();
    PipelineConfig config;
    // The configuration is read on the pipeline's own queue, so it cannot change during the copy.
    // sync returns after the block has run, which keeps the captured local valid.
    model->pipeline().queue().sync([&] { config = model->pipeline().config(); });
    EXPECT_EQ(config.privacy, PrivacyMode::away);
    EXPECT_EQ(config.awaySince, clock.wallTime());
}

TEST_F(AppModelSettingsTest, PrivacyObserverHearsEveryChangeOnce) {
    makeModel();
    std::vector<PrivacyMode> heard;
    model->observePrivacyMode([&](PrivacyMode mode) { heard.push_back(mode); });
    model->setPrivacy(PrivacyMode::black);
    model->setPrivacy(PrivacyMode::black);
    model->setPrivacy(PrivacyMode::live);
    // Setting black twice is heard once, and registering does not report the mode already in
    // force.
    EXPECT_EQ(heard, (std::vector<PrivacyMode>{PrivacyMode::black, PrivacyMode::live}));
    EXPECT_EQ(model->privacyMode(), PrivacyMode::live);
}

TEST_F(AppModelSettingsTest, CalendarChangeRunsTheTermsPushOnlyForNewNamesOrEnd) {
    struct Case {
        const char* name;
        std::optional<KalenderSitzung> next;
        bool terms;
    };
    const KalenderSitzung sitzung{.namen = {"Ada", "Grace"}, .bis = 1'700'003'600};
    // Run in order against one model, each compared with the session before it. "end moved" adds
    // 900 to 1'700'003'600, giving 1'700'004'500; "other names" keeps that end, so the names are
    // the only difference.
    const Case cases[] = {
        {"none to none", std::nullopt, false},
        {"a meeting", sitzung, true},
        {"same names and end", sitzung, false},
        {"end moved", KalenderSitzung{.namen = sitzung.namen, .bis = sitzung.bis + 900}, true},
        {"other names", KalenderSitzung{.namen = {"Ada"}, .bis = sitzung.bis + 900}, true},
        {"meeting over", std::nullopt, true},
    };
    makeModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        takeSteps();
        model->setKalenderSitzung(c.next);
        // A calendar change triggers no pipeline push of its own, so an unchanged session must
        // leave the record empty.
        EXPECT_EQ(takeSteps(), c.terms ? Strings{"terms"} : Strings{});
        EXPECT_EQ(model->kalenderSitzung(), c.next);
    }
}

TEST_F(AppModelSettingsTest, EmptyProfileListReadsTheStandardProfileAndWritesOne) {
    makeModel();
    AppSettings settings = model->settings();
    settings.profiles.clear();
    model->setSettings(settings);
    // An empty list is accepted as it is, and reading falls back to the built-in standard profile.
    EXPECT_EQ(model->activeProfile(), Profile::builtInStandard());
    Profile profile = model->activeProfile();
    profile.voice = MicrophoneEffect::funk;
    model->setActiveProfile(profile);
    // Writing the active profile creates the one entry. ASSERT, because front() on an empty vector
    // is undefined.
    ASSERT_EQ(model->settings().profiles.size(), 1u);
    EXPECT_EQ(model->settings().profiles.front(), profile);
}

TEST_F(AppModelSettingsTest, SettingsChangedOnlyForADifferentDocument) {
    makeModel();
    int settingsChanged = 0;
    int changed = 0;
    QObject::connect(model.get(), &AppModel::settingsChanged, [&] { ++settingsChanged; });
    QObject::connect(model.get(), &AppModel::changed, [&] { ++changed; });
    // The same document again: it is still assigned, but must not be announced as a change.
    model->setSettings(model->settings());
    EXPECT_EQ(settingsChanged, 0);
    AppSettings settings = model->settings();
    settings.mirrorFlipped = !settings.mirrorFlipped;
    model->setSettings(settings);
    EXPECT_EQ(settingsChanged, 1);
    // Only settingsChanged has an exact count; `changed` may fire more than once for one
    // assignment.
    EXPECT_GE(changed, 1);
}

}  // namespace
}  // namespace tessora::test
