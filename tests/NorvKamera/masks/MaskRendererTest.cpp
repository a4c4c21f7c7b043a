// The mask renderer: bake sizes and softness, the drawing steps, the layer states with the work
// queue, the fill caches and pictures, and the frame shapes.

#include "NorvKamera/masks/MaskRenderer.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "NorvKamera/core/SupportFolder.h"
#include "NorvKamera/masks/MaskPicture.h"

namespace tessora {
namespace {

// Runs everything posted to `work` so far.
void drain(MaskRenderer& renderer) { renderer.work.sync([] {}); }

// Holds the work queue until released, so tests see what is queued behind a running bake. The
// held task shares the state: released, it still wakes, takes the lock and reads the flag, after
// the blocker itself may be gone.
class Blocker {
public:
    // Posts the holding task and returns only once that task is running. On a serial queue,
    // whatever is posted afterwards is then certain to wait behind it.
    explicit Blocker(base::SerialQueue& queue) : m_state(std::make_shared<State>()) {
        // The lambda holds its own copy of the shared pointer, so mutex, condition and flags live
        // until the task has ended.
        queue.async([state = m_state] {
            std::unique_lock lock(state->mutex);
            state->running = true;
            state->changed.notify_all();
            // Waiting gives up the mutex, which lets the constructor and release() take it. The
            // predicate covers a release that comes before the wait starts and ignores spurious
            // wake-ups.
            state->changed.wait(lock, [&] { return state->released; });
        });
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock, [this] { return m_state->running; });
    }
    // Leaving the scope lets the queue go on, also when a failed ASSERT ends the test early. After
    // an explicit release() this second call changes nothing.
    ~Blocker() { release(); }
    void release() {
        std::lock_guard lock(m_state->mutex);
        m_state->released = true;
        m_state->changed.notify_all();
    }

private:
    // Both flags are read and written only under the mutex. running goes from task to constructor,
    // released from blocker to task, and one condition serves both directions, hence notify_all.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool running = false;
        bool released = false;
    };
    std::shared_ptr<State> m_state;
};

// An opaque BGRA picture with equal colour channels, whose extent is its own size. cv::Mat takes
// rows before columns, so height comes first.
Image grey(int width, int height, uchar value = 128) {
    Image image;
    image.pixels = cv::Mat(height, width, CV_8UC4, cv::Scalar(value, value, value, 255));
    image.extent = {width, height};
    return image;
}

// A mask with only a top band, given as a share of the height: 0.1 on 54 rows covers 5.4 of them.
// The default fill has feather 0, so the border is sharp and single pixels can be compared
// exactly.
CameraMask edgesMask(double top, MaskFill fill = {MaskFill::Kind::black, MaskColor::night, 0}) {
    CameraMask mask;
    mask.enabled = true;
    mask.edges.top = top;
    mask.edgeFill = fill;
    return mask;
}

// Takes x before y and turns them round for cv::Mat. The coordinates count from the first pixel
// held, not from the picture's origin, which matters for a region with an origin of its own.
cv::Vec4b at(const Image& image, int x, int y) { return image.pixels.at<cv::Vec4b>(y, x); }

TEST(MaskBakeTest, SizeIsAtMost960Wide) {
    const struct {
        int w, h, bw, bh;
    } cases[] = {{1920, 1080, 960, 540}, {1280, 720, 960, 540}, {640, 480, 640, 480},
                 {1, 1, 1, 1},           {3000, 1, 960, 1},     {961, 3, 960, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(MaskRenderer::bakeSize(c.w, c.h), cv::Size(c.bw, c.bh)) << c.w << "x" << c.h;
}

// Sigma is half the feather times the rows: 0.02 × 540 / 2 = 5.4. The result stops at 27, where
// 0.5 would give 135. Very small values count as sharp: 0.27 becomes 0 while 0.324 is kept.
// Negative, infinite and NaN feathers give 0 too.
TEST(MaskBakeTest, SigmaFollowsFeatherAndHeight) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double feather;
        int rows;
        double sigma;
    } cases[] = {{0.02, 540, 5.4}, {0.001, 540, 0},        {0.5, 540, 27},      {-0.1, 540, 0},
                 {inf, 540, 0},    {std::nan(""), 540, 0}, {0.0012, 540, 0.324}, {0, 540, 0}};
    for (const auto& c : cases)
        EXPECT_NEAR(MaskRenderer::bakeSigma(c.feather, c.rows), c.sigma, 1e-9) << c.feather;
}

