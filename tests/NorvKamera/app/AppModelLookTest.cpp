// The look operations of the model: the privacy button, its mode and the away sign with their
// texts, the transcript switch, mask, voice and background edits with the clean-up of unused
// picture files (real files in the fixture's support folder), and the camera background: the
// neutral layer at once, one rendering 0.15 s after the last edit (recorded delays, renderings
// run by hand), the neutral layer on failure, the video player kept across other edits.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>

#include "AppModelFixture.h"
#include "NorvKamera/backgrounds/BackdropRenderer.h"
#include "NorvKamera/backgrounds/BackgroundLayer.h"
#include "NorvKamera/backgrounds/BackgroundCompositor.h"
#include "NorvKamera/core/SupportFolder.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/transcript/TranskriptSteuerung.h"
#include "base/Log.h"

namespace tessora::test {
namespace {

namespace fs = std::filesystem;

// One entry per call of the injected drawing function, written before a simulated failure returns,
// so a failed attempt counts as well. The tests read the number of entries as the number of
// drawings.
struct Draw {
    int width = 0;
    int height = 0;
    bool overlay = false;
    bool withPoster = false;
};

// The fixture cuts a background rendering into steps that a test runs by hand: an edit starts the
// pause, the pause hands a task to renderings, runRenderings executes it, and draining the main
// queue brings the result back to the model. Between two steps a test can look at the shown layer
// or make another edit. The injected functions read the fields below at call time, so a test may
// change them after the model is made.
class AppModelLookTest : public AppModelFixture {
protected:
    // Every test here starts with this call. The lambdas capture the fixture itself, not copies of
    // its fields, which is why drawFails, duringDraw and consent still take effect later.
    AppModel& makeLookModel() {
        AppModel::Bauteile teile = bauteile();
        // The task is stored and not run, so a rendering cannot start before the test calls
        // runRenderings.
        teile.backdropQueue = [this](std::function<void()> task) {
            renderings.push_back(std::move(task));
        };
        teile.drawBackdrop = [this](const Backdrop& backdrop, int width, int height, bool overlay,
                                    const std::optional<QImage>& poster) -> std::optional<QImage> {
            // Noted before the hook and before the failure switch, so draws.size() counts attempts
            // and not successes.
            draws.push_back({width, height, overlay, poster.has_value()});
            // The hook sits between the start of the drawing and its result, the one moment at
            // which an edit overlaps a rendering already under way.
            if (duringDraw) duringDraw();
            if (drawFails) return std::nullopt;
            // The real renderer produces the picture, so sizes seen in a test are those of an
            // actual image. An overlay is the same backdrop drawn transparent.
            return BackdropRenderer::render(
                backdrop, {.width = width, .height = height, .transparent = overlay, .still = poster});
        };
        teile.transkriptHinweis = [this](std::function<void(std::optional<double>)> antwort) {
            ++consentAsked;
            antwort(consent);
        };
        return makeModel(std::move(teile));
    }

    // Runs the renderings handed to the backdrop queue, then what they posted back.
    void runRenderings() {
        // Moved out first because a running task may lead to new entries in renderings. Those
        // belong to the next call, and growing the vector during the loop would invalidate its
        // iterators. The clear() gives the moved-from vector a known empty state.
        auto tasks = std::move(renderings);
        renderings.clear();
        for (auto& task : tasks) task();
        // Without this step the drawn result would still be waiting on the main queue and the old
        // layer would be showing.
        base::MainQueue::drain();
    }

    // The background is read on the pipeline's own queue, and the caller gets a copy. An empty
    // result means that no background is shown.
    std::optional<BackgroundLayer> layer() {
        std::optional<BackgroundLayer> current;
        model->pipeline().queue().sync([&] { current = model->pipeline().background().layer; });
        return current;
    }

    // The neutral layer is recognised by its fixed id. With no layer at all the answer is false
    // too, so a false result alone does not prove that a rendered picture is showing.
    bool showsPlaceholder() {
        const auto current = layer();
        return current && current->id == BackgroundLayer::placeholder().id;
    }

    // Works on a copy and hands it back in one assignment, so several changed fields reach the
    // model as a single edit.
    void editProfile(const std::function<void(Profile&)>& edit) {
        Profile profile = model->activeProfile();
        edit(profile);
        model->setActiveProfile(std::move(profile));
    }

