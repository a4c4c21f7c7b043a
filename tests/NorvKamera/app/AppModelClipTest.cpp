// The model's clip control over a scripted recorder: the file it is asked for, the state through
// recording, saving and the outcome, the limit timer and the recorder's end request, the AI flag,
// the quit's wait, the failure steps, and the least recorder of today.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QTimer>

#include "AppModelFixture.h"
#include "GermanLocale.h"
#include "WaitUntil.h"
#include "NorvKamera/camera/ClipAudioTap.h"
#include "NorvKamera/camera/ClipRecorder.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "base/Log.h"

namespace tessora::test {
namespace {

using Kind = AppModel::ClipState::Kind;

// Takes no frames; keeps every finish request for the test to answer.
class ScriptedRecorder final : public ClipRecorder {
public:
    void append(const base::PixelBuffer&, bool, double) override {}
    void startAudio() override { ++audioStarts; }
    void finish(std::function<void(Outcome)> completion) override {
        finishes.push_back(std::move(completion));
    }

    int audioStarts = 0;
    std::vector<std::function<void(Outcome)>> finishes;
};

// A clip state of `kind`, with one payload where given.
AppModel::ClipState clipState(Kind kind, double since = 0, std::filesystem::path file = {},
                              double seconds = 0, std::string text = {}) {
    AppModel::ClipState state;
    state.kind = kind;
    state.since = since;
    state.file = std::move(file);
    state.seconds = seconds;
    state.text = std::move(text);
    return state;
}
AppModel::ClipState failedWith(std::string text) {
    return clipState(Kind::failed, 0, {}, 0, std::move(text));
}

// 2026-02-01 08:05:03 UTC, 09:05:03 in Berlin.
constexpr double februaryFirst = 1769933103;

class AppModelClipTest : public AppModelFixture {
protected:
    struct Made {
        std::filesystem::path file;
        std::int64_t width = 0, height = 0, fps = 0;
        ClipAudioTap* tap = nullptr;
        bool ai = false;
        std::shared_ptr<ScriptedRecorder> recorder;
    };

    AppModel& makeClipModel() {
        AppModel::Bauteile teile = bauteile();
        teile.clipRecorder = [this](const std::filesystem::path& file, std::int64_t width,
                                    std::int64_t height, std::int64_t fps, ClipAudioTap* tap,
                                    bool ai) -> std::shared_ptr<ClipRecorder> {
            if (refusal) std::rethrow_exception(refusal);
            auto recorder = std::make_shared<ScriptedRecorder>();
            made.push_back({file, width, height, fps, tap, ai, recorder});
            return recorder;
        };
        return makeModel(std::move(teile));
    }

    // Lets the finishing wait pass and answers the newest recorder's finish as its queue would.
    void finishWith(const ClipRecorder::Outcome& outcome) {
        runDelayed(0.1);
        ASSERT_FALSE(made.empty());
        ASSERT_EQ(made.back().recorder->finishes.size(), 1u);
        made.back().recorder->finishes.front()(outcome);
        base::MainQueue::drain();
    }

    static ClipRecorder::Result result(std::filesystem::path url, double seconds) {
        ClipRecorder::Result result;
        result.url = std::move(url);
        result.seconds = seconds;
        result.frames = 30;
        return result;
    }

