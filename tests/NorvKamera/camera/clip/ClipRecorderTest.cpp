// The clip recorder over a scripted writer: which frames reach the writer with which times, where
// every piece of sound lands on the clip's time line, what the files look like afterwards, and
// what the owner hears.

#include "NorvKamera/camera/ClipRecorder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/camera/ClipAudioTap.h"
#include "NorvKamera/camera/ClipFiles.h"
#include "NorvKamera/camera/ClipWriter.h"
#include "ScriptedClipWriter.h"
#include "WaitUntil.h"
#include "base/Log.h"
#include "base/PixelBuffer.h"
#include "base/Uuid.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using test::ScriptedClipWriter;
using test::ScriptedWriterRecord;
using Outcome = ClipRecorder::Outcome;
using Failure = ClipRecorder::Failure;
using Result = ClipRecorder::Result;

// Times are in seconds. Since the first frame does not lie at 0, the writer's expected t0 is 100 *
// 90000 = 9000000 ticks, so a clip timed from zero would show.
constexpr double start = 100.0;
// One frame at 30 per second lasts 90000 / 30 = 3000 ticks, the step that the pts expectations
// below are built from.
constexpr double frame = 1.0 / 30;
constexpr std::int64_t ticksPerSecond = 90000;
// Upper limit for a single wait. A wait ends as soon as its condition holds, so a passing run does
// not use up this time.
constexpr auto patience = std::chrono::seconds(30);

// A file that cannot be opened reads as an empty string, not as an error, so comparing with the
// expected content also proves that the file exists.
std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists hidden names and directories too, so a test that expects just the clip's name also proves
// that no hidden working file stayed behind. Throws if the folder does not exist.
std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives its entries in an unspecified order; sorting makes the result
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// Samples whose value is their running index (from 1, so no sample reads as silence).
std::vector<float> counting(std::int64_t first, std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    // counting(0, 3) gives 1, 2, 3. A float holds whole numbers exactly up to 2^24, far above the
    // indexes used here, so samples can be compared with ==.
    for (std::int64_t i = 0; i < count; ++i) samples[static_cast<std::size_t>(i)] = float(first + i + 1);
    return samples;
}