    // Backdrop and switch change together. In two edits the model would first turn on with the old
    // backdrop, or handle a backdrop change while still off.
    void switchBackgroundOn(Backdrop backdrop = {}) {
        editProfile([&](Profile& profile) {
            profile.backdrop = std::move(backdrop);
            profile.backgroundOn = true;
        });
    }

    // The pause passes and the rendering it started runs.
    void renderAfterPause() {
        // The order matters: the delayed task is what puts the rendering into the queue, so
        // running the renderings first would find nothing to do.
        runDelayed(0.15);
        runRenderings();
    }

    // Each call draws fresh random ids, so the lists of two calls differ although the paths are
    // equal. A test that needs the same videos after an edit has to copy the backdrop instead of
    // calling this again.
    static Backdrop videoBackdrop(std::string title = {}) {
        Backdrop backdrop;
        backdrop.fill = Backdrop::Fill::video();
        backdrop.videos = {{base::Uuid::random(), "/nirgends/a.mp4", std::nullopt},
                           {base::Uuid::random(), "/nirgends/b.mp4", std::nullopt}};
        backdrop.title = std::move(title);
        return backdrop;
    }

    // Compares whole lines, level and category included, so a message with one different value,
    // such as another number of videos, is not counted.
    static int count(const base::LogCapture& log, const std::string& line) {
        int found = 0;
        for (const std::string& entry : log.lines()) found += entry == line ? 1 : 0;
        return found;
    }

    // Tasks the model has handed over and that have not run yet. An empty list after an edit means
    // the pause is not over.
    std::vector<std::function<void()>> renderings;
    std::vector<Draw> draws;
    bool drawFails = false;
    std::function<void()> duringDraw;
    // Empty stands for a refusal, a value for consent given.
    std::optional<double> consent;
    int consentAsked = 0;
};

// Privacy.

TEST_F(AppModelLookTest, ThePrivacyButtonGoesToItsModeAndBackToLive) {
    makeLookModel();
    // While the picture is live this changes the button's target and nothing else, so the mode
    // stays live until the toggle.
    model->setPrivacyButtonMode(PrivacyMode::black);
    EXPECT_EQ(model->privacy(), PrivacyMode::live);
    model->togglePrivacy();
    EXPECT_EQ(model->privacy(), PrivacyMode::black);
    // A new mode while not live shows at once.
    model->setPrivacyButtonMode(PrivacyMode::frozen);
    EXPECT_EQ(model->privacy(), PrivacyMode::frozen);
    model->togglePrivacy();
    EXPECT_EQ(model->privacy(), PrivacyMode::live);

    // Live is no button mode.
    takeSteps();
    model->setPrivacyButtonMode(PrivacyMode::live);
    EXPECT_EQ(model->settings().privacyButtonMode, PrivacyMode::frozen);
    // The steps up to here were taken out just before, so an empty list shows that the refused
    // mode caused neither a push to the pipeline nor a write.
    EXPECT_TRUE(takeSteps().empty());
}

TEST_F(AppModelLookTest, ChoosingASignKeepsThePictureLiveAndTheNextPressShowsIt) {
    makeLookModel();
    // Starting from black makes the later check meaningful: the change to away can only come from
    // useSign.
    model->setPrivacyButtonMode(PrivacyMode::black);
    const AwaySign lunch = model->settings().signs.at(2);
    takeSteps();

    model->useSign(lunch.id);
    EXPECT_EQ(model->privacy(), PrivacyMode::live);
    EXPECT_EQ(model->settings().activeSignID, lunch.id);
    EXPECT_EQ(model->settings().privacyButtonMode, PrivacyMode::away);
    // Two assignments, each pushed and stored.
    const auto steps = takeSteps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "pipeline"), 2);

    model->togglePrivacy();
    EXPECT_EQ(model->privacy(), PrivacyMode::away);
    // The title also confirms that the third built-in sign, picked by position above, is the lunch
    // sign.
    EXPECT_EQ(model->privacyTitle(PrivacyMode::away), AwaySign::vorgabeTitel(AwaySign::Preset::lunch));
}

