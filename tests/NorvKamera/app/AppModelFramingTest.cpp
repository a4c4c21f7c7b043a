// The model's framing operations over the fixture's model, with the camera picture's size handed
// in as pipeline statistics; and the zoom arithmetic and framing texts they are built on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

#include <QLocale>

#include "AppModelFixture.h"
#include "CameraFraming/FramingGeometry.h"
#include "NorvKamera/panel/MirrorZoomBar.h"
#include "NorvKamera/settings-ui/FramingSummary.h"
#include "base/Log.h"

namespace tessora::test {
namespace {

class AppModelFramingTest : public AppModelFixture {
protected:
    // The pipeline reports a camera picture of this size (the output stays 1280 × 720).
    void showSource(double width, double height, cv::Rect2d framedCrop = {}) {
        PipelineStats stats;
        stats.sourceSize = {width, height};
        stats.framedCrop = framedCrop;
        model->pipeline().onStats(stats);
        base::MainQueue::drain();
    }

    // As the views store it: a manual frame also as the profile's manual frame.
    void setFraming(const FramingMode& framing) {
        Profile profile = model->activeProfile();
        profile.framing = framing;
        if (const auto frame = framing.manualFrame()) profile.manualFrame = *frame;
        model->setActiveProfile(profile);
    }
    FramingMode framing() const { return model->activeProfile().framing; }

    // The manual frame in effect; fails the test for any other framing.
    ManualFrame manual() const {
        const std::optional<ManualFrame> frame = framing().manualFrame();
        EXPECT_TRUE(frame.has_value());
        return frame.value_or(ManualFrame{});
    }
};

void expectNear(const ManualFrame& actual, const ManualFrame& expected) {
    EXPECT_NEAR(actual.zoom, expected.zoom, 1e-9);
    EXPECT_NEAR(actual.center.x, expected.center.x, 1e-9);
    EXPECT_NEAR(actual.center.y, expected.center.y, 1e-9);
}

TEST_F(AppModelFramingTest, CropFollowsTheFramingAndTheSourceSize) {
    makeModel();
    const cv::Rect2d fallback{1, 2, 3, 4};
    setFraming(FramingMode::off());
    // Before the first frame there is no geometry: the rectangle given comes back.
    EXPECT_FALSE(model->framingSpace().has_value());
    EXPECT_EQ(model->cropRect(fallback), fallback);

    showSource(1280, 720);
    EXPECT_EQ(model->cropRect(fallback), cv::Rect2d(0, 0, 1280, 720));
    showSource(640, 480);
    EXPECT_EQ(model->cropRect(fallback), cv::Rect2d(0, 60, 640, 360));

    setFraming(FramingMode::automatic(ZoomLevel::normal));
    EXPECT_EQ(model->cropRect(fallback), fallback);

    // A 1080p camera allows a manual zoom up to 10.
    showSource(1920, 1080);
    const std::optional<FramingGeometry> geometry = model->framingSpace();
    ASSERT_TRUE(geometry.has_value());
    EXPECT_DOUBLE_EQ(geometry->minCropHeight(), 108);
    EXPECT_DOUBLE_EQ(geometry->maxZoom(), 10);
    setFraming(FramingMode::manual({2, {0.25, 0.25}}));
    EXPECT_EQ(model->cropRect(fallback), cv::Rect2d(0, 0, 960, 540));
}

TEST_F(AppModelFramingTest, EffectiveManualFrame) {
    makeModel();
    Profile profile = model->activeProfile();
    profile.manualFrame = {3, {0.4, 0.6}};
    profile.framing = FramingMode::automatic(ZoomLevel::normal);
    model->setActiveProfile(profile);
    // Automatic framing without a framed crop: the stored frame.
    EXPECT_EQ(model->effectiveManualFrame(), (ManualFrame{3, {0.4, 0.6}}));
    // With one: the frame that shows what the framing chose last.
    showSource(1920, 1080, {480, 270, 960, 540});
    expectNear(model->effectiveManualFrame(), {2, {0.5, 0.5}});

    setFraming(FramingMode::off());
    EXPECT_EQ(model->effectiveManualFrame(), ManualFrame::centered);
    setFraming(FramingMode::manual({1.5, {0.3, 0.5}}));
    EXPECT_EQ(model->effectiveManualFrame(), (ManualFrame{1.5, {0.3, 0.5}}));
}

TEST_F(AppModelFramingTest, ZoomStepsAndSetZoom) {
    struct Case {
        const char* name;
        FramingMode start;
        int steps;
        FramingMode expected;
    };
    const Case cases[] = {
        {"between stops up", FramingMode::manual({1.3, {0.5, 0.5}}), 1,
         FramingMode::manual({1.5, {0.5, 0.5}})},
        {"the second step finds no stop", FramingMode::manual({9.5, {0.5, 0.5}}), 2,
         FramingMode::manual({10, {0.5, 0.5}})},
        {"below the first stop", FramingMode::manual(ManualFrame::centered), -1,
         FramingMode::manual(ManualFrame::centered)},
        {"off starts at factor 1", FramingMode::off(), 1,
         FramingMode::manual({1.25, {0.5, 0.5}})},
        {"off cannot zoom out", FramingMode::off(), -1, FramingMode::off()},
        {"normal to tight", FramingMode::automatic(ZoomLevel::normal), 1,
         FramingMode::automatic(ZoomLevel::tight)},
        {"tight stays", FramingMode::automatic(ZoomLevel::tight), 1,
         FramingMode::automatic(ZoomLevel::tight)},
        {"tight to wide", FramingMode::automatic(ZoomLevel::tight), -5,
         FramingMode::automatic(ZoomLevel::wide)},
    };
    makeModel();
    showSource(1920, 1080);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setFraming(c.start);
        model->zoomStep(c.steps);
        EXPECT_EQ(framing().kind(), c.expected.kind());
        if (const auto frame = c.expected.manualFrame()) {
            expectNear(manual(), *frame);
            EXPECT_EQ(model->activeProfile().manualFrame, manual());
        } else {
            EXPECT_EQ(framing(), c.expected);
        }
    }