// Runs a real recorder against a scripted writer. A test sets up the record's refusals and errors,
// calls create(), feeds pictures through append() and sound through the tap, calls finish(), and
// then reads what the writer noted in the record, the folder's content and the log. Failures must
// be scripted before create() or the first append(), because the writer is made in create() and
// starts with the first frame.
class ClipRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A random folder for each test keeps runs side by side apart, and lets tests compare the
        // whole content of the folder.
        folder = fs::temp_directory_path() / ("clip-test-" + base::Uuid::random().text());
        fs::create_directories(folder);
        url = folder / "Tessora 2026-02-01 09.05.03.mp4";
    }
    void TearDown() override {
        // The backend and onEnd reach into this fixture, and ends and remuxed are declared after
        // recorder, so they would be destroyed before it. Dropping the recorder here, ahead of the
        // folder and the members, avoids that order.
        recorder.reset();
        // With an error_code, remove_all reports a failure instead of throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    ClipRecorder::Backend backend() {
        ClipRecorder::Backend made;
        // Width, height and rate are left unnamed because the scripted writer does not get them;
        // the path and the audio choice are kept for the expectations. The record is looked up
        // when the writer is made, so a test may put a new one in place before create().
        made.makeWriter = [this](const fs::path& file, int, int, int,
                                 bool audio) -> std::unique_ptr<ClipWriter> {
            record->file = file;
            record->audioInput = audio;
            return std::make_unique<ScriptedClipWriter>(record);
        };
        // Stands in for the copy that adds the AI description. The call is noted before it may
        // throw, and a throw comes before the target is opened, so a failed copy makes no file
        // here. The added text tells a copied clip from one that was only renamed.
        made.addAIDescription = [this](const fs::path& from, const fs::path& to) {
            remuxed.push_back({from, to});
            if (remuxFails) throw Failure::writer("Export");
            std::ofstream(to) << readFile(from) << " with description";
        };
        return made;
    }

    // If createWith throws, recorder stays as it was and the tap is not armed. Otherwise the tap
    // is armed before create() returns, so a test can write sound earlier than the first frame.
    void create(bool withTap = true, bool ai = false) {
        // The recorder gets a plain pointer to the tap; the fixture keeps ownership.
        recorder = ClipRecorder::createWith(url, 1280, 720, 30, withTap ? tap.get() : nullptr, ai,
                                            backend());
        recorder->onEnd = [this] { ends.fetch_add(1); };
        if (withTap) tap->arm();
    }

    // The default size is the one create() gives the recorder; another size makes a frame the
    // recorder must turn away.
    base::PixelBuffer picture(int width = 1280, int height = 720) {
        return std::move(*base::PixelBuffer::create(base::PixelFormat::bgra, width, height));
    }

    // Every call passes the same picture, as these tests look at times, counts and marks, not at
    // pixels.
    void append(double time, bool ai = false) { recorder->append(frame1280, ai, time); }

    // Writes `count` counting samples from running index `first`, captured at `time`.
    void sound(double time, std::int64_t count, std::int64_t first = 0) {
        // The time belongs to the first sample of the block. Passing the previous end as `first`
        // keeps the values running on: after 4800 samples, first = 4800 starts with the value
        // 4801.
        const std::vector<float> samples = counting(first, count);
        tap->write(samples.data(), count, time);
    }

    Outcome finish() {
        // A promise cannot be copied, so it is held through a shared pointer that lets the
        // callback be copied. The callback's share also keeps the promise alive if it runs after
        // this function has gone.
        auto promise = std::make_shared<std::promise<Outcome>>();
        std::future<Outcome> future = promise->get_future();
        recorder->finish([promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
        EXPECT_EQ(future.wait_for(patience), std::future_status::ready);
        return future.get();
    }

    Result finishWithResult() {
        // For tests that expect a clip. A failure is reported with its text and gives an empty
        // Result, so the test goes on to its own expectations instead of ending in the exception
        // std::get would throw.
        const Outcome outcome = finish();
        if (const auto* failure = std::get_if<Failure>(&outcome)) {
            ADD_FAILURE() << "failed: " << failure->logText();
            return {};
        }
        return std::get<Result>(outcome);
    }

    // Audio pieces of the record that carry only zeros.
    static bool silent(const ScriptedWriterRecord::Audio& piece) {
        // An empty piece counts as silent too. Samples from counting() start at 1, so real sound
        // never does.
        return std::all_of(piece.samples.begin(), piece.samples.end(), [](float s) { return s == 0; });
    }

    fs::path folder;
    fs::path url;
    // Shared with the writer, so what it noted can still be read after the recorder has let the
    // writer go.
    std::shared_ptr<ScriptedWriterRecord> record = std::make_shared<ScriptedWriterRecord>();
    // Declared before recorder and therefore destroyed after it, since the recorder holds only a
    // pointer.
    std::unique_ptr<ClipAudioTap> tap = std::make_unique<ClipAudioTap>();
    std::shared_ptr<ClipRecorder> recorder;
    // Atomic because a test may poll the count while onEnd raises it on another thread.
    std::atomic<int> ends{0};
    struct Remux {
        fs::path from;
        fs::path to;
    };
    std::vector<Remux> remuxed;
    bool remuxFails = false;
    const base::PixelBuffer frame1280 = picture();
    base::LogCapture capture;
};

TEST_F(ClipRecorderTest, FramesAreTimedFromTheFirstAndTheClipTakesItsNameWhenComplete) {
    create();
    for (int i = 0; i < 3; ++i) append(start + i * frame);
    const Result result = finishWithResult();

    EXPECT_EQ(result.url, url);
    EXPECT_EQ(result.frames, 3);
    EXPECT_EQ(result.droppedFrames, 0);
    // The last frame counts with its full length: it lies 2/30 s after the first and lasts another
    // 1/30 s, which makes 0.1 s.
    EXPECT_DOUBLE_EQ(result.seconds, 0.1);
    // hasAudio tells whether sound was written, audioInput below whether the writer was given a
    // sound track. With an armed but silent tap the two differ.
    EXPECT_FALSE(result.hasAudio);
    const std::int64_t t0 = std::llround(start * ticksPerSecond);
    EXPECT_EQ(record->t0, t0);
    ASSERT_EQ(record->video.size(), 3u);
    // Frame 1 lies at 9003000 and frame 2 at 9006000; the end at 9009000 is one frame after the
    // last pts.
    EXPECT_EQ(record->video[1].pts, t0 + 3000);
    EXPECT_EQ(record->video[2].pts, t0 + 6000);
    EXPECT_EQ(record->end, t0 + 9000);
    EXPECT_TRUE(record->inputsFinished);
    EXPECT_TRUE(record->audioInput);
    // Written into a hidden file in the same folder, which became the clip.
    EXPECT_EQ(record->file.parent_path(), folder);
    EXPECT_TRUE(clipfiles::isHiddenName(record->file.filename().string()));
    // The clip's name is the only entry left, so the hidden file was renamed, not copied.
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{url.filename().string()});
    EXPECT_EQ(readFile(url), "clip");
    EXPECT_EQ(record->metadataAtStart, clipMetadata(false));
    const std::vector<std::string> lines = capture.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "notice clip Clip: 3 Bilder (0 verworfen), 0.1 s, Ton 0 Rahmen (0 verloren)"),
              lines.end());
}

