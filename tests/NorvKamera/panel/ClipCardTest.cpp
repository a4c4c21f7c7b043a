// The clip card over a real model with a scripted recorder: the status line in every state, the
// recording line ticking on the UI clock from the clip's start, the shortcut only where it
// belongs, and the file-manager button of a saved clip.

#include "NorvKamera/panel/ClipCard.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDateTime>

#include "NorvKamera/camera/ClipRecorder.h"
#include "PanelFixture.h"
#include "base/MainQueue.h"
#include "platform/ui/UiClock.h"

namespace tessora {
namespace {

using Kind = AppModel::ClipState::Kind;

// 2026-02-01 08:05:03 UTC.
constexpr double start = 1769933103;

// Reports each shortcut as registered, which is what makeCard assumes unless a test passes its own
// answer.
bool allHeld(HotKeyCenter::Action) { return true; }

// Only the fields that matter for a kind need to be given: since for a running recording, seconds
// for a saved clip, text for a failure.
AppModel::ClipState clip(Kind kind, double since = 0, double seconds = 0, std::string text = {}) {
    AppModel::ClipState state;
    state.kind = kind;
    state.since = since;
    state.seconds = seconds;
    state.text = std::move(text);
    return state;
}

// statusText is called here with the time as an argument, so each row is checked without a card, a
// model or a running clock.
TEST(ClipStatusTextTest, EveryState) {
    struct Case {
        const char* name;
        AppModel::ClipState state;
        double now;
        QString text;
    };
    // A running recording counts from since to now and does not go below 0: 5 s before the start
    // still reads 0:00. A saved length is rounded to the nearest second, so 59.6 becomes 60 and
    // carries over to 1:00, while 5.4 becomes 0:05.
    const Case cases[] = {
        {"ten seconds in", clip(Kind::recording, start), start + 10.4, "Aufnahme 0:10 von 1:00"},
        {"at the start", clip(Kind::recording, start), start, "Aufnahme 0:00 von 1:00"},
        {"a clock set back counts as 0", clip(Kind::recording, start), start - 5,
         "Aufnahme 0:00 von 1:00"},
        {"at the limit", clip(Kind::recording, start), start + 60, "Aufnahme 1:00 von 1:00"},
        {"saved, rounded up", clip(Kind::saved, 0, 59.6), start, "Clip 1:00 gespeichert"},
        {"saved, rounded down", clip(Kind::saved, 0, 5.4), start, "Clip 0:05 gespeichert"},
        {"failed", clip(Kind::failed, 0, 0, "Kein Platz"), start,
         "Clip nicht gespeichert: Kein Platz"},
        {"idle", clip(Kind::idle), start, "Bis 60 s, wie die anderen dich sehen und hören"},
        {"saving", clip(Kind::saving), start, "Clip wird gespeichert …"},
    };
    for (const Case& row : cases)
        EXPECT_EQ(ClipCard::statusText(row.state, row.now), row.text) << row.name;
}

// Takes no frames; keeps the finish request for the test to answer.
class ScriptedRecorder final : public ClipRecorder {
public:
    void append(const base::PixelBuffer&, bool, double) override {}
    void startAudio() override {}
    // The completion is kept and not called, so the model stays in the saving state until
    // finishWith answers it.
    void finish(std::function<void(Outcome)> completion) override {
        finishes.push_back(std::move(completion));
    }
    std::vector<std::function<void(Outcome)>> finishes;
};

class ClipCardTest : public test::PanelFixture {
protected:
    ClipCardTest() {
        // The model's clock and the UI clock begin at the same moment, so a recording started at
        // once reads 0:00.
        clock.setWallTime(start);
        AppModel::Bauteile teile = bauteile();
        // The factory replaces the real recorder and keeps a second reference in the fixture,
        // through which a test can reach the completion that the model handed over.
        teile.clipRecorder = [this](const std::filesystem::path&, std::int64_t, std::int64_t,
                                    std::int64_t, ClipAudioTap*,
                                    bool) -> std::shared_ptr<ClipRecorder> {
            recorder = std::make_shared<ScriptedRecorder>();
            return recorder;
        };
        makeModel(std::move(teile));
    }
    // The card is built over the model and the UI clock, so it is released before either of them
    // goes.
    ~ClipCardTest() override { card.reset(); }