// Edges come first, then the visible areas, then the brush. Each part has a different fill kind,
// so the kinds alone show the order, and the hidden area accounts for the missing fourth layer.
TEST(MaskBakeTest, LayersComeInDrawingOrderAtBakeSize) {
    CameraMask mask = edgesMask(0.1);
    MaskArea area;
    area.rect = {.origin = {0.5, 0.5}, .width = 0.2, .height = 0.2};
    area.fill.kind = MaskFill::Kind::color;
    MaskArea hidden = area;
    hidden.visible = false;
    mask.areas = {area, hidden};
    // A stroke of a single point is enough to give the brush a layer.
    mask.brush.strokes.push_back({.width = 0.01, .erase = false, .points = {{0.1, 0.9}}});
    mask.brush.fill.kind = MaskFill::Kind::gradient;
    const auto layers = MaskRenderer::bakeLayers(mask, 1920, 1080);
    ASSERT_EQ(layers.size(), 3U);
    EXPECT_EQ(layers[0].fill.kind, MaskFill::Kind::black);
    EXPECT_EQ(layers[1].fill.kind, MaskFill::Kind::color);
    EXPECT_EQ(layers[2].fill.kind, MaskFill::Kind::gradient);
    for (const auto& layer : layers)
        EXPECT_EQ(layer.mask.size(), cv::Size(960, 540));
    // The top band is 54 rows, sharp.
    EXPECT_EQ(layers[0].mask.at<uchar>(10, 480), 255);
    // The band ends at 0.1 × 540 = 54, so row 60 is just outside. With feather 0 nothing of it may
    // spill over.
    EXPECT_EQ(layers[0].mask.at<uchar>(60, 480), 0);
}

// Strokes act in list order on one layer. At 960 × 540 the painted stroke runs along row 270 and
// the eraser along column 480, so they cross at (480, 270). The pixel at column 200 lies on the
// painted stroke only and shows that erasing stays local.
TEST(MaskBakeTest, EraseClearsAndLaterPaintingCoversAgain) {
    const MaskStroke paint{.width = 0.05, .erase = false, .points = {{0.1, 0.5}, {0.9, 0.5}}};
    const MaskStroke erase{.width = 0.05, .erase = true, .points = {{0.5, 0.2}, {0.5, 0.8}}};
    const MaskStroke again{.width = 0.02, .erase = false, .points = {{0.5, 0.3}, {0.5, 0.7}}};
    CameraMask mask;
    mask.brush.fill.feather = 0;
    mask.brush.strokes = {paint, erase};
    auto layers = MaskRenderer::bakeLayers(mask, 960, 540);
    ASSERT_EQ(layers.size(), 1U);
    EXPECT_EQ(layers[0].mask.at<uchar>(270, 200), 255);
    EXPECT_EQ(layers[0].mask.at<uchar>(270, 480), 0);
    // Appended after the eraser, this narrower stroke runs down column 480 and fills the crossing
    // again. Were all erasing done last, the pixel would stay 0.
    mask.brush.strokes.push_back(again);
    layers = MaskRenderer::bakeLayers(mask, 960, 540);
    EXPECT_EQ(layers[0].mask.at<uchar>(270, 480), 255);
}

// A stroke's width is a share of the picture's width: 0.03 × 960 = 28.8 pixels across, a radius of
// 14.4.
TEST(MaskBakeTest, OnePointStrokeIsADotOf28Point8Pixels) {
    CameraMask mask;
    mask.brush.fill.feather = 0;
    mask.brush.strokes = {{.width = 0.03, .erase = false, .points = {{0.5, 0.5}}}};
    const auto layers = MaskRenderer::bakeLayers(mask, 960, 540);
    ASSERT_EQ(layers.size(), 1U);
    const cv::Mat& dot = layers[0].mask;
    // Dividing the sum by 255 counts partly covered border pixels by their share. The expected
    // area is about 651 pixels, with 3 % of room for rasterising the circle.
    const double area = cv::sum(dot)[0] / 255;
    const double expected = M_PI * 14.4 * 14.4;
    EXPECT_NEAR(area, expected, expected * 0.03);
    // Only pixels covered by at least half count for the box, so a faint rim does not widen it.
    const cv::Rect box = cv::boundingRect(dot > 127);
    EXPECT_NEAR(box.width, 28.8, 1.5);
    EXPECT_NEAR(box.height, 28.8, 1.5);
    EXPECT_NEAR(box.x + box.width / 2.0, 480, 1);
}