TEST_F(ClipRecorderTest, FramesNotLaterThanTheLastAreIgnoredAndNotCounted) {
    create();
    append(start);
    // A time equal to the last one is refused like an earlier one, so the writer gets strictly
    // rising times.
    append(start);
    append(start - frame);
    append(start + frame);
    const Result result = finishWithResult();
    EXPECT_EQ(result.frames, 2);
    EXPECT_EQ(result.droppedFrames, 0);
    ASSERT_EQ(record->video.size(), 2u);
    // The two ignored calls leave no trace in the times: the second written frame follows one step
    // of 3000 ticks after the first.
    EXPECT_EQ(record->video[1].pts - record->video[0].pts, 3000);
}

TEST_F(ClipRecorderTest, TheSixtySecondFrameEndsTheClipOnceAndIsNotWritten) {
    create();
    append(start);
    // Still inside the limit and written; the frame at exactly 60 s is the first one beyond it.
    append(start + 59.99);
    append(start + 60);
    append(start + 61);
    // The end is awaited before finish() is called, which shows that the recorder announces it by
    // itself.
    EXPECT_TRUE(test::waitUntil([&] { return ends.load() > 0; }, patience));
    const Result result = finishWithResult();
    EXPECT_EQ(ends.load(), 1);
    EXPECT_EQ(result.frames, 2);
    // Unlike a frame of the wrong size, frames from the limit onwards do not count as dropped.
    EXPECT_EQ(result.droppedFrames, 0);
}

TEST_F(ClipRecorderTest, AFrameOfAnotherSizeIsDroppedAndEndsTheClipOnce) {
    create();
    append(start);
    const base::PixelBuffer small = picture(640, 360);
    recorder->append(small, false, start + frame);
    // The second small frame is counted as dropped as well, but must not announce the end again.
    recorder->append(small, false, start + 2 * frame);
    const Result result = finishWithResult();
    EXPECT_EQ(ends.load(), 1);
    EXPECT_EQ(result.frames, 1);
    EXPECT_EQ(result.droppedFrames, 2);
}

TEST_F(ClipRecorderTest, AFrameTheWriterCannotTakeIsDroppedNotQueued) {
    // Indexes count from 0, so this refuses the second frame.
    record->refuseVideo = {1};
    create();
    append(start);
    append(start + frame);
    append(start + 2 * frame);
    const Result result = finishWithResult();
    EXPECT_EQ(result.frames, 2);
    EXPECT_EQ(result.droppedFrames, 1);
    ASSERT_EQ(record->video.size(), 2u);
    // The gap of the refused frame stays: 2 * 3000 ticks. Later frames keep their own times and do
    // not move up.
    EXPECT_EQ(record->video[1].pts - record->video[0].pts, 6000);
}

// Guards the user's earlier clip: a clip that fails must never remove what lies at its name.
TEST_F(ClipRecorderTest, FinishingWithoutFramesGivesNoFramesAndLeavesAFileAtTheNameAlone) {
    std::ofstream(url) << "earlier clip";
    create();
    const Outcome outcome = finish();
    ASSERT_TRUE(std::holds_alternative<Failure>(outcome));
    // Ending without a frame is a failure of its own kind, and the owner gets its text in German.
    EXPECT_EQ(std::get<Failure>(outcome), Failure::noFrames());
    EXPECT_EQ(std::get<Failure>(outcome).description(), "Kein Bild aufgenommen");
    EXPECT_EQ(readFile(url), "earlier clip");
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{url.filename().string()});
}