    // Automatic levels are stored beside the framing, so switching kinds keeps them.
    setFraming(FramingMode::automatic(ZoomLevel::normal));
    model->zoomStep(-1);
    EXPECT_EQ(model->activeProfile().autoZoom, ZoomLevel::wide);
    // setZoom leaves automatic framing alone.
    model->setZoom(3);
    EXPECT_EQ(framing(), FramingMode::automatic(ZoomLevel::wide));

    // From off, a factor of 1 changes nothing and 1.5 frames the middle of the picture.
    setFraming(FramingMode::off());
    model->setZoom(1.0);
    EXPECT_EQ(framing(), FramingMode::off());
    model->setZoom(1.5);
    expectNear(manual(), {1.5, {0.5, 0.5}});

    // Without a geometry the frame keeps its centre and takes the factor.
    makeModel();
    setFraming(FramingMode::manual({2, {0.3, 0.7}}));
    model->setZoom(4);
    EXPECT_EQ(manual(), (ManualFrame{4, {0.3, 0.7}}));
    EXPECT_EQ(model->currentZoom(), (std::variant<ZoomLevel, double>(4.0)));
}

TEST_F(AppModelFramingTest, CurrentZoomIsTheZoomTheSourceAllows) {
    makeModel();
    setFraming(FramingMode::manual({0.5, {0.5, 0.5}}));
    EXPECT_EQ(model->currentZoom(), (std::variant<ZoomLevel, double>(1.0)));
    showSource(1920, 1080);
    setFraming(FramingMode::manual({25, {0.5, 0.5}}));
    EXPECT_NEAR(std::get<double>(model->currentZoom()), 10, 1e-9);
    setFraming(FramingMode::off());
    EXPECT_EQ(model->currentZoom(), (std::variant<ZoomLevel, double>(1.0)));
    setFraming(FramingMode::automatic(ZoomLevel::tight));
    EXPECT_EQ(model->currentZoom(), (std::variant<ZoomLevel, double>(ZoomLevel::tight)));
}

TEST_F(AppModelFramingTest, ReadinessFixes) {
    makeModel();
    Profile profile = model->activeProfile();
    profile.light.enabled = false;
    model->setActiveProfile(profile);
    model->handleFramingButton(ReadinessHint::Fix::enableLight);
    EXPECT_TRUE(model->activeProfile().light.enabled);

    // Manual zoom out without a geometry, and with framing off: nothing.
    setFraming(FramingMode::manual({4, {0.5, 0.5}}));
    model->handleFramingButton(ReadinessHint::Fix::zoomOut);
    EXPECT_EQ(manual(), (ManualFrame{4, {0.5, 0.5}}));
    showSource(1920, 1080);
    setFraming(FramingMode::off());
    model->handleFramingButton(ReadinessHint::Fix::zoomOut);
    EXPECT_EQ(framing(), FramingMode::off());

    // Zoom 4 near the right edge halves to 2 around the same crop centre, clamped to the picture.
    setFraming(FramingMode::manual({4, {0.85, 0.5}}));
    model->handleFramingButton(ReadinessHint::Fix::zoomOut);
    expectNear(manual(), {2, {0.75, 0.5}});
    EXPECT_EQ(model->activeProfile().manualFrame, manual());

    const std::pair<ZoomLevel, ZoomLevel> levels[] = {{ZoomLevel::tight, ZoomLevel::normal},
                                                      {ZoomLevel::normal, ZoomLevel::wide},
                                                      {ZoomLevel::wide, ZoomLevel::wide}};
    for (const auto& [from, to] : levels) {
        setFraming(FramingMode::automatic(from));
        model->handleFramingButton(ReadinessHint::Fix::zoomOut);
        EXPECT_EQ(framing(), FramingMode::automatic(to));
    }

    // The desktop has no video-effects panel: said once, nothing changes.
    base::LogCapture capture;
    const AppSettings before = model->settings();
    model->handleFramingButton(ReadinessHint::Fix::videoEffects);
    model->handleFramingButton(ReadinessHint::Fix::videoEffects);
    EXPECT_EQ(model->settings(), before);
    int said = 0;
    for (const std::string& line : capture.lines())
        said += line == "info model Video-Effekte: keine Systemeinstellung auf diesem System";
    EXPECT_EQ(said, 1);
}

TEST_F(AppModelFramingTest, MovingOnAMirroredPreviewZoomsAroundTheMirroredAnchor) {
    makeModel();
    setFraming(FramingMode::off());
    // Nothing before the first frame, and nothing when framing is off and the factor below 1.
    model->moveManualFrame(true, 2, 0.2, 0.5);
    EXPECT_EQ(framing(), FramingMode::off());
    showSource(1920, 1080);
    model->moveManualFrame(false, 0.5, 0.2, 0.5);
    EXPECT_EQ(framing(), FramingMode::off());

    const FramingGeometry geometry = *model->framingSpace();
    const ManualFrame start{1.5, {0.5, 0.5}};
    setFraming(FramingMode::manual(start));
    model->moveManualFrame(true, 2, 0.2, 0.3);
    expectNear(manual(), geometry.zoomed(start, 2, {0.8, 0.3}));
    EXPECT_GT(manual().center.x, 0.5);

    setFraming(FramingMode::manual(start));
    model->moveManualFrame(false, 2, 0.2, 0.3);
    EXPECT_LT(manual().center.x, 0.5);
}

TEST_F(AppModelFramingTest, FramingAFaceByHand) {
    makeModel();
    setFraming(FramingMode::automatic(ZoomLevel::normal));
    const cv::Rect2d face{800, 300, 200, 200};
    const QPointer<AppModel> self(model.get());

    // No face, no source width, a source without height (no geometry): nothing.
    AppModel::applyCropRect(self, std::nullopt, ZoomLevel::tight, 1920, 1080);
    AppModel::applyCropRect(self, face, ZoomLevel::tight, 0, 1080);
    AppModel::applyCropRect(self, face, ZoomLevel::tight, 1920, 0);
    base::MainQueue::drain();
    EXPECT_EQ(framing(), FramingMode::automatic(ZoomLevel::normal));

    // The work happens on the main loop, later.
    AppModel::applyCropRect(self, face, ZoomLevel::tight, 1920, 1080);
    EXPECT_EQ(framing(), FramingMode::automatic(ZoomLevel::normal));
    base::MainQueue::drain();
    const FramingGeometry geometry =
        *FramingGeometry::make({1920, 1080}, 1280.0 / 720.0, 108);
    expectNear(manual(), geometry.manualFrameForFace(ZoomLevel::tight, face));
    EXPECT_EQ(model->activeProfile().manualFrame, manual());

    // A model gone by then is left alone.
    AppModel::applyCropRect(self, face, ZoomLevel::wide, 1920, 1080);
    model.reset();
    base::MainQueue::drain();
}

TEST_F(AppModelFramingTest, ASourceWithoutHeightGivesNoGeometry) {
    makeModel();
    showSource(1280, 0);
    EXPECT_FALSE(model->framingSpace().has_value());
    setFraming(FramingMode::off());
    model->setZoom(2);
    EXPECT_EQ(manual(), (ManualFrame{2, {0.5, 0.5}}));
    EXPECT_EQ(model->cropRect({1, 2, 3, 4}), cv::Rect2d(1, 2, 3, 4));
}

TEST_F(AppModelFramingTest, ZoomLabel) {
    // The system locale is read once per process, on first use: this test sets it first (ctest
    // runs each test in a process of its own).
    const char* previous = std::getenv("LC_ALL");
    const std::optional<std::string> saved =
        previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    const bool german = QLocale::system().language() == QLocale::German;
    if (saved) {
        ::setenv("LC_ALL", saved->c_str(), 1);
    } else {
        ::unsetenv("LC_ALL");
    }
    makeModel();
    setFraming(FramingMode::off());
    EXPECT_EQ(model->zoomLabel(), QString("Ganzes Bild"));
    setFraming(FramingMode::automatic(ZoomLevel::wide));
    EXPECT_EQ(model->zoomLabel(), QString("Automatik, Weit"));
    if (!german) GTEST_SKIP() << "the system locale was read before this test; run it alone";
    setFraming(FramingMode::manual({1.5, {0.5, 0.5}}));
    EXPECT_EQ(model->zoomLabel(), QString("Von Hand, 1,5×"));
    setFraming(FramingMode::manual({2, {0.5, 0.5}}));
    EXPECT_EQ(model->zoomLabel(), QString("Von Hand, 2,0×"));
}

TEST(ZoomArithmeticTest, StepsAlongTheStops) {
    struct Case {
        int n;
        double from;
        double expected;
    };
    const Case cases[] = {
        {1, 1, 1.25},  {3, 1, 1.75},  {1, 1.3, 1.5},  {-1, 1.3, 1.25}, {1, 4.5, 5},
        {2, 9, 10},    {-1, 1, 1},    {1, 10, 10},    {1, 1.2500005, 1.5},
        {0, 1.3, 1.3}, {-3, 10, 7},   {-100, 3, 1},   {100, 1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " from " + std::to_string(c.from));
        EXPECT_DOUBLE_EQ(MirrorZoomBar::zoomStep(c.n, c.from), c.expected);
    }
}

TEST(ZoomArithmeticTest, SliderPositions) {
    const std::pair<double, ZoomLevel> cases[] = {
        {-0.3, ZoomLevel::wide}, {0.49, ZoomLevel::wide},  {0.5, ZoomLevel::normal},
        {1.5, ZoomLevel::tight}, {7, ZoomLevel::tight},    {1, ZoomLevel::normal},
    };
    for (const auto& [v, level] : cases) {
        SCOPED_TRACE(v);
        EXPECT_EQ(zoomLevelForSlider(v), level);
    }
    for (ZoomLevel level : allZoomLevels) EXPECT_EQ(zoomLevelForSlider(sliderPosition(level)), level);
}

TEST(ZoomArithmeticTest, ManualFrameOfAFactor) {
    const std::optional<FramingGeometry> geometry =
        FramingGeometry::make({1920, 1080}, 1280.0 / 720.0, 108);
    ASSERT_TRUE(geometry.has_value());
    EXPECT_EQ(MirrorZoomBar::manualFrame(FramingMode::off(), geometry, 1.0000005), std::nullopt);
    EXPECT_EQ(MirrorZoomBar::manualFrame(FramingMode::automatic(ZoomLevel::wide), geometry, 3),
              std::nullopt);
    // Already at the geometry's largest zoom: a larger factor has nothing to store.
    const ManualFrame atMaximum = geometry->normalized({10, {0.5, 0.5}});
    EXPECT_EQ(MirrorZoomBar::manualFrame(FramingMode::manual(atMaximum), geometry, 20),
              std::nullopt);
    // Off below 1 but above the tolerance zooms from the centred frame, at least to 1.
    const auto fromOff = MirrorZoomBar::manualFrame(FramingMode::off(), geometry, 1.25);
    ASSERT_TRUE(fromOff.has_value());
    expectNear(*fromOff->manualFrame(), {1.25, {0.5, 0.5}});
    // Zoomed around the centre of its crop, clamped into the picture.
    const auto nearEdge =
        MirrorZoomBar::manualFrame(FramingMode::manual({2, {0.75, 0.5}}), geometry, 1);
    ASSERT_TRUE(nearEdge.has_value());
    expectNear(*nearEdge->manualFrame(), {1, {0.5, 0.5}});
    // Without a geometry: the centre stays, the factor is at least 1.
    EXPECT_EQ(MirrorZoomBar::manualFrame(FramingMode::manual({2, {0.1, 0.9}}), std::nullopt, 0.5),
              FramingMode::manual({1, {0.1, 0.9}}));
}

TEST(FramingTextsTest, DecimalsAndSummariesInAGermanLocale) {
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case {
        double value;
        int digits;
        bool sign;
        const char* expected;
    };
    const Case cases[] = {
        {0, 1, true, "+0,0"},      {-0.5, 1, false, "-0,5"}, {1234.56, 1, false, "1.234,6"},
        {2, 2, false, "2,00"},     {1.5, 1, true, "+1,5"},   {-2, 0, true, "-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(formatDecimal(c.value, c.digits, c.sign, german), QString(c.expected));
    }
    EXPECT_EQ(formatDecimal(1234.56, 1, false, QLocale(QLocale::English, QLocale::UnitedStates)),
              QString("1,234.6"));

    EXPECT_EQ(framingSummary(FramingMode::manual({2, {0.5, 0.5}}), german),
              QString("Von Hand, 2,0×"));
    EXPECT_EQ(framingSummary(FramingMode::off(), german), QString("Ganzes Bild"));
    const std::pair<ZoomLevel, const char*> titles[] = {
        {ZoomLevel::tight, "Automatik, Nah"},
        {ZoomLevel::normal, "Automatik, Normal"},
        {ZoomLevel::wide, "Automatik, Weit"},
    };
    for (const auto& [level, text] : titles)
        EXPECT_EQ(framingSummary(FramingMode::automatic(level), german), QString(text));
}

}  // namespace
}  // namespace tessora::test