// Feather 0.02 gives a sigma of 5.4 rows at 540. On the border, row 108, the mask is therefore
// near its half value. Row 60 lies 48 rows inside, almost nine sigmas, and keeps full cover.
TEST(MaskBakeTest, FeatherSoftensTheBorder) {
    CameraMask mask = edgesMask(0.2, {MaskFill::Kind::black, MaskColor::night, 0.02});
    const auto layers = MaskRenderer::bakeLayers(mask, 1920, 1080);
    ASSERT_EQ(layers.size(), 1U);
    const uchar border = layers[0].mask.at<uchar>(108, 480);
    EXPECT_GT(border, 100);
    EXPECT_LT(border, 155);
    EXPECT_EQ(layers[0].mask.at<uchar>(60, 480), 255);
}

// Of 100 rows the two bands cover 45 each, which leaves rows 45 to 54 free. Row 50 must keep the
// picture, rows 40 and 60 show the fill.
TEST(MaskRendererTest, ClampedEdgesLeaveATenthInTheMiddle) {
    MaskRenderer renderer;
    CameraMask mask = edgesMask(0.45);
    mask.edges.bottom = 0.45;
    Image image = grey(200, 100);
    renderer.applyAreas(image, mask, 200, 100);
    EXPECT_EQ(at(image, 100, 50), cv::Vec4b(128, 128, 128, 255));
    EXPECT_EQ(at(image, 100, 40), cv::Vec4b(0, 0, 0, 255));
    EXPECT_EQ(at(image, 100, 60), cv::Vec4b(0, 0, 0, 255));
}

// An edge of 0.0009 counts as no cover. The renderer must then leave the pixels alone and also
// drop the key of its earlier layers, so that they do not count as current later.
TEST(MaskRendererTest, NoCoverageLeavesTheFrameAndResetsTheLayers) {
    MaskRenderer renderer;
    Image image = grey(64, 36);
    renderer.applyAreas(image, edgesMask(0.2), 64, 36);
    // Without this check the later EXPECT_FALSE would also hold if the first call had never stored
    // a key.
    ASSERT_TRUE(renderer.roomKey);
    Image untouched = grey(64, 36);
    renderer.applyAreas(untouched, edgesMask(0.0009), 64, 36);
    EXPECT_FALSE(renderer.roomKey);
    // The largest difference over all channels is 0, so not one byte has changed.
    EXPECT_EQ(cv::norm(untouched.pixels, grey(64, 36).pixels, cv::NORM_INF), 0);
}

// The sizes given to applyAreas are those of the whole picture, not of the pixels at hand. The
// area covers picture columns 200 to 399. Region column 50 is picture column 150 and stays grey,
// while column 150 is picture column 250 and takes the fill.
TEST(MaskRendererTest, RegionIsBlendedAtItsPlaceInThePicture) {
    MaskRenderer renderer;
    CameraMask mask;
    mask.enabled = true;
    MaskArea area;
    area.rect = {.origin = {0.5, 0}, .width = 0.5, .height = 1};
    area.fill = {.kind = MaskFill::Kind::color, .color = MaskColor::light, .feather = 0};
    mask.areas = {area};
    // The right half of a 400 × 200 picture, seen through a region from x 100 to 300.
    Image image = grey(200, 200);
    // Origin and extent are what tie the region to the picture. With origin 0 the area would start
    // at region column 200, past its last pixel.
    image.origin = {100, 0};
    image.extent = {400, 200};
    renderer.applyAreas(image, mask, 400, 200);
    EXPECT_EQ(at(image, 50, 100), cv::Vec4b(128, 128, 128, 255));
    EXPECT_EQ(at(image, 150, 100), cv::Vec4b(214, 226, 232, 255));
}