// Names have one-second resolution, and the hour at the end of summer time comes twice.
TEST_F(ClipRecorderTest, ATakenNameIsNeverReplacedTheClipTakesTheNextNumber) {
    std::ofstream(url) << "earlier clip";
    const fs::path second = folder / "Tessora 2026-02-01 09.05.03 2.mp4";
    std::ofstream(second) << "second clip";
    create();
    append(start);
    const Result result = finishWithResult();
    // Both the plain name and number 2 are taken, so the search goes on to 3. Numbering starts at
    // 2, as the plain name counts as the first.
    EXPECT_EQ(result.url, folder / "Tessora 2026-02-01 09.05.03 3.mp4");
    EXPECT_EQ(readFile(url), "earlier clip");
    EXPECT_EQ(readFile(second), "second clip");
    EXPECT_EQ(readFile(result.url), "clip");
    EXPECT_EQ(folderNames(folder).size(), 3u);
}

TEST_F(ClipRecorderTest, ASecondFinishNeverCompletes) {
    create();
    append(start);
    std::atomic<int> later{0};
    auto promise = std::make_shared<std::promise<Outcome>>();
    recorder->finish([promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
    // Called straight after the first, whether or not that one has completed. Its callback must
    // not run at all, not even with a failure.
    recorder->finish([&later](Outcome) { later.fetch_add(1); });
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(patience), std::future_status::ready);
    EXPECT_TRUE(std::holds_alternative<Result>(future.get()));
    // Once the recorder is gone, every task it had is done.
    std::weak_ptr<ClipRecorder> weak = recorder;
    recorder.reset();
    EXPECT_TRUE(test::waitUntil([&] { return weak.expired(); }, patience));
    EXPECT_EQ(later.load(), 0);
}

TEST_F(ClipRecorderTest, SoundBeforeTheFirstFrameIsSkipped) {
    create();
    // 0.1 s before the first frame and 0.1 s after it, one stretch.
    sound(start - 0.1, 9600);
    append(start);
    append(start + frame);
    const Result result = finishWithResult();
    EXPECT_TRUE(result.hasAudio);
    ASSERT_EQ(record->audio.size(), 1u);
    // Positions count samples from the first frame. Of the 9600 samples, 0.1 s * 48000 = 4800 lie
    // before it and are cut, leaving 4800 from position 0.
    EXPECT_EQ(record->audio[0].position, 0);
    ASSERT_EQ(record->audio[0].samples.size(), 4800u);
    // The sample captured exactly at the first frame opens the time line.
    EXPECT_EQ(record->audio[0].samples[0], 4801.0f);
}

TEST_F(ClipRecorderTest, SoundStartingHalfASecondLateFollowsExactly24000SilentSamples) {
    create();
    append(start);
    // 0.5 s * 48000 = 24000 samples must be filled before this sound can be placed.
    sound(start + 0.5, 4800);
    append(start + frame);
    const Result result = finishWithResult();
    EXPECT_TRUE(result.hasAudio);
    std::int64_t silence = 0;
    std::int64_t position = 0;
    // The silence may come in several pieces, so the loop adds it up and checks that each piece
    // starts where the one before ended.
    for (const auto& piece : record->audio) {
        EXPECT_EQ(piece.position, position);
        position += static_cast<std::int64_t>(piece.samples.size());
        if (silent(piece)) silence += static_cast<std::int64_t>(piece.samples.size());
    }
    EXPECT_EQ(silence, 24000);
    ASSERT_FALSE(record->audio.empty());
    EXPECT_EQ(record->audio.back().position, 24000);
    EXPECT_EQ(record->audio.back().samples.front(), 1.0f);
    // The silence is not sound the tap delivered.
    const std::vector<std::string> lines = capture.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Ton 4800 Rahmen (0 verloren)") != std::string::npos;
    }));
}

