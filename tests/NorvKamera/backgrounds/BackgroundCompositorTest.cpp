// The compositor's request step: when masks are requested, on which region, which results are
// kept, motion, quality adaptation and the wait statistics; the mask job's temporal smoothing;
// the missing model; the neutral placeholder layer. Masks come from a scripted mask source, the
// host time from a manual clock, results through a real pipeline queue.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "NorvKamera/backgrounds/BackgroundCompositor.h"
#include "NorvKamera/backgrounds/PersonMaskJob.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/PixelBufferViews.h"
#include "base/SerialQueue.h"

namespace tessora {
namespace {

using Quality = PersonMasker::Quality;

// Paints `value` into the rectangle of an otherwise black mask. The rectangle is clipped to the
// mask first, because cutting a cv::Mat outside its bounds throws; an empty rectangle leaves the
// mask all zero.
base::PixelBuffer greyMask(int width, int height, const cv::Rect& person, int value = 255) {
    auto buffer = base::PixelBuffer::create(base::PixelFormat::grey8, width, height);
    cv::Mat view = base::matView(*buffer);
    view.setTo(0);
    view(person & cv::Rect(0, 0, width, height)).setTo(value);
    return *buffer;
}

// One flat colour, blue 90, green 120, red 150, so a cut-out or a scaled copy shows the same pixel
// wherever it is sampled.
base::PixelBuffer bgraFrame(int width, int height) {
    auto buffer = base::PixelBuffer::create(base::PixelFormat::bgra, width, height);
    base::matView(*buffer).setTo(cv::Scalar(90, 120, 150, 255));
    return *buffer;
}

// Copies row by row because the stride may be larger than the width. The result has no padding, so
// pixel (x, y) is at y * width + x and two masks can be compared as plain vectors.
std::vector<std::uint8_t> bytesOf(const base::PixelBuffer& mask) {
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < mask.height(); ++y) {
        const std::uint8_t* row = mask.data() + static_cast<std::size_t>(y) * mask.stride();
        bytes.insert(bytes.end(), row, row + mask.width());
    }
    return bytes;
}

// Masks a test hands out one per job (the last one repeats), each job taking `jobMs` of the
// manual host clock; `hold` keeps jobs waiting until released. Thread: any.
struct MaskScript {
    // Mask jobs run on another thread than the test, so a test that reads the seen fields after a
    // job takes this lock too.
    std::mutex lock;
    std::condition_variable changed;
    std::deque<base::Expected<base::PixelBuffer, RenderError>> next;
    // When set, jobs take these in turn instead (a person who keeps moving).
    std::vector<base::PixelBuffer> alternate;
    // Doubles as the answer once `next` is empty, so a test that scripts nothing gets the mask
    // SetUp puts here for every job.
    base::Expected<base::PixelBuffer, RenderError> last{base::PixelBuffer()};
    int calls = 0;
    // The picture the last job was given.
    base::PixelFormat seenFormat = base::PixelFormat::grey8;
    cv::Size seenSize;
    cv::Vec4b seenCentre;
    double jobMs = 0;
    bool hold = false;
    // The same clock the compositor measures with; advancing it by `jobMs` makes the measured job
    // time an exact number instead of real elapsed time.
    base::ManualClock* clock = nullptr;

    void push(base::Expected<base::PixelBuffer, RenderError> mask) {
        std::lock_guard guard(lock);
        next.push_back(std::move(mask));
    }
    void setAlternate(std::vector<base::PixelBuffer> masks) {
        std::lock_guard guard(lock);
        alternate = std::move(masks);
    }
    void setHold(bool value) {
        std::lock_guard guard(lock);
        hold = value;
        changed.notify_all();
    }
    int callCount() {
        std::lock_guard guard(lock);
        return calls;
    }

    // The mask source itself. Waiting on the condition variable gives up the lock, so setHold and
    // callCount still get through while a job is held. `calls` goes up only after the hold, so a
    // held job is not counted yet.
    base::Expected<base::PixelBuffer, RenderError> take(const base::PixelBuffer& picture) {
        std::unique_lock guard(lock);
        changed.wait(guard, [this] { return !hold; });
        ++calls;
        seenFormat = picture.format();
        seenSize = {picture.width(), picture.height()};
        // Reading a cv::Vec4b is valid only for four-byte pixels; for another format the centre
        // keeps its former value and `seenFormat` shows the mismatch.
        if (picture.format() == base::PixelFormat::bgra)
            seenCentre = base::matView(picture).at<cv::Vec4b>(picture.height() / 2,
                                                              picture.width() / 2);
        // `alternate` wins over `next`. As `calls` has already been raised, the first job takes
        // element 1 of two, the second element 0, and so on.
        if (!alternate.empty()) {
            last = alternate[static_cast<std::size_t>(calls) % alternate.size()];
        } else if (!next.empty()) {
            // The front element is moved out before it is popped, and a copy of `last` is
            // returned, so a scripted failure repeats just as a mask does.
            last = std::move(next.front());
            next.pop_front();
        }
        if (clock != nullptr)
            clock->advance(jobMs / 1000);
        return last;
    }
};

class CompositorTest : public ::testing::Test {
protected:
    // A power of two keeps fractions such as 32 / 64 exact in floating point.
    static constexpr int side = 64;