TEST_F(AppModelLookTest, PrivacyTextsNameTheActiveSign) {
    struct Case {
        std::optional<AwaySign::Preset> preset;
        std::string ownTitle;
        QString title;
    };
    // The sign's own title wins over the one of its preset. With neither, the name is empty and
    // the detail text shows empty quotation marks instead of falling back to the general text.
    const std::vector<Case> cases{
        {AwaySign::Preset::coffee, "", AwaySign::vorgabeTitel(AwaySign::Preset::coffee)},
        {AwaySign::Preset::coffee, "Gleich da", "Gleich da"},
        {std::nullopt, "", ""},
    };
    makeLookModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        AppSettings settings = model->settings();
        AwaySign sign;
        sign.preset = c.preset;
        sign.title = c.ownTitle;
        // The list is replaced by this one sign and the active id points at it, so no built-in
        // sign can supply the text.
        settings.signs = {sign};
        settings.activeSignID = sign.id;
        model->setSettings(settings);
        EXPECT_EQ(model->privacyTitle(PrivacyMode::away), c.title);
        EXPECT_EQ(model->privacyDetail(PrivacyMode::away),
                  QString("Die anderen sehen das Schild „") + c.title + QString("“."));
        // Other modes keep their own texts.
        EXPECT_EQ(model->privacyTitle(PrivacyMode::black), title(PrivacyMode::black));
        EXPECT_EQ(model->privacyDetail(PrivacyMode::frozen), detail(PrivacyMode::frozen));
    }
    // Without signs away has its own texts too.
    AppSettings settings = model->settings();
    // The copy still holds the id of the last sign, so this covers an active id with no matching
    // entry in the list.
    settings.signs.clear();
    model->setSettings(settings);
    EXPECT_EQ(model->privacyTitle(PrivacyMode::away), title(PrivacyMode::away));
    EXPECT_EQ(model->privacyDetail(PrivacyMode::away), detail(PrivacyMode::away));
}

// Transcript switch.

TEST_F(AppModelLookTest, TheTranscriptConsentIsAskedOneMainQueueTurnLater) {
    makeLookModel();
    // The refusal comes first, so the controller is still off when consent is given in the second
    // round.
    for (const std::optional<double> answer : {std::optional<double>(), std::optional<double>(1.7e9)}) {
        consent = answer;
        consentAsked = 0;
        model->toggleTranskript();
        // The toggle merely posts the question. Had it asked at once, the count would be 1 before
        // the queue is drained.
        EXPECT_EQ(consentAsked, 0);
        base::MainQueue::drain();
        EXPECT_EQ(consentAsked, 1);
        // Declining changes nothing; consent starts the controller, which without a pack
        // catalogue cannot recognise anything and says so.
        EXPECT_EQ(model->transkript().lage().art, answer ? TranskriptSteuerung::Lage::Art::fehler
                                                         : TranskriptSteuerung::Lage::Art::aus);
    }
    // The deferred start holds the model weakly.
    model->toggleTranskript();
    consentAsked = 0;
    // The model goes away between the toggle and the drain. The posted task still runs, and a
    // count of 0 shows that it finds no model and asks nothing.
    model.reset();
    base::MainQueue::drain();
    EXPECT_EQ(consentAsked, 0);
}

// Look edits.