TEST_F(ClipRecorderTest, ARefusedAudioAppendLeavesAHoleThatLaterSoundFillsWithSilence) {
    // Refuses the second audio append, samples 9600 to 19199.
    record->refuseAudio = {1};
    create();
    append(start);
    // Three reads of 9600, one stretch; the second append is refused.
    sound(start, 28800);
    const Result result = finishWithResult();
    ASSERT_EQ(record->audio.size(), 3u);
    EXPECT_EQ(record->audio[0].position, 0);
    EXPECT_EQ(record->audio[0].samples.front(), 1.0f);
    // The refused piece is not tried again: its place is filled with zeros once the third read
    // arrives, which therefore keeps its own position, 19200, and its first value, 19201.
    EXPECT_EQ(record->audio[1].position, 9600);
    EXPECT_EQ(record->audio[1].samples.size(), 9600u);
    EXPECT_TRUE(silent(record->audio[1]));
    EXPECT_EQ(record->audio[2].position, 19200);
    EXPECT_EQ(record->audio[2].samples.front(), 19201.0f);
    EXPECT_TRUE(result.hasAudio);
    const std::vector<std::string> lines = capture.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        // The log counts sound the writer took: 28800 - 9600 = 19200, without the silence.
        return line.find("Ton 19200 Rahmen") != std::string::npos;
    }));
}

TEST_F(ClipRecorderTest, SoundOverlappingWhatIsPlacedIsSkipped) {
    create();
    append(start);
    sound(start, 4800);
    // 20 ms early against the stretch before: a new anchor whose first 960 samples overlap.
    sound(start + 0.1 - 0.02, 4800, 4800);
    const Result result = finishWithResult();
    // The second block starts at 0.08 s * 48000 = 3840, but sound is already placed up to 4800.
    // Its first 960 samples are cut and the other 3840 follow without a gap, starting with the
    // value 4800 + 960 + 1 = 5761.
    ASSERT_EQ(record->audio.size(), 2u);
    EXPECT_EQ(record->audio[1].position, 4800);
    EXPECT_EQ(record->audio[1].samples.size(), 3840u);
    EXPECT_EQ(record->audio[1].samples.front(), 4800.0f + 960 + 1);
    EXPECT_TRUE(result.hasAudio);
}

TEST_F(ClipRecorderTest, WithoutATapThereIsNoAudioTrack) {
    create(false);
    append(start);
    const Result result = finishWithResult();
    // Without a tap the writer is made without a sound input, so the file has no empty track.
    EXPECT_FALSE(record->audioInput);
    EXPECT_FALSE(result.hasAudio);
    EXPECT_TRUE(record->audio.empty());
}

TEST_F(ClipRecorderTest, AIContentOnTheFirstFrameGoesIntoTheFileDirectly) {
    create();
    append(start, true);
    const Result result = finishWithResult();
    // The metadata is settled when the writer starts, at the first frame. A mark on that frame is
    // still in time, and no copy is needed.
    EXPECT_EQ(record->metadataAtStart, clipMetadata(true));
    EXPECT_TRUE(remuxed.empty());
    EXPECT_EQ(readFile(result.url), "clip");
}

TEST_F(ClipRecorderTest, ALateAIMarkAddsTheDescriptionThroughACopy) {
    create();
    append(start);
    // By now the writer has started with metadata that lacks the description, so it can only be
    // added after the clip is written.
    append(start + frame, true);
    const Result result = finishWithResult();
    EXPECT_EQ(record->metadataAtStart, clipMetadata(false));
    ASSERT_EQ(remuxed.size(), 1u);
    // The copy goes from the writer's hidden file to a second hidden one in the same folder. The
    // copy then takes the clip's name, and neither hidden file may remain.
    EXPECT_EQ(remuxed[0].from, record->file);
    EXPECT_EQ(remuxed[0].to.parent_path(), folder);
    EXPECT_TRUE(clipfiles::isHiddenName(remuxed[0].to.filename().string()));
    EXPECT_EQ(result.url, url);
    EXPECT_EQ(readFile(url), "clip with description");
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{url.filename().string()});
    const std::vector<std::string> lines = capture.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "notice clip Clip: KI-Inhalt nachträglich in den Metadaten"),
              lines.end());
}