    std::vector<Made> made;
    std::exception_ptr refusal;
};

int countLines(const base::LogCapture& capture, const std::string& line) {
    int count = 0;
    for (const std::string& entry : capture.lines()) count += entry == line;
    return count;
}

// Sets TZ for one test and puts it back.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (m_old) {
            ::setenv("TZ", m_old->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> m_old;
};

TEST_F(AppModelClipTest, AClipRecordsThenSavesAndTheButtonWaitsForIt) {
    testing::GermanLocale german;
    ASSERT_TRUE(german.active()) << "de_DE.UTF-8 cannot be made (package locales)";
    const TimeZone berlin("Europe/Berlin");
    clock.setWallTime(februaryFirst);
    base::LogCapture capture;
    makeClipModel();

    model->toggleClip();
    ASSERT_EQ(made.size(), 1u);
    const std::filesystem::path expected =
        videosFolder() / "Tessora" / "Tessora 2026-02-01 09.05.03.mp4";
    EXPECT_EQ(made[0].file, expected);
    EXPECT_TRUE(std::filesystem::is_directory(videosFolder() / "Tessora"));
    EXPECT_EQ(made[0].width, 1280);
    EXPECT_EQ(made[0].height, 720);
    EXPECT_EQ(made[0].fps, 30);
    EXPECT_EQ(made[0].tap, &model->microphone().clipTap());
    EXPECT_FALSE(made[0].ai);
    EXPECT_TRUE(model->microphone().clipTap().armed());
    EXPECT_TRUE(model->microphone().recordingClip());
    EXPECT_EQ(made[0].recorder->audioStarts, 1);
    EXPECT_EQ(model->clip(), clipState(Kind::recording, februaryFirst));
    EXPECT_EQ(model->viewers(), 1);
    ASSERT_NE(model->clipLimitTimer(), nullptr);
    EXPECT_TRUE(model->clipLimitTimer()->isActive());
    EXPECT_TRUE(model->clipLimitTimer()->isSingleShot());
    EXPECT_EQ(model->clipLimitTimer()->interval(), 61000);
    EXPECT_EQ(countLines(capture, "notice model Clip startet, 1280x720@30"), 1);

    // The second press ends it; a third, while saving, starts nothing.
    model->toggleClip();
    EXPECT_EQ(model->clip().kind, Kind::saving);
    EXPECT_EQ(model->viewers(), 0);
    EXPECT_FALSE(model->clipLimitTimer()->isActive());
    model->toggleClip();
    EXPECT_EQ(model->clip().kind, Kind::saving);
    EXPECT_EQ(made.size(), 1u);

    // The recorder finishes only after the microphone path's latency and 0.1 s.
    EXPECT_TRUE(made[0].recorder->finishes.empty());
    EXPECT_TRUE(model->microphone().recordingClip());
    finishWith(result(expected, 4.5));
    EXPECT_FALSE(model->microphone().clipTap().armed());
    EXPECT_FALSE(model->microphone().recordingClip());
    EXPECT_EQ(model->clip(),
              clipState(Kind::saved, 0, expected, 4.5));
}

TEST_F(AppModelClipTest, TheNameIsTheStartTimeAndSavedShowsWhatTheRecorderWrote) {
    // Two clips within one second are asked for the same name; the recorder picks a free one
    // and the model shows that one.
    clock.setWallTime(februaryFirst);
    makeClipModel();
    model->startClip();
    model->stopClip();
    finishWith(result(made.back().file, 1));
    model->startClip();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1].file, made[0].file);
    const std::filesystem::path second =
        made[1].file.parent_path() / (made[1].file.stem().string() + " 2.mp4");
    model->stopClip();
    finishWith(result(second, 2));
    EXPECT_EQ(model->clip().file, second);

    // Local time, whatever the zone was when the program started.
    const TimeZone utc("UTC");
    EXPECT_EQ(AppModel::clipFileName(februaryFirst), "Tessora 2026-02-01 08.05.03.mp4");
}

TEST_F(AppModelClipTest, TheLimitTimerAndTheRecordersEndRequestStopTheClip) {
    makeClipModel();
    model->startClip();
    QMetaObject::invokeMethod(model->clipLimitTimer(), "timeout");
    EXPECT_EQ(model->clip().kind, Kind::saving);
    finishWith(ClipRecorder::Failure::noFrames());
    EXPECT_EQ(model->clip(), failedWith("Kein Bild aufgenommen"));

    // The request arrives from the recorder's queue and is taken on the main loop.
    model->startClip();
    made.back().recorder->onEnd();
    EXPECT_EQ(model->clip().kind, Kind::recording);
    base::MainQueue::drain();
    EXPECT_EQ(model->clip().kind, Kind::saving);
    finishWith(result("/x.mp4", 60));

    // A late request of an earlier recorder leaves the next clip running.
    model->startClip();
    made[1].recorder->onEnd();
    base::MainQueue::drain();
    EXPECT_EQ(model->clip().kind, Kind::recording);
}