TEST_F(AppModelLookTest, ReplacedPicturesAreDeletedUnlessAnotherProfileUsesThem) {
    struct Case {
        const char* what;
        bool mask;
        bool otherUses;
    };
    const std::vector<Case> cases{{"background", false, false},
                                  {"background", false, true},
                                  {"mask", true, false},
                                  {"mask", true, true}};
    makeLookModel();
    const fs::path folder = *applicationSupportURL(subfolder::hintergruende);
    fs::create_directories(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.otherUses ? " used elsewhere" : " unused"));
        // Written anew in each round because the round before may have deleted alt.jpg.
        for (const char* name : {"alt.jpg", "neu.jpg", "logo.png"}) std::ofstream(folder / name) << 'x';
        AppSettings settings = AppSettings::defaults();
        // The edits below go to the active profile, so it must be the first one, which uses
        // alt.jpg in all four cases.
        settings.activeProfileID = settings.profiles[0].id;
        for (std::size_t index : {0u, 1u}) {
            Profile& profile = settings.profiles[index];
            // The first profile uses the old picture each time, the second one just when the case
            // says so. For the case "mask" with otherUses false, alt.jpg is named by the first
            // profile's mask alone and must be gone after the change.
            const bool uses = index == 0 || c.otherUses;
            if (c.mask && uses) profile.mask.picture = "alt.jpg";
            if (!c.mask && uses) profile.backdrop.fill = Backdrop::Fill::image("alt.jpg");
            // Both profiles carry the logo, and no edit touches it, so the clean-up must leave the
            // file alone.
            profile.backdrop.logo = "logo.png";
        }
        model->setSettings(settings);

        if (c.mask) {
            CameraMask mask = model->activeProfile().mask;
            mask.picture = "neu.jpg";
            model->setMask(mask);
            EXPECT_EQ(model->activeProfile().mask.picture, "neu.jpg");
        } else {
            Backdrop backdrop = model->activeProfile().backdrop;
            backdrop.fill = Backdrop::Fill::image("neu.jpg");
            model->setBackdrop(backdrop);
            EXPECT_EQ(model->activeProfile().backdrop, backdrop);
        }
        // The old file survives exactly when the second profile still names it.
        EXPECT_EQ(fs::exists(folder / "alt.jpg"), c.otherUses);
        EXPECT_TRUE(fs::exists(folder / "neu.jpg"));
        EXPECT_TRUE(fs::exists(folder / "logo.png"));
    }
}

TEST_F(AppModelLookTest, AnUnchangedMaskStoresNothingAndAVoiceReachesTheMicrophone) {
    makeLookModel();
    takeSteps();
    // An equal value must end early: no push to the pipeline and no write of the settings.
    model->setMask(model->activeProfile().mask);
    EXPECT_TRUE(takeSteps().empty());

    model->setVoice(MicrophoneEffect::kobold);
    EXPECT_EQ(model->activeProfile().voice, MicrophoneEffect::kobold);
    // The voice has to arrive in two places, the stored profile and the running microphone
    // pipeline. Checking the profile alone would miss an effect that is never applied.
    EXPECT_EQ(model->microphone().effect(), MicrophoneEffect::kobold);
}

TEST_F(AppModelLookTest, WithAnEmptyProfileListTheBackgroundGoesToTheStandardProfile) {
    makeLookModel();
    AppSettings settings = model->settings();
    // With no profile left there is nothing to write the backdrop into, so the edit itself must
    // create the entry, under the id of the built-in standard profile.
    settings.profiles.clear();
    model->setSettings(settings);
    Backdrop backdrop;
    backdrop.title = "Neu";
    model->setBackdrop(backdrop);
    ASSERT_EQ(model->settings().profiles.size(), 1u);
    EXPECT_EQ(model->settings().profiles[0].id, Profile::builtInStandard().id);
    EXPECT_EQ(model->effectiveBackdrop(), backdrop);
}

// The camera background.

