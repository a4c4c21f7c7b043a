// The composing step: its pixel steps on real photos (placing, hardening, the edge, the blend,
// the video base, the badge; the shortcuts against the whole-frame reference) and the
// compositor's output for masks that come in through its mask source, for stills and a video.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "NorvKamera/backgrounds/BackgroundCompositor.h"
#include "NorvKamera/backgrounds/CompositionSteps.h"
#include "NorvKamera/camera/pipeline/GuiApp.h"
#include "NorvKamera/interpreter/HandQueue.h"
#include "base/HostClock.h"
#include "base/MainQueue.h"
#include "base/PixelBufferViews.h"
#include "base/QtTestApp.h"
#include "base/UserDefaults.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using Steps = CompositionSteps;

const cv::Size hd(1280, 720);

// A photo from the system's sample data as opaque BGRA at exactly `size`.
cv::Mat photo(const std::string& file, cv::Size size = hd) {
    const cv::Mat read = cv::imread(file, cv::IMREAD_COLOR);
    EXPECT_FALSE(read.empty()) << file;
    cv::Mat bgra;
    cv::cvtColor(read, bgra, cv::COLOR_BGR2BGRA);
    cv::resize(bgra, bgra, size, 0, 0, cv::INTER_AREA);
    return bgra;
}
cv::Mat astronaut() { return photo("/usr/lib/python3/dist-packages/skimage/data/astronaut.png"); }
cv::Mat coffee() { return photo("/usr/lib/python3/dist-packages/skimage/data/coffee.png"); }