TEST_F(ClipRecorderTest, AFailedCopyLeavesTheClipAsWritten) {
    remuxFails = true;
    create();
    append(start);
    append(start + frame, true);
    const Result result = finishWithResult();
    // A missing description does not cost the user the clip: the outcome is still a Result, and
    // the error goes to the log only.
    EXPECT_EQ(readFile(result.url), "clip");
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{url.filename().string()});
    const std::vector<std::string> lines = capture.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "error clip Clip: KI-Metadaten nicht nachgetragen: Export"),
              lines.end());
}

TEST_F(ClipRecorderTest, AWriterThatDoesNotStartIgnoresLaterFramesAndFinishesWithNoFrames) {
    record->startSucceeds = false;
    record->startError = "Keine Berechtigung";
    create();
    append(start);
    append(start + frame);
    const Outcome outcome = finish();
    ASSERT_TRUE(std::holds_alternative<Failure>(outcome));
    // The owner hears that no frame was recorded; the reason the writer gave appears only in the
    // log.
    EXPECT_EQ(std::get<Failure>(outcome), Failure::noFrames());
    EXPECT_TRUE(record->video.empty());
    EXPECT_TRUE(fs::is_empty(folder));
    const std::vector<std::string> lines = capture.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "error clip Clip startet nicht: Keine Berechtigung"),
              lines.end());
}

TEST_F(ClipRecorderTest, AFailedWriterRemovesOnlyItsHiddenFileAndSaysItsStatus) {
    struct Case {
        std::string error;
        std::string text;
    };
    // The writer's own text is used if there is one; an empty text falls back to the number of its
    // status.
    for (const Case& c : {Case{"Kein Platz", "Kein Platz"}, Case{"", "Status 3"}}) {
        SCOPED_TRACE(c.text);
        // A new record for each case, set before create(), because the backend hands the current
        // one to the writer.
        record = std::make_shared<ScriptedWriterRecord>();
        record->finishStatus = ScriptedWriterRecord::Status::failed;
        record->finishError = c.error;
        std::ofstream(url) << "earlier clip";
        // Without this, lines of the first case would still be there when the second is searched.
        capture.clear();
        create();
        append(start);
        const Outcome outcome = finish();
        ASSERT_TRUE(std::holds_alternative<Failure>(outcome));
        EXPECT_EQ(std::get<Failure>(outcome), Failure::writer(c.text));
        EXPECT_EQ(folderNames(folder), std::vector<std::string>{url.filename().string()});
        EXPECT_EQ(readFile(url), "earlier clip");
        const std::vector<std::string> lines = capture.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "error clip Clip nicht geschrieben: " + c.text),
                  lines.end());
    }
}

TEST_F(ClipRecorderTest, AWriterThatFailsWhileWritingIsNotFinishedAndItsFileGoes) {
    record->failAfterFrames = 2;
    record->failError = "Ein-/Ausgabefehler";
    create();
    append(start);
    append(start + frame);
    append(start + 2 * frame);
    const Outcome outcome = finish();
    ASSERT_TRUE(std::holds_alternative<Failure>(outcome));
    EXPECT_EQ(std::get<Failure>(outcome), Failure::writer("Ein-/Ausgabefehler"));
    // The end was never set: a writer that has already failed is not asked to finish, and its
    // error becomes the outcome.
    EXPECT_EQ(record->end, -1);
    EXPECT_TRUE(fs::is_empty(folder));
    const std::vector<std::string> lines = capture.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "error clip Clip nicht geschrieben: Ein-/Ausgabefehler"),
              lines.end());
}

TEST_F(ClipRecorderTest, AbsurdSizesAndRatesAreRefusedBeforeAnyFileIsMade) {
    struct Case {
        std::int64_t width;
        std::int64_t height;
        std::int64_t fps;
    };
    // Covers zero, odd and too large sizes, and rates just outside 1 to 240. Sizes must be even,
    // which is why 1281, 721 and 1x1 are refused.
    for (const Case& c : {Case{0, 720, 30}, Case{1281, 720, 30}, Case{9000, 720, 30},
                          Case{1280, 0, 30}, Case{1280, 721, 30}, Case{1280, 720, 0},
                          Case{1280, 720, 241}, Case{1, 1, 30}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" +
                     std::to_string(c.fps));
        try {
            // Calls createWith directly, as create() has a fixed size and rate.
            ClipRecorder::createWith(url, c.width, c.height, c.fps, tap.get(), false, backend());
            ADD_FAILURE() << "accepted";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure, Failure::writer("Video-Spur"));
        }
    }
    // No path was noted, so the backend was never asked for a writer.
    EXPECT_TRUE(record->file.empty());
    EXPECT_TRUE(fs::is_empty(folder));
    // The limits themselves are allowed: 8192 and 240 at the top, 2 and 1 at the bottom.
    EXPECT_TRUE(ClipEncoderSettings::acceptable(8192, 8192, 240));
    EXPECT_TRUE(ClipEncoderSettings::acceptable(2, 2, 1));
}