TEST_F(AppModelLookTest, SwitchingOnShowsTheNeutralLayerAndFiveQuickEditsRenderOnce) {
    makeLookModel();
    // Capturing starts before the switch, so the line counted further down covers the switch and
    // all edits after it.
    base::LogCapture log;
    switchBackgroundOn();
    EXPECT_TRUE(showsPlaceholder());
    EXPECT_TRUE(model->backgroundOn());

    for (int edit = 0; edit < 5; ++edit) {
        // The gaps of 0.02 s are shorter than the pause of 0.15 s, so after five edits no
        // rendering may be queued yet.
        runDelayed(0.02);
        // Read again in each round, so an edit builds on the one before. The last title is "Titel
        // 4".
        Backdrop backdrop = model->effectiveBackdrop();
        backdrop.title = "Titel " + std::to_string(edit);
        model->setBackdrop(backdrop);
    }
    EXPECT_TRUE(renderings.empty());
    renderAfterPause();

    // One drawing for the switch and five edits together. A backdrop without videos needs no
    // overlay, so there is no second drawing either.
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].width, 1920);
    EXPECT_EQ(draws[0].height, 1080);
    EXPECT_FALSE(draws[0].overlay);
    const auto shown = layer();
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->id, BackgroundLayer::placeholder().id);
    EXPECT_EQ(shown->image.pixels.cols, 1920);
    EXPECT_EQ(shown->image.pixels.rows, 1080);
    EXPECT_FALSE(shown->video);
    EXPECT_FALSE(shown->overlay);
    // Switching on is logged once. The edits and the finished rendering must not repeat the line.
    EXPECT_EQ(count(log, "notice model Hintergrund hinter dem Kamerabild an, KI-Bild false, Videos 0"), 1);

    // A later edit keeps the shown layer until its own rendering is ready.
    Backdrop backdrop = model->effectiveBackdrop();
    backdrop.blur = 0.5;
    model->setBackdrop(backdrop);
    // The same id means that the picture on the camera did not fall back to the neutral layer
    // while the edit waits.
    EXPECT_EQ(layer()->id, shown->id);
    renderAfterPause();
    EXPECT_NE(layer()->id, shown->id);
    EXPECT_EQ(layer()->blur, 0.5);

    // Off from any state: no layer, and a pending task never shows anything.
    backdrop.blur = 0.2;
    model->setBackdrop(backdrop);
    // Switched off while the pause of the edit above is still running, so a task for blur 0.2 is
    // pending at this point.
    editProfile([](Profile& profile) { profile.backgroundOn = false; });
    EXPECT_FALSE(layer());
    renderAfterPause();
    EXPECT_FALSE(layer());
    // The two drawings are the first one and the one for blur 0.5. The one for blur 0.2 must never
    // start.
    EXPECT_EQ(draws.size(), 2u);
    // Switching on again starts with the neutral layer.
    switchBackgroundOn(backdrop);
    EXPECT_TRUE(showsPlaceholder());
}

TEST_F(AppModelLookTest, AnEditDuringTheRenderingDropsItsResult) {
    makeLookModel();
    switchBackgroundOn();
    // Just the pause passes here. The task is queued but has not run, so the hook can be set
    // first.
    runDelayed(0.15);
    ASSERT_EQ(renderings.size(), 1u);
    // The edit arrives when the drawing has already begun, too late to prevent it. The model can
    // do no more than discard the finished picture when it comes back.
    duringDraw = [this] {
        duringDraw = nullptr;
        Backdrop backdrop = model->effectiveBackdrop();
        backdrop.title = "Neuer";
        model->setBackdrop(backdrop);
    };
    runRenderings();
    EXPECT_EQ(draws.size(), 1u);
    // The picture was drawn, yet the neutral layer stays, because the result belongs to a backdrop
    // that is out of date.
    EXPECT_TRUE(showsPlaceholder());
    renderAfterPause();
    EXPECT_EQ(draws.size(), 2u);
    EXPECT_FALSE(showsPlaceholder());

    // An edit after the pause, before the rendering starts, cancels it before it draws.
    Backdrop backdrop = model->effectiveBackdrop();
    backdrop.title = "Erster";
    model->setBackdrop(backdrop);
    runDelayed(0.15);
    backdrop.title = "Zweiter";
    model->setBackdrop(backdrop);
    // The queued task is the one for "Erster". It is out of date before it starts, so the count
    // stays at 2, unlike above, where the edit came during the drawing.
    runRenderings();
    EXPECT_EQ(draws.size(), 2u);
}

TEST_F(AppModelLookTest, AFailedRenderingShowsTheNeutralLayerWithoutAVideoPlayer) {
    makeLookModel();
    switchBackgroundOn(videoBackdrop());
    renderAfterPause();
    // The test keeps its own reference, so the player can still be asked for its state after the
    // model has let go of it. It also keeps the address from being reused, which makes the later
    // comparison of pointers reliable.
    const std::shared_ptr<VideoBackdropPlayer> player = layer()->video;
    ASSERT_TRUE(player);

    base::LogCapture log;
    drawFails = true;
    Backdrop backdrop = videoBackdrop("Neu");
    model->setBackdrop(backdrop);
    renderAfterPause();
    EXPECT_TRUE(showsPlaceholder());
    // Dropping the layer is not enough: the player has to be stopped as well.
    EXPECT_TRUE(player->isStopped());
    EXPECT_EQ(count(log, "error model Hintergrund nicht gezeichnet, neutraler Verlauf"), 1);

    // The next change renders again, with a new player.
    drawFails = false;
    backdrop.title = "Wieder";
    model->setBackdrop(backdrop);
    renderAfterPause();
    ASSERT_TRUE(layer()->video);
    // The videos are the same as in the failed attempt, but the earlier player was stopped and
    // must not be brought back.
    EXPECT_NE(layer()->video, player);
    EXPECT_FALSE(layer()->video->isStopped());
}