// At 960 × 540 the mask is baked at the frame's own size, so mask and frame pixels match one to
// one without scaling in between.
TEST(MaskRendererTest, BlendRoundsFillTimesMaskPlusPicture) {
    // A feathered band blends to intermediate values that lie between picture and fill.
    MaskRenderer renderer;
    Image image = grey(960, 540, 200);
    renderer.applyAreas(image, edgesMask(0.2, {MaskFill::Kind::black, MaskColor::night, 0.02}),
                        960, 540);
    // The mask value is read from a second bake with the same settings, so the test needs no fixed
    // number for it.
    const auto layers = MaskRenderer::bakeLayers(
        edgesMask(0.2, {MaskFill::Kind::black, MaskColor::night, 0.02}), 960, 540);
    const int m = layers[0].mask.at<uchar>(108, 300);
    // The black fill adds nothing, so only the picture's share remains, with 127 added for
    // rounding. For m = 128 that is (200 × 127 + 127) / 255 = 100.
    const int expected = (200 * (255 - m) + 127) / 255;
    EXPECT_NEAR(at(image, 300, 108)[0], expected, 1);
}

// The first frame bakes at once; later changes of the same size go through the work queue. The
// stamp counts invalidate() calls, a queued bake older than the wanted stamp is skipped, and a
// finished one is taken over by the next applyAreas.
TEST(MaskRendererTest, ThreeChangesWhileABakeRunsBakeOnlyTheNewest) {
    MaskRenderer renderer;
    Image image = grey(96, 54);
    renderer.applyAreas(image, edgesMask(0.1), 96, 54);
    ASSERT_EQ(renderer.roomKey->stamp, 0);
    // This cv::Mat shares the layer's pixels and keeps them allocated, so comparing data pointers
    // below reliably tells the old layer from a new one.
    const cv::Mat first = renderer.roomLayers[0].mask;

    std::vector<CameraMask> masks;
    {
        // With the queue held, the three bakes pile up instead of running one by one. The newest
        // stamp is then known before the first of them starts.
        Blocker blocker(renderer.work);
        for (const double top : {0.2, 0.3, 0.4}) {
            masks.push_back(edgesMask(top));
            renderer.invalidate();
            Image frame = grey(96, 54);
            renderer.applyAreas(frame, masks.back(), 96, 54);
            // The old layers stay while the queue is held.
            EXPECT_EQ(renderer.roomKey->stamp, 0);
            // The same buffer means the old layer was neither replaced nor baked anew. Its band of
            // 5.4 rows makes row 2 black and leaves row 15 grey, though a band of 0.3 or 0.4 would
            // already cover row 15.
            EXPECT_EQ(renderer.roomLayers[0].mask.data, first.data);
            EXPECT_EQ(at(frame, 48, 2), cv::Vec4b(0, 0, 0, 255));
            EXPECT_EQ(at(frame, 48, 15), cv::Vec4b(128, 128, 128, 255));
        }
        // The handoff is shared with the work queue and is read under its lock. Declared after the
        // blocker, this guard is destroyed first, so the lock is free again when the queue starts
        // moving.
        std::lock_guard lock(renderer.handoff->lock);
        EXPECT_EQ(renderer.handoff->wanted, 3);
    }
    drain(renderer);
    {
        // The block ends the lock before the renderer is called again.
        std::lock_guard lock(renderer.handoff->lock);
        // Generations 1 and 2 were skipped, never baked.
        ASSERT_TRUE(renderer.handoff->baked);
        EXPECT_EQ(renderer.handoff->baked->key.stamp, 3);
    }
    Image frame = grey(96, 54);
    // The finished bake takes effect only with this call. Row 20 tells which mask won: 0.4 × 54 =
    // 21.6 rows cover it, while 0.3 would end at 16.2.
    renderer.applyAreas(frame, masks.back(), 96, 54);
    EXPECT_EQ(renderer.roomKey->stamp, 3);
    EXPECT_EQ(at(frame, 48, 20), cv::Vec4b(0, 0, 0, 255));
}

// Layers of another size cannot stand in for the new ones, so the bake must not wait for the
// queue. The queue is held throughout, and the frame still shows the new band: row 35 lies within
// 0.5 × 90 = 45.
TEST(MaskRendererTest, AResizeBakesAtOnce) {
    MaskRenderer renderer;
    Image image = grey(96, 54);
    renderer.applyAreas(image, edgesMask(0.1), 96, 54);
    renderer.invalidate();
    // Declared after the renderer, the blocker is destroyed before it. The queue is thus released
    // by the time the renderer is torn down.
    Blocker blocker(renderer.work);
    Image larger = grey(160, 90);
    renderer.applyAreas(larger, edgesMask(0.5), 160, 90);
    // The key is made of stamp, width and height. The stamp is 1 after the single invalidate().
    EXPECT_EQ(renderer.roomKey, (MaskRenderer::RoomKey{1, 160, 90}));
    EXPECT_EQ(at(larger, 80, 35), cv::Vec4b(0, 0, 0, 255));
}