// What a process that ended mid-clip left is swept at the next start; nothing else is touched.
TEST_F(ClipRecorderTest, CreatingSweepsHiddenLeftoversOfAnEndedProcessOnly) {
    // The form of the recorder's own working files: a dot, a UUID in capitals and .mp4. Each of
    // the other names misses this in one way: small letters, no UUID, or a directory instead of a
    // file.
    const std::string leftover = "." + base::Uuid::random().text() + ".mp4";
    std::string lower = "." + base::Uuid::random().text() + ".mp4";
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    const std::string directory = "." + base::Uuid::random().text() + ".mp4";
    for (const std::string& name : {leftover, lower, std::string(".other.mp4")})
        std::ofstream(folder / name) << "x";
    fs::create_directory(folder / directory);
    create();
    // Checked straight after create(), so the sweep must be done by the time it returns.
    EXPECT_FALSE(fs::exists(folder / leftover));
    EXPECT_TRUE(fs::exists(folder / lower));
    EXPECT_TRUE(fs::exists(folder / ".other.mp4"));
    EXPECT_TRUE(fs::is_directory(folder / directory));
    // The new clip's own hidden file has the swept form too and must survive.
    EXPECT_TRUE(fs::exists(record->file));
}

TEST_F(ClipRecorderTest, AFolderThatCannotBeWrittenThrowsItsSystemError) {
    // The parent folder does not exist, so the hidden file cannot be made there.
    url = folder / "missing" / "Tessora.mp4";
    try {
        create();
        ADD_FAILURE() << "created";
    } catch (const std::system_error& error) {
        // Error codes are equal only if value and category both match, so the recorder must throw
        // ENOENT in the generic category. It comes as a system_error, not as a Failure.
        EXPECT_EQ(error.code(), std::error_code(ENOENT, std::generic_category()));
    }
}

TEST(ClipEncoderSettingsTest, BitRateAndKeyFrameDistanceFollowTheFormat) {
    struct Case {
        int width;
        int height;
        int fps;
        std::int64_t bitRate;
        int gop;
    };
    // The bit rate is width * height * fps / 10, for example 1280 * 720 * 30 / 10 = 2764800. The
    // key frame distance is two seconds of frames, 2 * 30 = 60.
    for (const Case& c : {Case{1280, 720, 30, 2764800, 60}, Case{1920, 1080, 30, 6220800, 60},
                          Case{640, 360, 15, 345600, 30}, Case{1920, 1080, 60, 12441600, 120}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const ClipEncoderSettings settings = ClipEncoderSettings::forFormat(c.width, c.height, c.fps);
        EXPECT_EQ(settings.videoBitRate, c.bitRate);
        EXPECT_EQ(settings.gopSize, c.gop);
        // Without B-frames, frames are stored in the order they are shown.
        EXPECT_EQ(settings.maxBFrames, 0);
        // Compares the text; EXPECT_EQ would compare the pointers.
        EXPECT_STREQ(settings.profile, "high");
        EXPECT_EQ(settings.audioRate, 48000);
        EXPECT_EQ(settings.audioChannels, 1);
        EXPECT_EQ(settings.audioBitRate, 128000);
    }
}

TEST(ClipMetadataTest, TheSoftwareItemAlwaysTheDescriptionWithAIContent) {
    // Comparing whole vectors also fixes the order and rules out further items.
    EXPECT_EQ(clipMetadata(false), (std::vector<ClipMetadataItem>{{"encoding_tool", "Tessora"}}));
    EXPECT_EQ(clipMetadata(true),
              (std::vector<ClipMetadataItem>{{"encoding_tool", "Tessora"},
                                             {"description", "Contains AI-generated content (Tessora)"}}));
}

}  // namespace
}  // namespace tessora