TEST_F(AppModelLookTest, AVideoBackgroundKeepsItsPlayerUntilItsVideosChange) {
    makeLookModel();
    base::LogCapture log;
    // Its files are all missing: no poster, and still a player for its list.
    const Backdrop first = videoBackdrop();
    switchBackgroundOn(first);
    renderAfterPause();
    // A video background is drawn twice: first the full picture behind the video, then the
    // transparent overlay on top of it.
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_FALSE(draws[0].withPoster);
    EXPECT_FALSE(draws[0].overlay);
    EXPECT_TRUE(draws[1].overlay);
    const auto shown = layer();
    ASSERT_TRUE(shown && shown->video);
    EXPECT_EQ(shown->video->videos(), first.videos);
    EXPECT_TRUE(shown->overlay);
    EXPECT_EQ(count(log, "notice model Hintergrund hinter dem Kamerabild an, KI-Bild false, Videos 2"), 1);

    Backdrop titled = first;
    titled.title = "Willkommen";
    model->setBackdrop(titled);
    renderAfterPause();
    // The same pointer, so a new title redraws the pictures without starting the videos again.
    EXPECT_EQ(layer()->video, shown->video);
    EXPECT_FALSE(shown->video->isStopped());

    Backdrop shorter = titled;
    // One entry fewer makes the list different, and that calls for a new player.
    shorter.videos.pop_back();
    model->setBackdrop(shorter);
    renderAfterPause();
    ASSERT_TRUE(layer()->video);
    EXPECT_NE(layer()->video, shown->video);
    EXPECT_TRUE(shown->video->isStopped());

    // A picture fill has no player.
    const std::shared_ptr<VideoBackdropPlayer> last = layer()->video;
    // The default backdrop has no video fill, so the player must go along with its layer.
    model->setBackdrop(Backdrop{});
    renderAfterPause();
    EXPECT_FALSE(layer()->video);
    EXPECT_TRUE(last->isStopped());
}

TEST_F(AppModelLookTest, APictureFillIsMarkedAIByItsListOrAPNGName) {
    struct Case {
        std::string name;
        bool inList;
        bool ai;
    };
    // Upper case in ".PNG" shows that the ending is compared without regard to case. The last two
    // rows share a name and differ in the list alone, so a change of the list by itself must reach
    // the shown layer.
    const std::vector<Case> cases{
        {"bild.PNG", false, true}, {"bild.jpg", false, false}, {"bild.jpg", true, true}};
    makeLookModel();
    switchBackgroundOn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Backdrop backdrop;
        backdrop.fill = Backdrop::Fill::image(c.name);
        if (c.inList) backdrop.aiImages = {c.name};
        model->setBackdrop(backdrop);
        renderAfterPause();
        EXPECT_EQ(layer()->ai, c.ai);
    }
}

TEST_F(AppModelLookTest, TheEditorsPictureIsDrawnAt1280By720) {
    makeLookModel();
    std::optional<QImage> got;
    bool answered = false;
    model->renderBackdropImage(Backdrop{}, std::nullopt, [&](std::optional<QImage> picture) {
        answered = true;
        got = std::move(picture);
    });
    EXPECT_FALSE(answered);
    // No pause is needed before this: the editor's request goes straight to the queue, unlike an
    // edit of the camera background.
    runRenderings();
    ASSERT_TRUE(answered);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), QSize(1280, 720));

    drawFails = true;
    model->renderBackdropImage(Backdrop{}, std::nullopt, [&](std::optional<QImage> picture) {
        got = std::move(picture);
    });
    runRenderings();
    // The variable still held the first picture, so it can be empty only if the second answer came
    // and carried nothing.
    EXPECT_FALSE(got);
}

TEST_F(AppModelLookTest, WithoutAFigureSessionTheRestPoseIsNotSet) {
    makeLookModel();
    base::LogCapture log;
    model->setzeRuhelage();
    // The whole log is compared, so the refusal must leave this one line and no other.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"info model Ruhelage gesetzt: false"});
}

}  // namespace
}  // namespace tessora::test