// A soft-edged upright ellipse, like a person mask; `box` in mask pixels.
cv::Mat ellipseMask(cv::Size size, cv::RotatedRect box) {
    cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
    cv::ellipse(mask, box, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
    cv::GaussianBlur(mask, mask, {0, 0}, 1.5);
    return mask;
}

int maxDifference(const cv::Mat& a, const cv::Mat& b) {
    double largest = 0;
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
    return static_cast<int>(largest);
}

TEST(CompositionStepsTest, HardeningDropsTheUnsureAndFillsTheSure) {
    const std::vector<std::pair<int, int>> cases = {
        {0, 0}, {76, 0}, {77, 1}, {128, 129}, {178, 254}, {179, 255}, {255, 255}};
    for (const auto& [in, out] : cases) {
        cv::Mat value(1, 1, CV_8UC1, cv::Scalar(in));
        Steps::harden(value);
        EXPECT_EQ(value.at<std::uint8_t>(0), out) << "in " << in;
    }
}

TEST(CompositionStepsTest, PredictionFollowsTheVelocityUpToTheLimit) {
    struct Case {
        cv::Point2d velocity;
        double age;
        cv::Point2d offset;
    };
    const std::vector<Case> cases = {
        {{0.1, 0}, 0.5, {0.05, 0}},    {{0.2, 0}, 0.5, {0.06, 0}},
        {{3.0, 0}, 0.5, {0.06, 0}},    {{-0.2, 0.04}, 0.5, {-0.06, 0.02}},
        {{0, -0.5}, 1.0, {0, -0.06}},  {{0.1, 0.1}, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        const cv::Point2d offset = Steps::predictionOffset(c.velocity, c.age);
        EXPECT_NEAR(offset.x, c.offset.x, 1e-12) << c.velocity << " × " << c.age;
        EXPECT_NEAR(offset.y, c.offset.y, 1e-12) << c.velocity << " × " << c.age;
    }
}

TEST(CompositionStepsTest, EdgeRadiusIsTheInsetInOutputPixelsAtMostSix) {
    struct Case {
        double inset;
        cv::Rect2d region;
        cv::Rect2d crop;
        int maskWidth;
        double radius;
    };
    const std::vector<Case> cases = {
        {0.8, {0, 0, 1, 1}, {0, 0, 1280, 720}, 256, 4.0},
        {0.8, {0.25, 0, 0.5, 1}, {0, 0, 1280, 720}, 256, 2.0},
        {0.8, {0.25, 0, 0.5, 1}, {320, 180, 640, 360}, 256, 4.0},  // zoomed in twice
        {0.8, {0, 0, 1, 1}, {0, 0, 1280, 720}, 64, 6.0},           // 16 is used as 6
        {0.0, {0, 0, 1, 1}, {0, 0, 1280, 720}, 256, 0.0},
        {0.8, {0, 0, 1, 1}, {0, 0, 1280, 720}, 0, 6.0},  // an empty mask divides by 1
    };
    for (const Case& c : cases) {
        const Steps::Placement placement{
            .region = c.region, .crop = c.crop, .source = hd, .output = hd};
        EXPECT_DOUBLE_EQ(Steps::edgeRadius(c.inset, placement, c.maskWidth), c.radius)
            << c.region << " " << c.crop << " " << c.maskWidth;
    }
}

// The block's edges land where region, offset and crop put them: columns 10 and 30, rows 10 and
// 30 of a 40 × 40 mask over (0.25, 0.2, 0.5, 0.6) of a 1280 × 720 frame, moved by 0.05 frame
// widths, in the output of the crop (160, 90, 960, 540) at 1280 × 720.
TEST(CompositionStepsTest, PlacedMaskFollowsRegionOffsetAndCrop) {
    cv::Mat mask(40, 40, CV_8UC1, cv::Scalar(0));
    mask(cv::Rect(10, 10, 20, 20)).setTo(255);
    const Steps::Placement placement{.region = {0.25, 0.2, 0.5, 0.6},
                                     .offset = {0.05, 0},
                                     .crop = {160, 90, 960, 540},
                                     .source = hd,
                                     .output = hd};
    Steps::Scratch scratch;
    const cv::Mat placed = Steps::placeMask(mask, placement, cv::Rect({0, 0}, hd), scratch);
    const double left = (1280 * (0.3 + 0.125) - 160) * 4 / 3.0;   // 512
    const double right = (1280 * (0.3 + 0.375) - 160) * 4 / 3.0;  // 938.7
    const double top = (720 * (0.2 + 0.15) - 90) * 4 / 3.0;       // 216
    const double bottom = (720 * (0.2 + 0.45) - 90) * 4 / 3.0;    // 504
    const int midY = 360;
    const int midX = 700;
    // Half way up the step lies on the edge, within a pixel.
    const auto crossing = [](const cv::Mat& line) {
        for (int i = 1; i < line.cols; ++i)
            if ((line.at<std::uint8_t>(i - 1) < 128) != (line.at<std::uint8_t>(i) < 128))
                return i;
        return -1;
    };
    const cv::Mat row = placed.row(midY);
    cv::Mat column = placed.col(midX).t();
    EXPECT_NEAR(crossing(row), left, 1.0);
    EXPECT_NEAR(crossing(row.colRange(720, 1280)) + 720, right, 1.0);
    EXPECT_NEAR(crossing(column), top, 1.0);
    EXPECT_NEAR(crossing(column.colRange(360, 720)) + 360, bottom, 1.0);
    EXPECT_EQ(placed.at<std::uint8_t>(midY, 700), 255);
    EXPECT_EQ(placed.at<std::uint8_t>(midY, static_cast<int>(left) - 12), 0);
}

// Placing is bilinear sampling of the mask through the placement: the same as warping it with
// OpenCV for enlarged, shrunk and moved masks, over the whole output or a part, with the mask's
// border repeated outward. The warp rounds positions to 1/32 pixel, which moves steep edges by up
// to a level along each axis; half a pixel off would be dozens.
TEST(CompositionStepsTest, PlacedMaskIsTheBilinearlyWarpedMaskAndHardensInTheSamePass) {
    const cv::Mat mask = ellipseMask({256, 144}, {{100, 90}, {150, 110}, 20});
    struct Case {
        const char* name;
        cv::Rect2d region;
        cv::Point2d offset;
        cv::Rect2d crop;
        cv::Rect area;
    };
    const Case cases[] = {
        {"enlarged five times", {0, 0, 1, 1}, {}, {0, 0, 1280, 720}, {0, 0, 1280, 720}},
        {"a region, moved, zoomed", {0.2, 0.1, 0.6, 0.8}, {0.03, -0.02}, {200, 60, 900, 506},
         {0, 0, 1280, 720}},
        {"shrunk into a corner", {0.7, 0.6, 0.15, 0.2}, {}, {0, 0, 1280, 720},
         {880, 400, 400, 320}},
        {"a part at odd bounds", {0.1, 0.05, 0.8, 0.9}, {-0.01, 0.04}, {13.5, 7.25, 1200, 675},
         {301, 117, 333, 251}},
    };
    for (const Case& c : cases) {
        const Steps::Placement placement{
            .region = c.region, .offset = c.offset, .crop = c.crop, .source = hd, .output = hd};
        cv::Matx23d transform = Steps::placementTransform(placement, mask.size());
        transform(0, 2) -= c.area.x;
        transform(1, 2) -= c.area.y;
        cv::Mat expected;
        cv::warpAffine(mask, expected, transform, c.area.size(), cv::INTER_LINEAR,
                       cv::BORDER_REPLICATE);
        Steps::Scratch scratch;
        const cv::Mat placed = Steps::placeMask(mask, placement, c.area, scratch);
        ASSERT_EQ(placed.size(), c.area.size()) << c.name;
        EXPECT_LE(maxDifference(placed, expected), 2) << c.name;
        // Composing places and hardens in one pass; it must give exactly the two steps.
        cv::Mat hardened = placed.clone();
        Steps::harden(hardened);
        EXPECT_EQ(maxDifference(Steps::placeHardenedMask(mask, placement, c.area, scratch),
                                hardened),
                  0)
            << c.name;
    }
}

TEST(CompositionStepsTest, ErosionPullsTheEdgeInByTheRadiusAndSmallRadiiLeaveIt) {
    cv::Mat hardened(64, 128, CV_8UC1, cv::Scalar(0));
    hardened.colRange(64, 128).setTo(255);
    const auto edgeAt = [](const cv::Mat& mask) {
        for (int x = 1; x < mask.cols; ++x)
            if (mask.at<std::uint8_t>(32, x) >= 128)
                return x;
        return -1;
    };
    Steps::Scratch scratch;
    EXPECT_EQ(maxDifference(Steps::erodeEdge(hardened, 0.24, scratch), hardened), 0);
    for (const double radius : {1.0, 3.0, 6.0}) {
        const cv::Mat eroded = Steps::erodeEdge(hardened, radius, scratch);
        EXPECT_EQ(edgeAt(eroded), 64 + static_cast<int>(std::ceil(radius))) << radius;
        EXPECT_GT(eroded.at<std::uint8_t>(32, 63 + static_cast<int>(std::ceil(radius))), 0)
            << "softened, not cut: " << radius;
    }
}

// The shortcuts against every step over the whole frame at full size, on real photos, for masks
// in the middle, at the region's border (repeated outward), moved, empty and full, with and
// without edge colour. Working only on the mask's reach changes nothing; spreading the edge
// colours from a half-size picture moves a few rim pixels where the suit's contrast is strong.
TEST(CompositionStepsTest, ShortcutMatchesTheWholeFrameReference) {
    const cv::Mat camera = astronaut();
    const cv::Mat base = coffee();
    const cv::Size maskSize(256, 144);
    struct Case {
        std::string name;
        cv::Mat mask;
        cv::Rect2d region;
        cv::Point2d offset;
        cv::Rect2d crop;
        Steps::Edge edge;
        bool partial = true;  // the shortcut leaves part of the frame alone
    };
    const cv::Mat person = ellipseMask(maskSize, {{128, 80}, {90, 120}, 0});
    const cv::Mat atBottom = ellipseMask(maskSize, {{128, 144}, {80, 120}, 0});
    const cv::Mat atLeft = ellipseMask(maskSize, {{0, 72}, {60, 60}, 0});
    const std::vector<Case> cases = {
        {"middle", person, {0, 0, 1, 1}, {}, {0, 0, 1280, 720}, {4, true}},
        {"middle, no edge colour", person, {0, 0, 1, 1}, {}, {0, 0, 1280, 720}, {4, false}},
        {"small radius", person, {0, 0, 1, 1}, {}, {0, 0, 1280, 720}, {0.1, true}},
        {"region and crop", person, {0.2, 0.1, 0.6, 0.8}, {0.03, -0.02}, {200, 60, 900, 506},
         {6, true}},
        {"touching the bottom", atBottom, {0.25, 0.25, 0.5, 0.5}, {}, {0, 0, 1280, 720},
         {3, true}},
        {"touching the left", atLeft, {0.3, 0.2, 0.5, 0.5}, {-0.06, 0}, {0, 0, 1280, 720},
         {2, false}},
        {"empty", cv::Mat(maskSize, CV_8UC1, cv::Scalar(0)), {0, 0, 1, 1}, {}, {0, 0, 1280, 720},
         {4, true}},
        {"full", cv::Mat(maskSize, CV_8UC1, cv::Scalar(255)), {0, 0, 1, 1}, {},
         {0, 0, 1280, 720}, {4, true}, false},
    };
    for (const Case& c : cases) {
        const Steps::Placement placement{.region = c.region,
                                         .offset = c.offset,
                                         .crop = c.crop,
                                         .source = hd,
                                         .output = hd};
        Steps::Scratch scratch;
        cv::Mat reference(hd, CV_8UC4);
        Steps::compose(camera, base, c.mask, placement, c.edge, reference, scratch,
                       {.wholeFrame = true, .fullSizeSpread = true});
        cv::Mat halfSizeEverywhere(hd, CV_8UC4);
        Steps::compose(camera, base, c.mask, placement, c.edge, halfSizeEverywhere, scratch,
                       {.wholeFrame = true});
        cv::Mat shortcut(hd, CV_8UC4, cv::Scalar::all(7));
        Steps::compose(camera, base, c.mask, placement, c.edge, shortcut, scratch, {});

        EXPECT_LE(maxDifference(shortcut, halfSizeEverywhere), 2) << c.name;
        EXPECT_LE(maxDifference(shortcut, reference), 8) << c.name;
        cv::Mat off;
        cv::absdiff(shortcut, reference, off);
        EXPECT_LE(cv::countNonZero(off.reshape(1) > 2), 20) << c.name << ": rim pixels off by more than 2";

        const cv::Rect worked = Steps::reach(c.mask, placement, c.edge);
        EXPECT_EQ(worked.area() < hd.area(), c.partial) << c.name << ": " << worked;
        cv::Mat outside(hd, CV_8UC1, cv::Scalar(255));
        outside(worked).setTo(0);
        cv::Mat differs;
        cv::compare(reference.reshape(1), base.reshape(1), differs, cv::CMP_NE);
        differs = differs.reshape(4);
        std::vector<cv::Mat> channels;
        cv::split(differs, channels);
        cv::Mat anyChannel = channels[0] | channels[1] | channels[2] | channels[3];
        EXPECT_EQ(cv::countNonZero(anyChannel & outside), 0)
            << c.name << ": the reference differs from the base outside " << worked;
    }
}

// The camera's own background lies as a red fringe inside the mask's edge; the edge colour
// replaces it with the person's green, the plain blend lets it show.
TEST(CompositionStepsTest, EdgeColourHidesTheCameraFringeAndKeepsTheCore) {
    const cv::Size size(320, 240);
    cv::Mat camera(size, CV_8UC4, cv::Scalar(0, 0, 255, 255));
    cv::circle(camera, {160, 120}, 60, cv::Scalar(0, 200, 0, 255), cv::FILLED);
    const cv::Mat base(size, CV_8UC4, cv::Scalar(255, 0, 0, 255));
    cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
    cv::circle(mask, {160, 120}, 64, cv::Scalar(255), cv::FILLED, cv::LINE_AA);

    Steps::Scratch scratch;
    const cv::Mat edgeMask = Steps::erodeEdge(mask, 2, scratch).clone();
    cv::Mat ring(size, CV_8UC1, cv::Scalar(0));
    cv::circle(ring, {160, 120}, 66, cv::Scalar(255), cv::FILLED);
    cv::circle(ring, {160, 120}, 59, cv::Scalar(0), cv::FILLED);
    const auto redIn = [&](const cv::Mat& picture) {
        std::vector<cv::Mat> channels;
        cv::split(picture, channels);
        return cv::sum(channels[2] & ring)[0] / 255;
    };
    cv::Mat colored(size, CV_8UC4);
    Steps::blend(camera, base, edgeMask, true, colored, scratch);
    cv::Mat plain(size, CV_8UC4);
    Steps::blend(camera, base, edgeMask, false, plain, scratch);
    EXPECT_GT(redIn(plain), 40);
    EXPECT_LT(redIn(colored), redIn(plain) / 4);
    EXPECT_EQ(colored.at<cv::Vec4b>(120, 160), camera.at<cv::Vec4b>(120, 160));
    EXPECT_EQ(colored.at<cv::Vec4b>(10, 10), base.at<cv::Vec4b>(10, 10));

    // Without edge colour the blend is the camera over the base through the mask.
    for (const cv::Point at : {cv::Point(160 + 62, 120), cv::Point(160, 120 - 61)}) {
        const int m = edgeMask.at<std::uint8_t>(at);
        ASSERT_GT(m, 0);
        ASSERT_LT(m, 255);
        for (int i = 0; i < 4; ++i) {
            const double expected =
                (camera.at<cv::Vec4b>(at)[i] * m + base.at<cv::Vec4b>(at)[i] * (255 - m)) / 255.0;
            EXPECT_NEAR(plain.at<cv::Vec4b>(at)[i], expected, 1) << at << " channel " << i;
        }
    }
}

TEST(CompositionStepsTest, VideoFramesStandUprightAndCoverTheOutput) {
    using Orientation = VideoBackdropPlayer::Orientation;
    // Square frame, top-left quadrant red, rest blue: the cover crops top and bottom.
    cv::Mat frame(64, 64, CV_8UC4, cv::Scalar(255, 0, 0, 255));
    frame(cv::Rect(0, 0, 32, 32)).setTo(cv::Scalar(0, 0, 255, 255));
    struct Case {
        Orientation orientation;
        cv::Point red;  // a point inside the quadrant the red one turns to
    };
    const std::vector<Case> cases = {{Orientation::up, {320, 180}},
                                     {Orientation::right, {960, 180}},
                                     {Orientation::down, {960, 540}},
                                     {Orientation::left, {320, 540}}};
    for (const Case& c : cases) {
        cv::Mat out(hd, CV_8UC4);
        Steps::videoBase(frame, c.orientation, 0, out);
        EXPECT_EQ(out.at<cv::Vec4b>(c.red), cv::Vec4b(0, 0, 255, 255))
            << static_cast<int>(c.orientation);
        const cv::Point opposite(1280 - c.red.x, 720 - c.red.y);
        EXPECT_EQ(out.at<cv::Vec4b>(opposite), cv::Vec4b(255, 0, 0, 255))
            << static_cast<int>(c.orientation);
    }

    // Blur of 0.01 or less: a frame of the output's size is shown as it is; above it the frame
    // goes through the quarter-size picture and its step between the halves softens.
    cv::Mat halves(hd, CV_8UC4, cv::Scalar(255, 0, 0, 255));
    halves.colRange(0, 640).setTo(cv::Scalar(0, 0, 255, 255));
    struct BlurCase {
        double blur;
        bool sharp;
    };
    for (const BlurCase& c :
         std::vector<BlurCase>{{0, true}, {0.01, true}, {0.011, false}, {0.5, false}}) {
        cv::Mat out(hd, CV_8UC4);
        Steps::videoBase(halves, Orientation::up, c.blur, out);
        EXPECT_EQ(maxDifference(out, halves) == 0, c.sharp) << "blur " << c.blur;
        EXPECT_EQ(out.at<cv::Vec4b>(360, 100), halves.at<cv::Vec4b>(360, 100)) << c.blur;
    }
}

TEST(CompositionStepsTest, BadgeIsAPlateWithCentredLettersInTheBottomRightCorner) {
    test::guiApp();
    EXPECT_EQ(Steps::badgeOrigin(1280, 720), cv::Point(1202, 674));
    const auto badge = Steps::badge(720);
    ASSERT_TRUE(badge);
    ASSERT_EQ(badge->size(), cv::Size(64, 32));
    EXPECT_EQ(badge->at<cv::Vec4b>(0, 0)[3], 0) << "rounded corner";
    const cv::Vec4b plate = badge->at<cv::Vec4b>(16, 3);
    EXPECT_NEAR(plate[3], 0.85 * 255, 2);
    EXPECT_EQ(plate[2], 0);
    cv::Mat letters;
    cv::inRange(*badge, cv::Scalar(200, 200, 200, 200), cv::Scalar::all(255), letters);
    const cv::Rect bounds = cv::boundingRect(letters);
    ASSERT_GT(bounds.area(), 0) << "no letters drawn";
    EXPECT_NEAR(bounds.x + bounds.width / 2.0, 32, 1.5);
    EXPECT_NEAR(bounds.y + bounds.height / 2.0, 16, 1.5);
    EXPECT_NEAR(bounds.height, 46 * 0.4 * 0.72, 2.5) << "cap height of a 18.4 px font";
}


// ---- The compositor, with masks from its mask source ----

base::PixelBuffer greyBuffer(const cv::Mat& mask) {
    auto buffer = base::PixelBuffer::create(base::PixelFormat::grey8, mask.cols, mask.rows);
    EXPECT_TRUE(buffer);
    mask.copyTo(base::matView(*buffer));
    return *buffer;
}

BackgroundLayer layerOf(const cv::Mat& picture, bool ai) {
    BackgroundLayer layer;
    layer.image = {.pixels = picture, .origin = {0, 0}, .extent = picture.size()};
    layer.ai = ai;
    layer.id = base::Uuid::random();
    return layer;
}

// The astronaut in front of the coffee picture at 1280 × 720; the person is the mask source's
// ellipse around (640, 400).
struct Scene {
    explicit Scene(bool ai = false, std::optional<fs::path> modelFolder = std::nullopt) {
        BackgroundCompositor::Options options;
        if (modelFolder) {
            options.modelFolder = *modelFolder;
        } else {
            *mask = greyBuffer(ellipseMask({256, 144}, {{128, 80}, {90, 120}, 0}));
            options.maskSource = [mask = mask](const base::PixelBuffer&)
                -> base::Expected<base::PixelBuffer, RenderError> { return *mask; };
        }
        options.defaults = &defaults;
        // Host time stands still, so that how long the masks take on this machine does not
        // space the requests out over several frames.
        options.clock = &clock;
        compositor = std::make_unique<BackgroundCompositor>(std::move(options));
        const cv::Mat still = coffee();
        background = still.clone();
        compositor->layer = layerOf(still, ai);
        auto buffer = base::PixelBuffer::create(base::PixelFormat::bgra, hd.width, hd.height);
        EXPECT_TRUE(buffer);
        frame = *buffer;
        astronaut().copyTo(base::matView(frame));
        camera = {.pixels = base::matView(frame).clone(), .origin = {0, 0}, .extent = hd};
    }

    // A mask job for the frame at t, its result applied as the pipeline queue would.
    void acceptMask(double t) {
        compositor->process(frame, std::nullopt, pipeline, t);
        // A frame that waits for its own mask applies it at once; otherwise it comes queued.
        for (int i = 0; i < 10000 && compositor->jobInFlight(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            pipeline.pumpe();
        }
        ASSERT_TRUE(compositor->storedMask());
        ASSERT_EQ(compositor->storedMask()->frameTime, t);
    }

    // The output at t, copied out of the compositor's buffer.
    std::optional<cv::Mat> compose(double t, const ImageFilter& filter = {}) {
        const auto image = compositor->backgroundImage(camera, hd.width, hd.height,
                                                       {0, 0, 1280, 720}, hd.width, hd.height, t,
                                                       filter);
        if (!image)
            return std::nullopt;
        EXPECT_EQ(image->region(), cv::Rect({0, 0}, hd));
        return image->pixels.clone();
    }

    bool showsPerson(const cv::Mat& out) const {
        return out.at<cv::Vec4b>(person) == camera.pixels.at<cv::Vec4b>(person);
    }

    const cv::Point person{640, 400};
    const cv::Rect badge{1202, 674, 64, 32};
    // What the mask source answers; set before a request.
    std::shared_ptr<base::PixelBuffer> mask = std::make_shared<base::PixelBuffer>();
    base::UserDefaults defaults;
    base::ManualClock clock;
    test::HandQueue pipeline{"software.ombrelon.tessora.pipeline"};
    std::unique_ptr<BackgroundCompositor> compositor;
    base::PixelBuffer frame;
    Image camera;
    cv::Mat background;
};

// Pixels (as a mask) where two pictures differ in any channel.
cv::Mat differing(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    cv::Mat grey;
    cv::transform(difference, grey, cv::Matx14f(1, 1, 1, 1));
    return grey > 0;
}

TEST(BackgroundCompositionTest, WithoutALayerThereIsNoPicture) {
    Scene scene;
    scene.compositor->layer.reset();
    EXPECT_FALSE(scene.compose(1.0));
}

TEST(BackgroundCompositionTest, BeforeAnyMaskOnlyTheBackgroundShowsWithTheBadgeWhenAI) {
    test::guiApp();
    for (const bool ai : {false, true}) {
        Scene scene(ai);
        const auto out = scene.compose(1.0);
        ASSERT_TRUE(out);
        const cv::Mat changed = differing(*out, scene.background);
        EXPECT_EQ(cv::countNonZero(changed(cv::Rect(0, 0, 1280, 674))), 0) << "ai " << ai;
        if (!ai) {
            EXPECT_EQ(cv::countNonZero(changed), 0);
            continue;
        }
        const cv::Rect plate = cv::boundingRect(changed);
        EXPECT_EQ(plate, scene.badge) << "the 64 × 32 plate, 14 px from right and bottom";
        EXPECT_LT(out->at<cv::Vec4b>(690, 1204)[1], scene.background.at<cv::Vec4b>(690, 1204)[1]);
    }
}

TEST(BackgroundCompositionTest, AMaskShowsUpToOneSecondAfterItsFrameAndNotBefore) {
    struct Case {
        double age;
        bool shown;
    };
    const std::vector<Case> cases = {
        {0, true}, {0.5, true}, {1.0, true}, {1.001, false}, {-0.0005, true}, {-0.002, false}};
    for (const Case& c : cases) {
        Scene scene;
        scene.acceptMask(8.0);
        const auto out = scene.compose(8.0 + c.age);
        ASSERT_TRUE(out);
        EXPECT_EQ(scene.showsPerson(*out), c.shown) << "age " << c.age;
        if (!c.shown)
            EXPECT_EQ(cv::countNonZero(differing(*out, scene.background)), 0) << "age " << c.age;
        else
            EXPECT_EQ(out->at<cv::Vec4b>(20, 20), scene.background.at<cv::Vec4b>(20, 20));
    }
    Scene scene;
    scene.acceptMask(8.0);
    ASSERT_TRUE(scene.compose(8.5));
    EXPECT_NEAR(scene.compositor->maskAgeMs, 50, 1e-9) << "a tenth of the 500 ms age";
}

TEST(BackgroundCompositionTest, TuningKeysAreClampedAndOthersOfTheWrongKindAreIgnored) {
    struct Case {
        std::string key;
        base::DefaultsValue value;
        double edgeInset = 0.8;
        double movingRate = 30;
        bool edgeColor = true;
        bool sync = true;
    };
    const std::vector<Case> cases = {
        {"Entwickler.KanteEinzug", 10.0, 4},
        {"Entwickler.KanteEinzug", -1.0, 0},
        {"Entwickler.KanteEinzug", 2, 2},
        {"Entwickler.KanteEinzug", "3", 0.8},
        {"Entwickler.MaskenBewegung", 5, 0.8, 10},
        {"Entwickler.MaskenBewegung", 60.0, 0.8, 30},
        {"Entwickler.MaskenBewegung", 20.5, 0.8, 20.5},
        {"Entwickler.KanteFarbe", false, 0.8, 30, false},
        {"Entwickler.KanteFarbe", 0, 0.8, 30, true},
        {"Entwickler.SynchronBewegung", false, 0.8, 30, true, false},
    };
    for (const Case& c : cases) {
        Scene scene;
        ASSERT_TRUE(scene.defaults.set(c.key, c.value));
        ASSERT_TRUE(scene.compose(7.0));
        EXPECT_EQ(scene.compositor->edgeInset, 0.8) << "no reading without a usable mask";
        scene.acceptMask(8.0);
        ASSERT_TRUE(scene.compose(8.0));
        const BackgroundCompositor& read = *scene.compositor;
        EXPECT_EQ(read.edgeInset, c.edgeInset) << c.key;
        EXPECT_EQ(read.movingMasksPerSecond, c.movingRate) << c.key;
        EXPECT_EQ(read.edgeColor, c.edgeColor) << c.key;
        EXPECT_EQ(read.syncWhenMoving, c.sync) << c.key;
    }

    // Read at most once a second.
    Scene scene;
    scene.acceptMask(8.0);
    ASSERT_TRUE(scene.compose(8.0));
    ASSERT_TRUE(scene.defaults.set("Entwickler.KanteEinzug", 2.5));
    ASSERT_TRUE(scene.compose(8.9));
    EXPECT_EQ(scene.compositor->edgeInset, 0.8);
    ASSERT_TRUE(scene.compose(9.0));
    EXPECT_EQ(scene.compositor->edgeInset, 2.5);
}

TEST(BackgroundCompositionTest, FilterRunsOnTheCompositeAndTheBadgeLiesOnTop) {
    test::guiApp();
    Scene scene(true);
    scene.acceptMask(8.0);
    int filtered = 0;
    const auto out = scene.compose(8.0, [&](Image& image) {
        ++filtered;
        EXPECT_EQ(image.pixels.at<cv::Vec4b>(scene.person),
                  scene.camera.pixels.at<cv::Vec4b>(scene.person))
            << "the filter gets the composite";
        image.pixels.setTo(cv::Scalar::all(0));
    });
    ASSERT_TRUE(out);
    EXPECT_EQ(filtered, 1);
    cv::Mat visible;
    cv::extractChannel(*out, visible, 3);
    EXPECT_EQ(cv::boundingRect(visible), scene.badge);
}

TEST(BackgroundCompositionTest, ANewLayerIsPreparedAnewAndAReplacedOneKeepsThePerson) {
    Scene scene;
    scene.acceptMask(8.0);
    ASSERT_TRUE(scene.compose(8.0));
    cv::Mat grey(hd, CV_8UC4, cv::Scalar(90, 90, 90, 255));
    scene.compositor->layer = layerOf(grey, false);
    const auto out = scene.compose(8.1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->at<cv::Vec4b>(20, 20), cv::Vec4b(90, 90, 90, 255));
    EXPECT_TRUE(scene.showsPerson(*out));
}

// A person moving right at 0.1 frame widths a second: a mask half a second old is drawn 0.05
// widths ahead; one a second old stops at the 0.06 limit.
TEST(BackgroundCompositionTest, AnOlderMaskIsMovedAlongTheMotionUpToTheLimit) {
    Scene scene;
    scene.camera.pixels.setTo(cv::Scalar(0, 255, 0, 255));
    scene.compositor->layer = layerOf(cv::Mat(hd, CV_8UC4, cv::Scalar(255, 0, 0, 255)), false);
    double last = 0;
    for (int step = 0; step < 6; ++step) {
        last = 8.0 + 0.1 * step;
        *scene.mask = greyBuffer(ellipseMask({256, 144}, {{80 + 2.56f * step, 72}, {60, 100}, 0}));
        scene.acceptMask(last);
    }
    const cv::Point2d velocity = scene.compositor->velocity();
    ASSERT_NEAR(velocity.x, 0.1, 0.005);
    ASSERT_NEAR(velocity.y, 0, 0.005);
    const auto leftEdge = [&](double t) {
        const auto out = scene.compose(t);
        EXPECT_TRUE(out);
        for (int x = 0; out && x < hd.width; ++x)
            if (out->at<cv::Vec4b>(360, x)[1] > 127)
                return static_cast<double>(x);
        return -1.0;
    };
    const double now = leftEdge(last);
    EXPECT_NEAR(leftEdge(last + 0.5) - now, velocity.x * 0.5 * hd.width, 1.5);
    EXPECT_NEAR(leftEdge(last + 1.0) - now, 0.06 * hd.width, 1.5);
}

// The player's frames replace the still once they come, with the overlay over them; the still
// already carries logo and titles, so the overlay is not laid over it.
TEST(BackgroundCompositionTest, AVideoLayerShowsItsFramesUnderTheOverlayAndTheStillUntilThen) {
    test::guiApp();
    const fs::path folder =
        fs::temp_directory_path() / ("tessora-video-layer-" + base::Uuid::random().text());
    fs::create_directories(folder);
    const fs::path clip = folder / "rot.mp4";
    const std::string make = "ffmpeg -v error -y -f lavfi -i color=c=red:s=64x36:r=30:d=1 "
                             "-c:v libx264 -pix_fmt yuv420p -an '" + clip.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    {
        base::MainQueue main;
        Backdrop::Video entry;
        entry.id = base::Uuid::random();
        entry.path = clip.string();
        auto player = std::make_shared<VideoBackdropPlayer>(
            std::vector{entry}, VideoBackdropPlayer::Options{.mainQueue = &main});
        Scene scene;
        BackgroundLayer layer = layerOf(cv::Mat(hd, CV_8UC4, cv::Scalar(255, 0, 0, 255)), false);
        cv::Mat overlay(hd, CV_8UC4, cv::Scalar::all(0));
        overlay(cv::Rect(0, 0, 100, 100)).setTo(cv::Scalar::all(255));
        layer.overlay = Image{.pixels = overlay, .origin = {0, 0}, .extent = hd};
        layer.video = player;
        scene.compositor->layer = layer;

        const cv::Point middle(640, 300);
        const cv::Point logo(50, 50);
        const auto still = scene.compose(1.0);
        ASSERT_TRUE(still);
        EXPECT_EQ(still->at<cv::Vec4b>(middle), cv::Vec4b(255, 0, 0, 255));
        EXPECT_EQ(still->at<cv::Vec4b>(logo), cv::Vec4b(255, 0, 0, 255));

        player->start();
        std::optional<cv::Mat> played;
        const bool red = test::pumpUntil(
            [&] {
                played = scene.compose(1.0);
                const cv::Vec4b pixel = played->at<cv::Vec4b>(middle);
                return pixel[2] > 200 && pixel[0] < 60;
            },
            std::chrono::seconds(20));
        EXPECT_TRUE(red) << "no video frame composed";
        EXPECT_EQ(played->at<cv::Vec4b>(logo), cv::Vec4b(255, 255, 255, 255));
        player->stop();
    }
    fs::remove_all(folder);
}

// Without a model there are no masks; hiding the person behind the background would be worse
// than showing the room.
TEST(BackgroundCompositionTest, MissingModelShowsTheCameraPictureFilteredWithoutBadge) {
    test::guiApp();
    const fs::path empty = fs::temp_directory_path() / ("tessora-keine-modelle-" + base::Uuid::random().text());
    fs::create_directories(empty);
    {
        Scene scene(true, empty);
        for (int frame = 0; frame < 3; ++frame) {
            scene.compositor->process(scene.frame, std::nullopt, scene.pipeline, 1.0 + frame / 30.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            scene.pipeline.pumpe();
        }
        EXPECT_FALSE(scene.compositor->showsBackground());
        const auto out = scene.compose(1.1, [](Image& image) {
            image.pixels(cv::Rect(0, 0, 10, 10)).setTo(cv::Scalar(0, 0, 0, 255));
        });
        ASSERT_TRUE(out);
        cv::Mat expected = scene.camera.pixels.clone();
        expected(cv::Rect(0, 0, 10, 10)).setTo(cv::Scalar(0, 0, 0, 255));
        EXPECT_EQ(cv::countNonZero(differing(*out, expected)), 0);
    }
    fs::remove_all(empty);
}

}  // namespace
}  // namespace tessora