    base::ManualClock clock;
    base::SerialQueue pipeline{"software.ombrelon.tessora.pipeline"};
    std::shared_ptr<MaskScript> script = std::make_shared<MaskScript>();
    base::PixelBuffer frameBuffer = bgraFrame(side, side);
    // Declared last and so destroyed first, while the queue, the clock and the script it uses
    // still exist.
    std::unique_ptr<BackgroundCompositor> compositor;

    // Some tests call TearDown and SetUp again inside a loop to get a compositor without history.
    // The script and the clock live on through that: masks still queued and `jobMs` carry over.
    void SetUp() override {
        script->clock = &clock;
        script->last = greyMask(side, side, {16, 16, 32, 40});
        compositor = std::make_unique<BackgroundCompositor>(BackgroundCompositor::Options{
            .quality = Quality::balanced,
            .maskSource = [s = script](const base::PixelBuffer& p) { return s->take(p); },
            .clock = &clock,
            .defaults = nullptr,
            .modelFolder = {}});
        withLayer();
    }

    // The hold has to go first: destroying the compositor waits for a running job, and a held job
    // would never end. A compositor the test has already destroyed is fine here, since resetting
    // an empty unique_ptr does nothing.
    void TearDown() override {
        script->setHold(false);
        compositor.reset();
    }

    // The compositor's state belongs to the pipeline queue, so tests read and change it there. The
    // call returns only after `work` has run, which is why the lambdas may capture locals by
    // reference.
    void onPipeline(const std::function<void(BackgroundCompositor&)>& work) {
        pipeline.sync([&] { work(*compositor); });
    }

    // Each call sets a layer with a new random id, so a second call counts as another layer even
    // though its content is equally empty.
    void withLayer() {
        onPipeline([](BackgroundCompositor& c) {
            c.layer = BackgroundLayer{.image = {}, .ai = false, .video = {}, .overlay = {},
                                      .blur = 0, .id = base::Uuid::random()};
        });
    }

    // The frame time `t` is passed in by the test and is independent of the manual clock, which
    // only measures how long jobs take. Results come back through the same queue.
    void frame(double t, std::optional<cv::Rect2d> crop = std::nullopt) {
        onPipeline([&](BackgroundCompositor& c) { c.process(frameBuffer, crop, pipeline, t); });
    }