    // Counts each changed signal from here on. The counter is not reset here, so a test that
    // counts sets it to 0 right before the step it measures.
    ClipCard& makeCard(ShortcutHeld held = allHeld) {
        card = std::make_unique<ClipCard>(*model, *uiClock, std::move(held));
        QObject::connect(card.get(), &ClipCard::changed, [this] { ++changes; });
        return *card;
    }
    // Answers the recorder's finish as its queue would.
    void finishWith(double seconds) {
        runDelayed(0.1);
        // An ASSERT in a helper leaves only the helper and not the test, so callers check the
        // resulting state themselves.
        ASSERT_TRUE(recorder);
        ASSERT_EQ(recorder->finishes.size(), 1u);
        ClipRecorder::Result result;
        result.url = "/tmp/Tessora/clip.mp4";
        result.seconds = seconds;
        result.frames = 30;
        // The completion runs directly on the test's thread. Draining the main queue afterwards
        // runs what it posted there, so the clip's new state is visible when this returns.
        recorder->finishes.front()(result);
        base::MainQueue::drain();
    }

    // This clock moves only through advance, so a test decides which seconds pass. It is declared
    // before card and therefore outlives it.
    std::unique_ptr<platform::UiClock> uiClock =
        platform::UiClock::fixed(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(start)));
    std::shared_ptr<ScriptedRecorder> recorder;
    std::unique_ptr<ClipCard> card;
    int changes = 0;
};

TEST_F(ClipCardTest, IdleOffersARecordingWithItsShortcut) {
    makeCard();
    EXPECT_FALSE(card->recording());
    EXPECT_EQ(card->title(), "Clip aufnehmen");
    EXPECT_EQ(card->symbol(), "record.circle");
    EXPECT_EQ(card->statusText(), "Bis 60 s, wie die anderen dich sehen und hören");
    EXPECT_EQ(card->shortcut(), "Strg+Alt+Super+R");
    EXPECT_EQ(card->tooltip(), "Clip aufnehmen/beenden (Strg+Alt+Super+R)");
}

TEST_F(ClipCardTest, AnUnregisteredClipKeyShowsNoShortcut) {
    // With the key reported as not registered, the tooltip also drops the parentheses that would
    // hold the shortcut.
    makeCard([](HotKeyCenter::Action) { return false; });
    EXPECT_EQ(card->shortcut(), "");
    EXPECT_EQ(card->tooltip(), "Clip aufnehmen/beenden");
}

TEST_F(ClipCardTest, TheRecordingLineTicksOnceASecondWithoutModelChanges) {
    makeCard();
    card->toggle();
    ASSERT_EQ(model->clip().kind, Kind::recording);
    EXPECT_EQ(card->title(), "Clip stoppen");
    EXPECT_EQ(card->symbol(), "stop.fill");
    EXPECT_EQ(card->statusText(), "Aufnahme 0:00 von 1:00");

    // The toggle itself has already signalled changes, and only the ticks are to be counted.
    changes = 0;
    // Only the UI clock advances while the model's clock stands still, so the new text has to come
    // from the card's own ticking.
    uiClock->advance(10);
    EXPECT_EQ(card->statusText(), "Aufnahme 0:10 von 1:00");
    EXPECT_EQ(changes, 10) << "one change per second";
    uiClock->advance(0.5);
    EXPECT_EQ(changes, 10) << "nothing between the seconds";
}

TEST_F(ClipCardTest, SavingWaitsThenTheSavedClipShowsItsLengthAndTheFolderButton) {
    makeCard();
    card->toggle();
    // The first toggle starts the recording and the second ends it. Because the recorder holds its
    // completion back, the state rests at saving.
    card->toggle();
    ASSERT_EQ(model->clip().kind, Kind::saving);
    EXPECT_TRUE(card->saving());
    EXPECT_EQ(card->statusText(), "Clip wird gespeichert …");
    card->toggle();
    EXPECT_EQ(model->clip().kind, Kind::saving) << "no reaction while saving";

    finishWith(59.6);
    ASSERT_EQ(model->clip().kind, Kind::saved);
    EXPECT_TRUE(card->saved());
    EXPECT_EQ(card->statusText(), "Clip 1:00 gespeichert");
    EXPECT_EQ(card->shortcut(), "") << "the folder button stands there instead";
    EXPECT_EQ(card->folderTooltip(), "Im Dateimanager zeigen");

    std::vector<QString> shown;
    // Replaces the action behind the button, so the test records the path and no file manager
    // opens.
    card->setShowItem([&](const QString& file) { shown.push_back(file); });
    card->showInFileManager();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], QString::fromStdString(model->clip().file.string()));

    changes = 0;
    // Three seconds would have given three changes during a recording.
    uiClock->advance(3);
    EXPECT_EQ(changes, 0) << "no ticking once the recording ended";
}

TEST_F(ClipCardTest, TheFolderButtonDoesNothingBeforeAClipIsSaved) {
    makeCard();
    int shown = 0;
    // The action is set, so a count of 0 shows that the card itself holds the call back while
    // there is no saved clip.
    card->setShowItem([&](const QString&) { ++shown; });
    card->showInFileManager();
    EXPECT_EQ(shown, 0);
}

}  // namespace
}  // namespace tessora