// The key joins colour and size, so each of the widths 21 to 29 adds an entry and nine fit. The
// next new key empties the whole cache before it is stored, which leaves one entry rather than
// nine.
TEST(MaskRendererTest, TenthGradientKeyEmptiesTheCache) {
    MaskRenderer renderer;
    CameraMask mask = edgesMask(0.2, {MaskFill::Kind::gradient, MaskColor::night, 0});
    for (int i = 1; i <= 9; ++i) {
        Image image = grey(20 + i, 10);
        renderer.applyAreas(image, mask, 20 + i, 10);
    }
    ASSERT_EQ(renderer.gradientCache.size(), 9U);
    EXPECT_TRUE(renderer.gradientCache.contains("night-21x10"));
    Image image = grey(40, 10);
    renderer.applyAreas(image, mask, 40, 10);
    EXPECT_EQ(renderer.gradientCache.size(), 1U);
    EXPECT_TRUE(renderer.gradientCache.contains("night-40x10"));
}

// The gradient starts with the full colour at the top left and ends with 0.3 of it at the bottom
// right. For blue's blue channel that is 140 down to 42.
TEST(MaskRendererTest, GradientRunsFromTheColourToAThirdOfIt) {
    MaskRenderer renderer;
    Image image = grey(1280, 720);
    renderer.applyAreas(image, edgesMask(0.45, {MaskFill::Kind::gradient, MaskColor::blue, 0}),
                        1280, 720);
    ASSERT_TRUE(renderer.gradientCache.contains("blue-1280x720"));
    const cv::Vec4b corner = at(image, 0, 0);
    EXPECT_NEAR(corner[2], 0.227 * 255, 1);
    EXPECT_NEAR(corner[0], 0.549 * 255, 1);
    // The top band covers only 324 of 720 rows, so the far corner never shows in the frame and is
    // read from the cached gradient instead.
    const cv::Mat& whole = renderer.gradientCache.at("blue-1280x720");
    EXPECT_NEAR(whole.at<cv::Vec4b>(719, 1279)[0], 0.549 * 0.3 * 255, 1);
}

CameraMask pictureMask(std::optional<std::string> name) {
    CameraMask mask = edgesMask(0.45, {MaskFill::Kind::picture, MaskColor::night, 0});
    mask.picture = std::move(name);
    return mask;
}