TEST_F(AppModelClipTest, TheRecorderIsToldAboutAIPictures) {
    struct Case {
        const char* name;
        bool backgroundOn;
        std::string picture;
        std::set<std::string> aiImages;
        bool expected;
    };
    const Case cases[] = {
        {"upper-case PNG", true, "strand.PNG", {}, true},
        {"JPEG", true, "strand.jpg", {}, false},
        {"a generated JPEG", true, "strand.jpg", {"strand.jpg"}, true},
        {"background off", false, "strand.png", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        made.clear();
        makeClipModel();
        Profile profile = model->activeProfile();
        profile.backgroundOn = c.backgroundOn;
        profile.backdrop.fill = Backdrop::Fill::image(c.picture);
        profile.backdrop.aiImages = c.aiImages;
        model->setActiveProfile(profile);
        model->startClip();
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].ai, c.expected);
    }
}

TEST_F(AppModelClipTest, TheQuitWaitsOnlyForAClipThatIsRecordingOrSaving) {
    makeClipModel();
    int answered = 0;
    EXPECT_FALSE(model->finishClipBeforeQuit([&] { ++answered; }));

    model->startClip();
    std::vector<int> order;
    EXPECT_TRUE(model->finishClipBeforeQuit([&] { order.push_back(1); }));
    EXPECT_EQ(model->clip().kind, Kind::saving);
    EXPECT_TRUE(model->finishClipBeforeQuit([&] { order.push_back(2); }));
    EXPECT_TRUE(order.empty());
    finishWith(result("/x.mp4", 3));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    // Saved: nothing to wait for, and the earlier callbacks are not run again.
    EXPECT_FALSE(model->finishClipBeforeQuit([&] { ++answered; }));
    EXPECT_EQ(order.size(), 2u);
    EXPECT_EQ(answered, 0);
}

TEST_F(AppModelClipTest, AFolderThatCannotBeMadeChangesNothingButTheState) {
    // A file where the videos folder should be.
    std::ofstream(videosFolder()).put('\n');
    base::LogCapture capture;
    makeClipModel();
    model->microphone().setRecordingClip(true);
    model->startClip();
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(model->clip().kind, Kind::failed);
    EXPECT_FALSE(model->clip().text.empty());
    EXPECT_EQ(model->viewers(), 0);
    EXPECT_FALSE(model->microphone().recordingClip());
    EXPECT_FALSE(model->microphone().clipTap().armed());
    EXPECT_EQ(model->clipLimitTimer(), nullptr);
    // The log names the error's domain and code before the same text.
    int logged = 0;
    for (const std::string& line : capture.lines())
        logged += line.starts_with("error model Clip startet nicht: POSIX ") &&
                  line.ends_with(": " + model->clip().text);
    EXPECT_EQ(logged, 1);

    // The recorder's own refusal reads as its text.
    std::filesystem::remove(videosFolder());
    refusal = std::make_exception_ptr(ClipRecorder::Failure::writer("Video-Spur"));
    model->startClip();
    EXPECT_EQ(model->clip(), failedWith("Video-Spur"));
}

// The real recorder behind the model: the hot key starts it, and a clip that got no frame ends as
// "Kein Bild aufgenommen" and leaves no file in the folder, not even its hidden one.
TEST_F(AppModelClipTest, TheRealRecorderEndsAClipWithoutFramesLeavingNoFile) {
    base::LogCapture capture;
    makeModel();
    model->handleHotKey(HotKeyCenter::Action::toggleClip);
    EXPECT_EQ(model->clip().kind, Kind::recording);
    EXPECT_EQ(countLines(capture, "notice model Clip startet, 1280x720@30"), 1);
    EXPECT_EQ(model->viewers(), 1);
    EXPECT_TRUE(model->microphone().recordingClip());

    model->handleHotKey(HotKeyCenter::Action::toggleClip);
    runDelayed(0.1);
    // The outcome comes from the recorder's queue; the wait is a bound for a broken run.
    EXPECT_TRUE(waitUntil([&] { return model->clip().kind == Kind::failed; },
                          std::chrono::seconds(30), [] { base::MainQueue::drain(); }));
    EXPECT_EQ(model->clip(), failedWith("Kein Bild aufgenommen"));
    EXPECT_TRUE(std::filesystem::is_empty(videosFolder() / "Tessora"));
    EXPECT_EQ(model->viewers(), 0);
    EXPECT_FALSE(model->microphone().recordingClip());
}

}  // namespace
}  // namespace tessora::test