    // Until the outstanding job's result has been applied on the pipeline queue.
    void settle() {
        // Polls through the pipeline queue, as the result is applied there. The limit is 4000
        // rounds of at least 1 ms, so a lost job fails after some seconds instead of hanging the
        // run. FAIL leaves only this helper; the test goes on.
        for (int i = 0; i < 4000; ++i) {
            bool busy = true;
            onPipeline([&](BackgroundCompositor& c) { busy = c.jobInFlight(); });
            if (!busy)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "the mask job never came back";
    }

    // One frame and its mask, applied.
    void maskedFrame(double t, std::optional<cv::Rect2d> crop = std::nullopt) {
        // If the compositor requests nothing for this frame, settle returns at once. Tests
        // therefore compare callCount before and after to see whether a mask was requested.
        frame(t, crop);
        settle();
    }

    // The time is copied out while on the queue, so no reference to the stored mask leaves it.
    // Empty when no mask is stored.
    std::optional<double> storedTime() {
        std::optional<double> t;
        onPipeline([&](BackgroundCompositor& c) {
            if (c.storedMask())
                t = c.storedMask()->frameTime;
        });
        return t;
    }
};

TEST_F(CompositorTest, WithoutLayerNothingIsRequestedAndReplacingTheLayerKeepsTheMask) {
    onPipeline([](BackgroundCompositor& c) { c.layer.reset(); });
    frame(1.0);
    EXPECT_EQ(script->callCount(), 0);
    onPipeline([](BackgroundCompositor& c) { EXPECT_FALSE(c.jobInFlight()); });

    withLayer();
    maskedFrame(1.2);
    EXPECT_EQ(script->callCount(), 1);
    ASSERT_EQ(storedTime(), 1.2);
    onPipeline([](BackgroundCompositor& c) {
        const auto& mask = c.storedMask();
        EXPECT_EQ(mask->pixels.format(), base::PixelFormat::grey8);
        EXPECT_EQ(mask->pixels.width(), side);
        ASSERT_TRUE(mask->shape);
        // the person 16…48 × 16…56 of a 64 × 64 frame, sampled every second pixel
        EXPECT_NEAR(mask->shape->center.x, 31.0 / 64, 1e-9);
        // The sampled columns are 16, 18 … 46, with a mean of 31. The box also covers the step of
        // two pixels behind the last sample, so it reaches from 16 to 48.
        EXPECT_NEAR(mask->shape->box.width, 32.0 / 64, 1e-9);
    });

    withLayer();  // another layer: the person stays
    EXPECT_EQ(storedTime(), 1.2);
    onPipeline([](BackgroundCompositor& c) {
        c.layer.reset();
        c.reset();
        EXPECT_FALSE(c.storedMask());
    });
}

// The crop grows by half its size around its centre, is clipped to the frame and given as
// fractions of it. From 60 % of the frame on, the whole frame is used. For 400 … 600, the centre
// 500 and a width of 300 give 350 … 650, so 0.35 and 0.3.
TEST(CompositorRegionTest, MaskRegionGrowsSmallCropsAndTakesTheWholeFrameForLargeOnes) {
    const cv::Rect2d whole(0, 0, 1, 1);
    struct Case {
        std::optional<cv::Rect2d> crop;
        cv::Rect2d region;
    } cases[] = {
        {std::nullopt, whole},
        {cv::Rect2d(0, 0, 0, 100), whole},
        {cv::Rect2d(0, 0, 600, 1000), whole},  // exactly 60 % of the frame
        // 25 %, grown to 0.75 × 0.75 and clipped at the corner: 53 %
        {cv::Rect2d(100, 100, 500, 500), cv::Rect2d(0, 0, 0.725, 0.725)},
        {cv::Rect2d(400, 400, 200, 200), cv::Rect2d(0.35, 0.35, 0.3, 0.3)},
        // 32 %, grown and clipped to 0.6 × 1: 60 %
        {cv::Rect2d(300, 100, 400, 800), whole},
        // beside the frame, or not a number: nothing to cut out
        {cv::Rect2d(2000, 0, 100, 100), whole},
        {cv::Rect2d(std::nan(""), 0, 100, 100), whole},
    };
    for (const Case& c : cases) {
        const cv::Rect2d region = BackgroundCompositor::maskRegion(c.crop, 1000, 1000);
        // The grown edges come from divisions and sums that round, so the comparison leaves room
        // for the last bits.
        EXPECT_NEAR(region.x, c.region.x, 1e-12);
        EXPECT_NEAR(region.y, c.region.y, 1e-12);
        EXPECT_NEAR(region.width, c.region.width, 1e-12);
        EXPECT_NEAR(region.height, c.region.height, 1e-12);
    }
}

// Two conditions keep the previous region: the crop lies inside it with a border of 8 % of its
// size, here 0.04, and the fresh region is more than three quarters as large, here above 0.375.
// Crops grow by 1.5, so 250 pixels give exactly 0.375 and 251 give 0.3765.
TEST(CompositorRegionTest, RegionStaysWhileTheCropStaysInsideItsInnerPart) {
    const cv::Rect2d previous(0.2, 0.2, 0.5, 0.5);  // inner part 0.24 … 0.66
    struct Case {
        cv::Rect2d crop;  // camera pixels of a 1000 × 1000 frame
        bool kept;
    } cases[] = {
        {{300, 300, 300, 300}, true},    // inside, new region 0.45 wide > 0.375
        {{230, 300, 300, 300}, false},   // crosses the 8 % border on the left
        {{300, 300, 350, 300}, true},    // right edge 0.65, inside 0.66
        {{300, 300, 370, 300}, false},   // right edge 0.67, past it
        {{300, 300, 250, 250}, false},   // new region 0.375 wide: three quarters, not more
        {{300, 300, 251, 251}, true},
    };
    for (const Case& c : cases) {
        const cv::Rect2d fresh = BackgroundCompositor::maskRegion(c.crop, 1000, 1000);
        const cv::Rect2d chosen =
            BackgroundCompositor::keptRegion(previous, fresh, c.crop, 1000, 1000);
        // Compared exactly, because the function hands back one of its two inputs unchanged and
        // never a mixture.
        EXPECT_EQ(chosen, c.kept ? previous : fresh) << c.crop;
    }
    // A previous whole frame never holds a region back.
    const cv::Rect2d whole(0, 0, 1, 1);
    const cv::Rect2d fresh(0.225, 0.225, 0.45, 0.45);
    EXPECT_EQ(BackgroundCompositor::keptRegion(whole, fresh, cv::Rect2d(300, 300, 300, 300),
                                               1000, 1000),
              fresh);
}

// Follows one request from crop to stored mask: the region, the size and format of the picture the
// masker sees, and the shape, which is given in units of the whole frame and not of the cut-out.
TEST_F(CompositorTest, RequestsFollowTheCropAndMasksCoverTheCutOut) {
    struct Case {
        base::PixelFormat format;
        int width, height;
        // In camera pixels. For the first case the width 512 grows to 768 around the centre 1024,
        // so the region runs from 640 to 1408 of 2048, which is 0.3125 … 0.6875.
        cv::Rect2d crop;
        // Expected size of both the cut-out given to the masker and the stored mask.
        int maskWidth, maskHeight;
    } cases[] = {
        // the region 0.3125 … 0.6875: 768 × 384 camera pixels, under the 1024 limit
        {base::PixelFormat::bgra, 2048, 1024, {768, 384, 512, 256}, 768, 384},
        // 1536 × 768 camera pixels, scaled down to 1024 wide
        {base::PixelFormat::bgra, 4096, 2048, {1536, 768, 1024, 512}, 1024, 512},
        // a camera's NV12, converted while cut out
        {base::PixelFormat::nv12, 2048, 1024, {768, 384, 512, 256}, 768, 384},
    };
    double t = 1.0;
    for (const Case& c : cases) {
        if (c.format == base::PixelFormat::bgra) {
            frameBuffer = bgraFrame(c.width, c.height);
        } else {
            // mid grey: luma 128 (video range 16 … 235), no colour
            frameBuffer = *base::PixelBuffer::create(c.format, c.width, c.height);
            // Plane 0 holds luma, plane 1 the interleaved colour pairs, where 128 means no colour.
            base::matView(frameBuffer, 0).setTo(cv::Scalar(128));
            base::matView(frameBuffer, 1).setTo(cv::Scalar(128, 128));
        }
        // A small mask that is person everywhere. It is scaled up to the cut-out, so the person's
        // box has to equal the region and its area 0.375 × 0.375.
        script->push(greyMask(16, 16, {0, 0, 16, 16}));
        // A whole second between frames, so the request interval never holds a case back.
        maskedFrame(t += 1, c.crop);
        onPipeline([&](BackgroundCompositor& comp) {
            const cv::Rect2d region(0.3125, 0.3125, 0.375, 0.375);
            EXPECT_EQ(comp.lastRegion(), region);
            const auto& mask = comp.storedMask();
            ASSERT_TRUE(mask);
            EXPECT_EQ(mask->region, region);
            EXPECT_EQ(mask->pixels.width(), c.maskWidth);
            EXPECT_EQ(mask->pixels.height(), c.maskHeight);
            ASSERT_TRUE(mask->shape);
            EXPECT_NEAR(mask->shape->box.x, 0.3125, 1e-9);
            EXPECT_NEAR(mask->shape->box.width, 0.375, 1e-9);
            EXPECT_NEAR(mask->shape->area, 0.375 * 0.375, 1e-9);
        });
        std::lock_guard guard(script->lock);
        EXPECT_EQ(script->seenFormat, base::PixelFormat::bgra) << "the masker gets the cut-out";
        EXPECT_EQ(script->seenSize, cv::Size(c.maskWidth, c.maskHeight));
        // Video range luma 128 becomes (128 - 16) × 255 / 219, about 130, in all three channels.
        // The tolerance of 2 below allows for rounding in the conversion.
        const cv::Vec4b expected = c.format == base::PixelFormat::bgra
                                       ? cv::Vec4b(90, 120, 150, 255)
                                       : cv::Vec4b(130, 130, 130, 255);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(script->seenCentre[i], expected[i], 2) << i;
    }
}

// A result whose frame time lies less than a second before the stored mask's is dropped. From
// exactly one second on, the older time replaces the stored one, as the 1.0 case shows.
TEST_F(CompositorTest, ResultsOvertakenByLessThanASecondAreDropped) {
    struct Case {
        double earlier;
        bool stored;
    } cases[] = {{0.5, false}, {0.99, false}, {1.0, true}, {1.5, true}};
    double t = 10;
    for (const Case& c : cases) {
        maskedFrame(t);
        ASSERT_EQ(storedTime(), t);
        maskedFrame(t - c.earlier);  // an earlier frame time always passes the interval
        EXPECT_EQ(storedTime(), c.stored ? t - c.earlier : t) << c.earlier;
        t += 10;
    }
}

// A reset drops both the stored mask and the result still on its way, but keeps the time of the
// last request. So 1.25 is only 0.05 s after 1.2 and is refused, while 1.3 is past the 0.098 s
// interval.
TEST_F(CompositorTest, ResetDropsTheResultInFlightAndAllowsTheNextRequest) {
    maskedFrame(1.0);
    script->setHold(true);
    // Not maskedFrame: settle would poll in vain, since the held job cannot finish.
    frame(1.2);
    onPipeline([](BackgroundCompositor& c) {
        EXPECT_TRUE(c.jobInFlight());
        c.reset();
    });
    script->setHold(false);
    settle();
    EXPECT_FALSE(storedTime()) << "the old generation's mask is dropped";

    maskedFrame(1.25);  // the request after the reset (interval counts from 1.2)
    EXPECT_FALSE(storedTime());
    maskedFrame(1.3);
    EXPECT_EQ(storedTime(), 1.3);
}

TEST_F(CompositorTest, DestroyedWhileAJobRunsDropsItsResult) {
    script->setHold(true);
    frame(1.0);
    // A second thread has to release the job, because this one is blocked in the compositor's
    // destructor until the job has ended. It holds its own reference to the script.
    std::thread release([s = script] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s->setHold(false);
    });
    compositor.reset();  // waits for the job; its result finds the compositor gone
    release.join();
    // The queue is serial, so an empty block waits until a result queued before it has been
    // handled, still within this test.
    pipeline.sync([] {});
    SUCCEED();
}

// A clearly different second mask marks the person as moving. The interval is the inverse of the
// mask rate less 2 ms: 0.098 s at ten a second when calm, about 0.0313 s at thirty when moving.
// Motion still counts 0.1 s after the change and no longer a full second after it.
TEST_F(CompositorTest, MovingShortensTheRequestIntervalAboveTenMasksASecond) {
    maskedFrame(1.0);
    script->push(greyMask(side, side, {0, 0, 40, 64}));
    maskedFrame(1.1);
    onPipeline([](BackgroundCompositor& c) {
        EXPECT_TRUE(c.isMoving(1.2));
        EXPECT_NEAR(c.requestInterval(1.2), 1.0 / 30 - 0.002, 1e-12);
        EXPECT_FALSE(c.isMoving(2.1));
        EXPECT_DOUBLE_EQ(c.requestInterval(2.1), 0.098);
        c.movingMasksPerSecond = 10;
        EXPECT_DOUBLE_EQ(c.requestInterval(1.2), 0.098);
        c.movingMasksPerSecond = 60;  // never faster than 30 a second
        EXPECT_NEAR(c.requestInterval(1.2), 1.0 / 30 - 0.002, 1e-12);
        c.movingMasksPerSecond = 30;
    });
    const int before = script->callCount();
    // 0.0308 s after the last request, just under the interval of 0.0313 s. The refused frame does
    // not move the start of the interval, so the next one, at 0.0318 s, passes.
    maskedFrame(1.1 + 1.0 / 30 - 0.0025);  // too soon
    EXPECT_EQ(script->callCount(), before);
    maskedFrame(1.1 + 1.0 / 30 - 0.0015);
    EXPECT_EQ(script->callCount(), before + 1);
}

// syncTries counts frames that waited for their mask. At 300 it writes one report line and starts
// again at zero, so 600 waits must give exactly two lines.
TEST_F(CompositorTest, SyncReportAfterExactly300Waits) {
    base::LogCapture capture;
    const auto reports = [&] {
        int count = 0;
        for (const std::string& line : capture.lines())
            count += line.find("Synchron in Bewegung") != std::string::npos;
        return count;
    };
    // Masks alternate between two shapes, so the person keeps moving and every frame waits.
    script->setAlternate(
        {greyMask(side, side, {0, 0, 32, 64}), greyMask(side, side, {32, 0, 32, 64})});
    double t = 1.0;
    maskedFrame(t);
    int waits = 0;
    while (waits < 600) {
        int before = 0;
        onPipeline([&](BackgroundCompositor& c) { before = c.syncTries(); });
        // 0.04 s is longer than the moving interval of about 0.0313 s, so each frame is allowed
        // its request.
        t += 0.04;
        maskedFrame(t);
        int after = 0;
        onPipeline([&](BackgroundCompositor& c) { after = c.syncTries(); });
        // Comparing for a difference also works when the counter wraps, since 299 is followed by
        // 0.
        if (after == before)
            continue;  // the first, calm request did not wait
        ++waits;
        // Integer division: 0 reports up to wait 299, 1 from wait 300, 2 at wait 600. Checking
        // after each wait catches a report that comes one too early or too late.
        EXPECT_EQ(reports(), waits / 300) << "after " << waits << " waits";
        EXPECT_EQ(after, waits % 300);
    }
    // regex_match has to cover the whole line, so the level, the category and the number format
    // are checked as well. The group holds how many of the 300 masks came in time.
    const std::regex report(
        "notice pipeline Synchron in Bewegung: (\\d+) von 300 Bildern rechtzeitig, Warten im "
        "Mittel \\d+\\.\\d ms");
    int matched = 0;
    for (const std::string& line : capture.lines()) {
        std::smatch match;
        if (std::regex_match(line, match, report)) {
            ++matched;
            EXPECT_LE(std::stoi(match[1]), 300);
        }
    }
    EXPECT_EQ(matched, 2);
}

// Both limits are tested at their edge: the mean must be above 60 ms, so exactly 60 never switches
// even after 20 masks, and 61 ms switches with the eighth mask but not with the seventh.
TEST_F(CompositorTest, SwitchesToFastAfterEightMasksAveragingAboveSixtyMs) {
    struct Case {
        double jobMs;
        int masks;
        bool switches;
    } cases[] = {{61, 8, true}, {60, 8, false}, {61, 7, false}, {60, 20, false}};
    for (const Case& c : cases) {
        // A new compositor for each case, so the mean and the count of masks start from nothing.
        TearDown();
        SetUp();
        base::LogCapture capture;
        script->jobMs = c.jobMs;
        double t = 1.0;
        // Steps of 0.1 s lie just past the calm interval of 0.098 s, and the mask stays the same,
        // so no motion interferes.
        for (int i = 0; i < c.masks; ++i, t += 0.1)
            maskedFrame(t);
        onPipeline([&](BackgroundCompositor& comp) {
            EXPECT_EQ(comp.quality, c.switches ? Quality::fast : Quality::balanced)
                << c.jobMs << " ms, " << c.masks << " masks";
            // All jobs take the same time on the manual clock, so the running mean has to equal
            // it.
            if (!c.switches)
                EXPECT_DOUBLE_EQ(comp.maskMs, c.jobMs);
            else
                EXPECT_EQ(comp.maskMs, 0) << "the mean starts again with the faster masker";
        });
        const auto lines = capture.lines();
        const bool logged = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l == "notice pipeline Freistellung braucht im Mittel " +
                            std::to_string(static_cast<long>(c.jobMs)) +
                            " ms je Maske, wechsle auf Stufe fast";
        });
        EXPECT_EQ(logged, c.switches);
        if (c.switches) {
            // the switch happens once and is never undone
            for (int i = 0; i < 10; ++i, t += 0.1)
                maskedFrame(t);
            onPipeline([](BackgroundCompositor& comp) { EXPECT_EQ(comp.quality, Quality::fast); });
        }
    }
}