// A single colour stays the same under any scaling, so one pixel tells which picture is shown.
QImage solid(QColor colour) {
    QImage image(16, 9, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// Pictures are loaded on the work queue, and a frame never waits for them. Until the load is done
// the frame shows what it had before: black at first, later the previous picture.
TEST(MaskPictureFillTest, PreviousPictureStaysWhileANewOneLoads) {
    MaskRenderer renderer([](const std::string& name) -> std::optional<QImage> {
        if (name == "rot.png")
            return solid(Qt::red);
        if (name == "blau.png")
            return solid(Qt::blue);
        return std::nullopt;
    });
    // First time: black while loading.
    Image frame = grey(32, 18);
    {
        // Holding the queue keeps the load from finishing, so the black frame does not depend on
        // timing.
        Blocker blocker(renderer.work);
        renderer.applyAreas(frame, pictureMask("rot.png"), 32, 18);
        EXPECT_EQ(at(frame, 16, 2), cv::Vec4b(0, 0, 0, 255));
    }
    drain(renderer);
    frame = grey(32, 18);
    // The load has finished, but it takes another frame to show it. Pixels are BGR, so red is (0,
    // 0, 255).
    renderer.applyAreas(frame, pictureMask("rot.png"), 32, 18);
    EXPECT_EQ(at(frame, 16, 2), cv::Vec4b(0, 0, 255, 255));

    renderer.invalidate();
    {
        Blocker blocker(renderer.work);
        frame = grey(32, 18);
        renderer.applyAreas(frame, pictureMask("blau.png"), 32, 18);
        EXPECT_EQ(at(frame, 16, 2), cv::Vec4b(0, 0, 255, 255));
    }
    drain(renderer);
    // Each pass draws a frame and then lets the work queued by it finish, so what one pass sets
    // off can show in the next. The check looks at the second pass's frame.
    for (int i = 0; i < 2; ++i) {
        frame = grey(32, 18);
        renderer.applyAreas(frame, pictureMask("blau.png"), 32, 18);
        drain(renderer);
    }
    EXPECT_EQ(at(frame, 16, 2), cv::Vec4b(255, 0, 0, 255));
}

// Having no name and having a name that cannot be loaded must look the same: the built-in picture,
// scaled to cover the frame.
TEST(MaskPictureFillTest, MissingOrNoPictureShowsThePlaceholderCovering) {
    const QImage& placeholder = builtInMaskPicture();
    ASSERT_FALSE(placeholder.isNull());
    for (const std::optional<std::string>& name :
         {std::optional<std::string>(), std::optional<std::string>("fehlt.png")}) {
        // This loader fails for each name, so nothing but the placeholder can appear.
        MaskRenderer renderer([](const std::string&) { return std::optional<QImage>(); });
        Image frame = grey(1280, 720);
        renderer.applyAreas(frame, pictureMask(name), 1280, 720);
        drain(renderer);
        frame = grey(1280, 720);
        renderer.applyAreas(frame, pictureMask(name), 1280, 720);
        // 640 × 360 covers 1280 × 720 at twice its size.
        const QRgb expected = placeholder.pixel(320, 40);
        // At twice the size, placeholder pixel (320, 40) fills columns 640 and 641 of rows 80 and
        // 81. The tolerance of 3 leaves room for interpolation with its neighbours.
        const cv::Vec4b shown = at(frame, 641, 81);
        EXPECT_NEAR(shown[2], qRed(expected), 3);
        EXPECT_NEAR(shown[1], qGreen(expected), 3);
        EXPECT_NEAR(shown[0], qBlue(expected), 3);
    }
}

TEST(MaskPictureTest, PlaceholderIsTheDesignedPicture) {
    const QImage& picture = builtInMaskPicture();
    EXPECT_EQ(picture.size(), QSize(640, 360));
    EXPECT_EQ(picture.format(), QImage::Format_ARGB32_Premultiplied);
    // Equal addresses show that the picture is one shared object and not built for each call.
    EXPECT_EQ(&picture, &builtInMaskPicture());
    // The gradient's ends, away from the discs.
    EXPECT_NEAR(qRed(picture.pixel(0, 0)), 0.153 * 255, 2);
    EXPECT_NEAR(qBlue(picture.pixel(0, 0)), 0.416 * 255, 2);
    EXPECT_NEAR(qRed(picture.pixel(639, 359)), 0.427 * 255, 2);
    // Disc 6 lies at the bottom, drawn from the bottom left: centre (230.4, 316.8).
    EXPECT_GT(qRed(picture.pixel(230, 317)), qRed(picture.pixel(230, 250)));
}

// Points XDG_DATA_HOME at a temporary folder for each test, so the code under test finds its
// support folder there and the user's own data stays untouched. The process id keeps test
// processes running side by side apart.
class PictureFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = std::filesystem::temp_directory_path() /
                 ("mask-picture-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root);
        const char* old = std::getenv("XDG_DATA_HOME");
        // The value is copied into a string because the pointer from getenv may become invalid
        // with the setenv that follows.
        m_old = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_DATA_HOME", m_root.c_str(), 1);
    }
    void TearDown() override {
        if (m_old)
            ::setenv("XDG_DATA_HOME", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(m_root);
    }
    std::filesystem::path m_root;
    // Empty when the variable was not set. TearDown then unsets it, since an empty string would be
    // a different state.
    std::optional<std::string> m_old;
};

// A stored name must be a plain file name inside the folder. Names with a path, empty and dot
// names, missing files and files that do not decode all give no picture.
TEST_F(PictureFileTest, ReadsStoredNamesAndRefusesPaths) {
    const auto folder = applicationSupportURL(subfolder::hintergruende);
    ASSERT_TRUE(folder);
    std::filesystem::create_directories(*folder);
    ASSERT_TRUE(solid(Qt::green).save(QString::fromStdString((*folder / "gruen.png").string())));
    // A picture the user can read, just outside the folder.
    const auto outside = folder->parent_path() / "x.png";
    // The file exists and is a valid picture. Refusing "../x.png" therefore has to come from the
    // name and not from a failed read.
    ASSERT_TRUE(solid(Qt::red).save(QString::fromStdString(outside.string())));
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // anything reads it.
    std::ofstream(*folder / "kaputt.png") << "kein Bild";

    const auto read = loadPictureFile("gruen.png");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), QSize(16, 9));
    EXPECT_EQ(qGreen(read->pixel(3, 3)), 255);
    for (const char* name : {"../x.png", "", ".", "..", "a/../../x.png", "fehlt.png", "kaputt.png"})
        EXPECT_FALSE(loadPictureFile(name)) << name;

    // The renderer shows the placeholder for a refused name.
    MaskRenderer renderer;
    // The frame has the placeholder's own size, so pixel (5, 5) can be compared without scaling.
    // Pure red there would mean the file outside the folder had been shown.
    Image frame = grey(640, 360);
    renderer.applyAreas(frame, pictureMask("../x.png"), 640, 360);
    drain(renderer);
    frame = grey(640, 360);
    renderer.applyAreas(frame, pictureMask("../x.png"), 640, 360);
    const QRgb expected = builtInMaskPicture().pixel(5, 5);
    EXPECT_NEAR(at(frame, 5, 5)[2], qRed(expected), 2);
    EXPECT_NE(at(frame, 5, 5), cv::Vec4b(0, 0, 255, 255));
}