TEST_F(CompositorTest, VelocityNeedsAWholeShiftOfTheSameShape) {
    // A faint column beside the person pulls the centre 0.42 px right, the box stays.
    base::PixelBuffer faint = greyMask(side, side, {16, 16, 16, 32});
    // Eight sampled columns of 255 have their mean at 23. The column at 32 with weight 100 moves
    // it to (2040 × 23 + 3200) / 2140 = 23.42056. A value of 100 is not confident, so box and area
    // stay as they were. The view writes straight into the buffer.
    base::matView(faint)(cv::Rect(32, 16, 1, 32)).setTo(100);
    struct Case {
        const char* what;
        base::PixelBuffer second;
        double dt;
        double vx;  // expected, frame units per second
    } cases[] = {
        {"shift of 4 px in 0.1 s", greyMask(side, side, {20, 16, 16, 32}), 0.1,
         0.7 * (4.0 / 64) / 0.1},
        {"centre creeps, 0.7 × 0.0146 a second is below 0.02", faint, 0.45, 0},
        {"same creep faster", faint, 0.1, 0.7 * (0.42056 / 64) / 0.1},
        {"area grows by 12.5 %", greyMask(side, side, {16, 16, 18, 32}), 0.1, 0},
        {"too long after the last mask", greyMask(side, side, {20, 16, 16, 32}), 0.5, 0},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        // The first mask only sets the reference; the second one yields the velocity.
        script->push(greyMask(side, side, {16, 16, 16, 32}));
        maskedFrame(1.0);
        script->push(c.second);
        maskedFrame(1.0 + c.dt);
        onPipeline([&](BackgroundCompositor& comp) {
            EXPECT_NEAR(comp.velocity().x, c.vx, 1e-4) << c.what;
            EXPECT_EQ(comp.velocity().y, 0) << c.what;
        });
    }
}

// The work of one mask is spread over frames: 100 + 50 ms are 4.5 frames at 30 a second, rounded
// up to 5. This outweighs the shorter interval for a moving person, and with such slow masks no
// frame waits for its own.
TEST_F(CompositorTest, BudgetSpacesMasksOverFramesAndMovingFramesDoNotWait) {
    script->jobMs = 100;
    script->setAlternate(
        {greyMask(side, side, {0, 0, 32, 64}), greyMask(side, side, {32, 0, 32, 64})});
    onPipeline([](BackgroundCompositor& c) {
        // Otherwise a mean of 100 ms would switch to the fast stage and clear the mean this test
        // depends on.
        c.adaptsQuality = false;
        c.maskMs = 100;
        c.composeMs = 50;  // 150 ms of work at 30 frames a second: every fifth frame
    });
    std::vector<int> requested;
    for (int i = 0; i < 31; ++i) {
        const int before = script->callCount();
        maskedFrame(1.0 + i / 30.0);
        if (script->callCount() > before)
            requested.push_back(i);
    }
    EXPECT_EQ(requested, (std::vector<int>{0, 5, 10, 15, 20, 25, 30}));
    onPipeline([](BackgroundCompositor& c) {
        EXPECT_TRUE(c.isMoving(2.0));
        EXPECT_EQ(c.syncTries(), 0);
    });
}