// The loader records each call, so the list shows which names were still held. A hit must renew an
// entry's age: without that, "8" would push out "0", the oldest by insertion.
TEST(MaskPictureCacheTest, PushesOutTheLeastRecentlyUsedBeyondEight) {
    std::vector<std::string> loads;
    MaskPictureCache cache([&](const std::string& name) -> std::optional<QImage> {
        loads.push_back(name);
        if (name == "fehlt")
            return std::nullopt;
        return solid(Qt::red);
    });
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(cache.picture(std::to_string(i)));
    EXPECT_EQ(cache.size(), 8U);
    cache.picture("0");  // now the most recent
    cache.picture("8");  // pushes out "1"
    EXPECT_EQ(cache.size(), 8U);
    // Emptied so that only loads after the eviction count: "0" is still held, "1" has to be read
    // again.
    loads.clear();
    cache.picture("0");
    cache.picture("1");
    EXPECT_EQ(loads, std::vector<std::string>{"1"});
    // A failed name gives the built-in picture and is tried again next time.
    const auto fallback = cache.picture("fehlt");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->size(), QSize(640, 360));
    cache.picture("fehlt");
    // Two requests led to two loads, so a failure is not remembered and a file that appears later
    // can be picked up.
    EXPECT_EQ(std::count(loads.begin(), loads.end(), "fehlt"), 2);
    EXPECT_EQ(cache.picture(std::nullopt)->size(), QSize(640, 360));
}

// For a shape the fill covers what lies outside it. Black without feather on grey frames makes
// covered pixels easy to tell.
CameraMask shapeMask(FrameShape::Kind kind, double radius = 0.14) {
    CameraMask mask;
    mask.enabled = true;
    mask.shape = {.kind = kind,
                  .radius = radius,
                  .fill = {.kind = MaskFill::Kind::black, .color = MaskColor::night, .feather = 0}};
    return mask;
}

// The corner radius of a rounded shape from what its four corners cover: 4 × c² × (1 − π/4).
double cornerRadius(double covered) { return std::sqrt(covered / (4 * (1 - M_PI / 4))); }

// The radius is a share of the height and is kept between 0.02 and 0.5. At the bake height of 540
// that gives 10.8 to 270, and 0.14 gives 75.6. NaN falls back to the lower limit.
TEST(MaskShapeTest, RoundedCornerRadius) {
    const struct {
        double radius;
        double bakeCorner;
    } cases[] = {{0, 10.8}, {0.02, 10.8}, {std::nan(""), 10.8}, {0.14, 75.6}, {0.9, 270}};
    for (const auto& c : cases) {
        const FrameShape shape = shapeMask(FrameShape::Kind::rounded, c.radius).shape;
        const auto layer = MaskRenderer::bakeShape(shape, 1280, 720);
        ASSERT_TRUE(layer);
        EXPECT_EQ(layer->size(), cv::Size(960, 540));
        // The baked mask is set outside the shape, so its sum holds just the four corners, from
        // which the radius is worked back.
        EXPECT_NEAR(cornerRadius(cv::sum(*layer)[0] / 255), c.bakeCorner, c.bakeCorner * 0.03)
            << c.radius;
    }
    // At full size the smallest corner is 0.02 × 720 = 14.4 pixels.
    MaskRenderer renderer;
    Image image = grey(1280, 720);
    renderer.applyShape(image, shapeMask(FrameShape::Kind::rounded, 0), 1280, 720);
    cv::Mat blue;
    cv::extractChannel(image.pixels, blue, 0);
    // Each fully covered pixel drops from 128 to 0 and partly covered ones by their share. The
    // loss divided by 128 is therefore the covered area.
    const double covered = (128.0 * 1280 * 720 - cv::sum(blue)[0]) / 128;
    EXPECT_NEAR(cornerRadius(covered), 14.4, 14.4 * 0.05);
}