// The second mask is blended with the first only if it follows soon and no reset came between.
// Damped means 200 + 0.6 × 30 = 218; afresh means the masker's 230 unchanged.
TEST_F(CompositorTest, MasksAreSmoothedOnlyAgainstARecentJobOfTheSameRegion) {
    struct Case {
        const char* what;
        double dt;
        bool resetBetween;
        int centre;  // of the second mask, which says 230 where the first said 200
    } cases[] = {
        {"0.1 s later: damped", 0.1, false, 218},
        {"0.5 s later: afresh", 0.5, false, 230},
        {"after a reset: afresh", 0.1, true, 230},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        script->push(greyMask(side, side, {8, 8, 48, 48}, 200));
        maskedFrame(1.0);
        if (c.resetBetween)
            onPipeline([](BackgroundCompositor& comp) { comp.reset(); });
        script->push(greyMask(side, side, {8, 8, 48, 48}, 230));
        maskedFrame(1.0 + c.dt);
        onPipeline([&](BackgroundCompositor& comp) {
            ASSERT_TRUE(comp.storedMask()) << c.what;
            // Pixel (32, 32) lies well inside the person, and the mask is as large as the frame,
            // so no scaling alters its value.
            EXPECT_EQ(base::matView(comp.storedMask()->pixels).at<std::uint8_t>(32, 32), c.centre)
                << c.what;
        });
    }
}

// The script repeats its last answer, so the frame at 1.1 fails again without a second line. The
// mask accepted at 1.2 arms the log again, and the failure at 1.3 gives line two.
TEST_F(CompositorTest, AFailureIsLoggedOnceUntilAMaskIsAccepted) {
    base::LogCapture capture;
    const RenderError failure{.kind = RenderError::Kind::mask, .status = 0, .detail = "Testfehler"};
    script->push(base::unexpected(failure));
    maskedFrame(1.0);
    maskedFrame(1.1);
    script->push(greyMask(side, side, {0, 0, 10, 10}));
    maskedFrame(1.2);
    script->push(base::unexpected(failure));
    maskedFrame(1.3);
    EXPECT_EQ(storedTime(), 1.2) << "a failure keeps the stored mask";
    int logged = 0;
    for (const std::string& line : capture.lines())
        logged += line.rfind("error pipeline Freistellung: ", 0) == 0 &&
                  line.find("Testfehler") != std::string::npos;
    EXPECT_EQ(logged, 2);
}

TEST(CompositorShapeTest, ShapeOfTheConfidentSamples) {
    // one confident sample at (6, 10) of a 16 × 16 mask
    const base::PixelBuffer one = greyMask(16, 16, {6, 10, 1, 1}, 200);
    // Only even rows and columns are read, 8 × 8 samples here. One confident sample therefore
    // stands for a box of 2 × 2 pixels and an area of 1 / 64.
    const auto shape = BackgroundCompositor::maskShape(one);
    ASSERT_TRUE(shape);
    EXPECT_DOUBLE_EQ(shape->box.width, 2.0 / 16);
    EXPECT_DOUBLE_EQ(shape->box.height, 2.0 / 16);
    EXPECT_DOUBLE_EQ(shape->box.x, 6.0 / 16);
    EXPECT_DOUBLE_EQ(shape->center.y, 10.0 / 16);
    EXPECT_DOUBLE_EQ(shape->area, 1.0 / 64);

    // odd samples are never read; a mask too faint overall has no shape
    EXPECT_FALSE(BackgroundCompositor::maskShape(greyMask(16, 16, {7, 7, 1, 1})));
    EXPECT_FALSE(BackgroundCompositor::maskShape(greyMask(16, 16, {0, 0, 16, 16}, 127)))
        << "bright enough, but no confident sample";
    // An all-zero mask has no weight from which a centre could be taken, so the answer is empty
    // and not a shape of size zero.
    EXPECT_FALSE(BackgroundCompositor::maskShape(greyMask(16, 16, {0, 0, 16, 16}, 0)));
}

// The first pair differs in 8 of 16 columns, hence 0.5. Masks of different size count as
// unchanged, and so do two masks without a person.
TEST(CompositorShapeTest, ChangedShareComparesEqualSizedMasks) {
    const auto a = greyMask(16, 16, {0, 0, 8, 16});
    EXPECT_DOUBLE_EQ(BackgroundCompositor::changedShare(a, a), 0);
    EXPECT_DOUBLE_EQ(BackgroundCompositor::changedShare(a, greyMask(16, 16, {0, 0, 16, 16})), 0.5);
    EXPECT_DOUBLE_EQ(BackgroundCompositor::changedShare(a, greyMask(16, 8, {0, 0, 16, 8})), 0);
    EXPECT_DOUBLE_EQ(BackgroundCompositor::changedShare(greyMask(4, 4, {}), greyMask(4, 4, {})), 0);
}

// The mask job's smoothing of the model's probabilities between jobs of one region.
class MaskJobTest : public ::testing::Test {
protected:
    // Declared before `job`, whose source takes from this queue. Each run uses up one mask, so one
    // has to be pushed before every call.
    std::deque<base::PixelBuffer> masks;
    PersonMaskJob job = PersonMaskJob::withSource(
        [this](const base::PixelBuffer&) -> base::Expected<base::PixelBuffer, RenderError> {
            auto mask = masks.front();
            masks.pop_front();
            return mask;
        },
        Quality::fast);
    base::PixelBuffer picture = bgraFrame(32, 32);

    // `continues` tells the job whether its history belongs to the same region and may be used. A
    // failed job is recorded as a test failure and gives an empty vector.
    std::vector<std::uint8_t> run(const base::PixelBuffer& mask, bool continues) {
        masks.push_back(mask);
        auto out = job.run(picture, continues);
        EXPECT_TRUE(out);
        return out ? bytesOf(*out) : std::vector<std::uint8_t>{};
    }
};

TEST_F(MaskJobTest, SmoothingDampsJitterButNeverSmearsMotion) {
    const auto first = run(greyMask(32, 32, {0, 0, 16, 32}, 100), false);
    EXPECT_EQ(run(greyMask(32, 32, {0, 0, 16, 32}, 100), true), first)
        << "equal input and history give equal bytes";

    // Left half: 100 → 130 is jitter (damped to 118); right half: 0 → 255 is motion.
    auto moved = greyMask(32, 32, {0, 0, 16, 32}, 130);
    base::matView(moved)(cv::Rect(16, 0, 16, 32)).setTo(255);
    // A small change is taken over by 0.6, so 100 + 0.6 × 30 = 118. A large one passes in full, so
    // a moving edge leaves no trail.
    const auto smoothed = run(moved, true);
    // Indices 5 and 20 are columns of the first row, one in the left half and one in the right.
    EXPECT_EQ(smoothed[5], 118);
    EXPECT_EQ(smoothed[20], 255);

    // Without continuation the job starts afresh.
    EXPECT_EQ(run(moved, false), bytesOf(moved));
}

TEST_F(MaskJobTest, ModelSizedMasksAreUpscaledToThePicture) {
    const auto out = run(greyMask(8, 8, {0, 0, 4, 8}), false);
    ASSERT_EQ(out.size(), 32u * 32u);
    // The two ends of the first row lie far from the edge at column 16, so interpolation between
    // person and background does not reach them.
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[31], 0);
    masks.push_back(base::PixelBuffer::create(base::PixelFormat::bgra, 8, 8).value());
    EXPECT_FALSE(job.run(picture, true)) << "a mask source must answer grey8";
}