// The diameter is the shorter side, 720, centred on the width, so the circle runs from column 280
// to 1000. Columns 285 and 275 in the middle row lie just on either side of its edge.
TEST(MaskShapeTest, CircleOf720OnA1280By720Output) {
    MaskRenderer renderer;
    Image image = grey(1280, 720);
    renderer.applyShape(image, shapeMask(FrameShape::Kind::circle), 1280, 720);
    EXPECT_EQ(at(image, 640, 360), cv::Vec4b(128, 128, 128, 255));
    EXPECT_EQ(at(image, 640, 5), cv::Vec4b(128, 128, 128, 255));
    EXPECT_EQ(at(image, 285, 360), cv::Vec4b(128, 128, 128, 255));
    EXPECT_EQ(at(image, 275, 360), cv::Vec4b(0, 0, 0, 255));
    EXPECT_EQ(at(image, 20, 20), cv::Vec4b(0, 0, 0, 255));
    EXPECT_EQ(at(image, 1000, 80), cv::Vec4b(0, 0, 0, 255));
}

// An unchanged buffer address on the second call shows that the mask was reused. After
// invalidate() the key is checked instead, because a new bake may well be given the same address.
TEST(MaskShapeTest, ShapeIsBakedOncePerKeyAndAfterInvalidate) {
    MaskRenderer renderer;
    const CameraMask mask = shapeMask(FrameShape::Kind::oval);
    Image image = grey(320, 180);
    renderer.applyShape(image, mask, 320, 180);
    ASSERT_TRUE(renderer.shapeLayer);
    const uchar* baked = renderer.shapeLayer->data;
    renderer.applyShape(image, mask, 320, 180);
    EXPECT_EQ(renderer.shapeLayer->data, baked);
    renderer.invalidate();
    EXPECT_FALSE(renderer.shapeKey);
    renderer.applyShape(image, mask, 320, 180);
    EXPECT_TRUE(renderer.shapeKey);
    // Square and a disabled mask leave the output as it is.
    Image plain = grey(32, 18);
    renderer.applyShape(plain, shapeMask(FrameShape::Kind::square), 32, 18);
    CameraMask off = mask;
    off.enabled = false;
    renderer.applyShape(plain, off, 32, 18);
    EXPECT_EQ(at(plain, 0, 0), cv::Vec4b(128, 128, 128, 255));
}

// The blur fill is made from the output itself. The circle spans columns 70 to 250, so the black
// bar and its border at column 40 lie wholly outside and are seen only through the fill.
TEST(MaskShapeTest, BlurFillShowsTheBlurredOutput) {
    MaskRenderer renderer;
    Image image = grey(320, 180);
    cv::rectangle(image.pixels, cv::Rect(0, 0, 40, 180), cv::Scalar(0, 0, 0, 255), cv::FILLED);
    CameraMask mask = shapeMask(FrameShape::Kind::circle);
    mask.shape.fill.kind = MaskFill::Kind::blur;
    renderer.applyShape(image, mask, 320, 180);
    // Outside the circle: at the black/grey border the blur mixes the two, away from it not.
    const int mixed = at(image, 40, 10)[0];
    // A sharp copy would show 0 or 128 at the border, so a value in between proves the blur.
    EXPECT_GT(mixed, 30);
    EXPECT_LT(mixed, 100);
    EXPECT_LT(at(image, 10, 90)[0], 10);
    EXPECT_NEAR(at(image, 300, 10)[0], 128, 2);
    // Inside, the output as it was.
    EXPECT_EQ(at(image, 160, 90), cv::Vec4b(128, 128, 128, 255));
}

}  // namespace
}  // namespace tessora