// Without a mask source the compositor loads its model from the folder, which is empty here. The
// failure must be reported once, not per frame, and no job may start.
TEST(CompositorModelTest, MissingModelRequestsNothingAndLogsOnce) {
    base::LogCapture capture;
    const auto empty = std::filesystem::temp_directory_path() / "tessora-keine-modelle";
    std::filesystem::create_directories(empty);
    base::SerialQueue pipeline("software.ombrelon.tessora.pipeline");
    BackgroundCompositor compositor(BackgroundCompositor::Options{
        .quality = Quality::balanced, .maskSource = {}, .clock = nullptr, .defaults = nullptr,
        .modelFolder = empty});
    const auto notAvailable = [&] {
        int count = 0;
        for (const std::string& line : capture.lines())
            count += line.rfind("error pipeline Freistellung nicht verfügbar: ", 0) == 0 &&
                     line.find("selfie_segmentation.tflite") != std::string::npos &&
                     line.find("das Kamerabild bleibt ohne Hintergrund") != std::string::npos;
        return count;
    };
    // The failure is reported from another thread, so the test waits for the line. If it never
    // comes, the count at the end is 0 and the test fails there.
    for (int i = 0; i < 4000 && notAvailable() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const base::PixelBuffer frame = bgraFrame(64, 64);
    pipeline.sync([&] {
        compositor.layer = BackgroundLayer::placeholder();
        for (int i = 0; i < 5; ++i) {
            compositor.process(frame, std::nullopt, pipeline, 1.0 + i * 0.1);
            EXPECT_FALSE(compositor.jobInFlight());
        }
        // A layer is set, yet without a mask the compositor has to report that no background is
        // shown.
        EXPECT_FALSE(compositor.showsBackground());
    });
    // Still one line after five more frames that could each have asked for a mask.
    EXPECT_EQ(notAvailable(), 1);
}

TEST(CompositorModelTest, TheRealMaskerFindsThePortraitsPersonInTheCropsRegion) {
    const cv::Mat photo = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    ASSERT_FALSE(photo.empty());
    base::PixelBuffer frame = base::PixelBuffer::create(base::PixelFormat::bgra, photo.cols,
                                                        photo.rows)
                                  .value();
    // The view shares the frame's memory. cvtColor keeps its target's memory if size and type
    // already fit, so the converted photo ends up in the frame itself.
    cv::Mat view = base::matView(frame);
    cv::cvtColor(photo, view, cv::COLOR_BGR2BGRA);

    base::SerialQueue pipeline("software.ombrelon.tessora.pipeline");
    BackgroundCompositor compositor(BackgroundCompositor::Options{
        .quality = Quality::balanced, .maskSource = {}, .clock = nullptr, .defaults = nullptr,
        .modelFolder = std::filesystem::path(TESSORA_BINARY_DIR) / "share/tessora/models"});
    // the face and shoulders: 200 × 200 of 512 × 512, grown to 300 × 300 around it
    const cv::Rect2d crop(125, 25, 200, 200);
    double t = 1.0;
    bool stored = false;
    // Offers frames until a mask is stored, for at least eight seconds before giving up. A new one
    // is sent only when no job is out, and its time is 0.1 s later, past the request interval.
    // Setting the same layer again does not drop a mask.
    for (int i = 0; i < 4000 && !stored; ++i) {
        pipeline.sync([&] {
            compositor.layer = BackgroundLayer::placeholder();
            if (!compositor.jobInFlight())
                compositor.process(frame, crop, pipeline, t += 0.1);
            stored = compositor.storedMask().has_value();
        });
        if (!stored)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Has to stop the test here, as the block below dereferences the stored mask.
    ASSERT_TRUE(stored) << "no mask from the real masker";
    pipeline.sync([&] {
        EXPECT_TRUE(compositor.showsBackground());
        const auto& mask = *compositor.storedMask();
        // The crop's centre is (225, 125), so 300 pixels reach from 75 to 375 across and from -25
        // to 275 down. Clipping at the top leaves 300 × 275.
        const cv::Rect2d region(75.0 / 512, 0, 300.0 / 512, 275.0 / 512);
        EXPECT_NEAR(mask.region.x, region.x, 1e-9);
        EXPECT_NEAR(mask.region.width, region.width, 1e-9);
        EXPECT_NEAR(mask.region.height, region.height, 1e-9);
        EXPECT_EQ(mask.pixels.width(), 300);
        EXPECT_EQ(mask.pixels.height(), 275);
        const cv::Mat grey = base::matView(mask.pixels);
        // the face (around 224, 114 of the photo) is person, the wall above the shoulder not
        EXPECT_GE(grey.at<std::uint8_t>(114 - 0, 224 - 75), 200);
        // The mask starts at photo column 75 and row 0, so a photo position loses 75 in x and
        // nothing in y. Arguments are row first, then column.
        EXPECT_LE(grey.at<std::uint8_t>(20, 370 - 75), 30);
        ASSERT_TRUE(mask.shape);
        // The box is in units of the whole photo, hence the division by 512 without taking off the
        // region's origin.
        EXPECT_TRUE(mask.shape->box.contains(cv::Point2d(224.0 / 512, 114.0 / 512)));
    });
}

// The same object is returned on each call, which the address comparison proves. The gradient runs
// from a lighter top row to a darker bottom row.
TEST(BackgroundLayerTest, PlaceholderIsOneSharedSlateGradient) {
    const BackgroundLayer& layer = BackgroundLayer::placeholder();
    EXPECT_EQ(&layer, &BackgroundLayer::placeholder());
    ASSERT_EQ(layer.image.pixels.cols, 640);
    ASSERT_EQ(layer.image.pixels.rows, 360);
    EXPECT_FALSE(layer.ai);
    EXPECT_FALSE(layer.video);
    EXPECT_FALSE(layer.overlay);
    EXPECT_EQ(layer.blur, 0);
    // Pixels are stored blue, green, red, alpha, so red is element 2. Two steps of 255 are allowed
    // for rounding, while alpha has to be fully opaque.
    const auto near = [](cv::Vec4b pixel, double r, double g, double b) {
        return std::abs(pixel[2] - r * 255) <= 2 && std::abs(pixel[1] - g * 255) <= 2 &&
               std::abs(pixel[0] - b * 255) <= 2 && pixel[3] == 255;
    };
    EXPECT_TRUE(near(layer.image.pixels.at<cv::Vec4b>(0, 320), 0.36, 0.42, 0.50));
    EXPECT_TRUE(near(layer.image.pixels.at<cv::Vec4b>(359, 0), 0.16, 0.18, 0.22));
}

}  // namespace
}  // namespace tessora
