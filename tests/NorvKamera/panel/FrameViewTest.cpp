// The live picture's view: frames from a hub whose queues the test pumps, drawn into an offscreen
// window with the software renderer; and the live mirror's viewer count over the real model.
#include "NorvKamera/camera/FrameView.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QQuickWindow>
#include <QTest>

#include "NorvKamera/camera/AreaScale.h"
#include "NorvKamera/camera/LiveMirror.h"
#include "NorvKamera/camera/PreviewHub.h"
#include "NorvKamera/camera/PreviewLayer.h"
#include "NorvKamera/interpreter/HandQueue.h"
#include "NorvKamera/panel/PanelFixture.h"
#include "base/HostClock.h"
#include "base/MainQueue.h"
#include "base/PixelBuffer.h"

namespace tessora {
namespace {

// A BGRA frame whose left half is `left` and right half `right`.
base::PixelBuffer frame(QColor left, QColor right, int width = 320, int height = 180) {
    auto buffer = *base::PixelBuffer::create(base::PixelFormat::bgra, width, height);
    for (int y = 0; y < height; ++y) {
        // Rows are stepped by stride(), not by 4 * width, because a buffer may pad its rows.
        auto* row = buffer.data() + static_cast<std::size_t>(y) * buffer.stride();
        for (int x = 0; x < width; ++x) {
            // The split is at width / 2: at the default 320, columns 0 to 159 take `left` and 160
            // to 319 take `right`. With an odd width the middle column goes to `right`.
            const QColor& c = x < width / 2 ? left : right;
            row[4 * x + 0] = static_cast<std::uint8_t>(c.blue());
            row[4 * x + 1] = static_cast<std::uint8_t>(c.green());
            row[4 * x + 2] = static_cast<std::uint8_t>(c.red());
            row[4 * x + 3] = 255;
        }
    }
    return buffer;
}

// The buffer handle is moved into the sample, so the sample accounts for just one extra reference.
// EnqueueGivesTheFramesBufferBack counts on that.
SampleBuffer sample(base::PixelBuffer buffer) {
    SampleBuffer made;
    made.buffer = std::move(buffer);
    return made;
}

// Two levels of slack per channel absorb the rounding of scaling and drawing. Alpha is not
// compared.
void expectColour(const QColor& seen, const QColor& wanted) {
    EXPECT_NEAR(seen.red(), wanted.red(), 2);
    EXPECT_NEAR(seen.green(), wanted.green(), 2);
    EXPECT_NEAR(seen.blue(), wanted.blue(), 2);
}

// The host's application comes before the window.
class FrameViewTest : public test::ViewHostFirst, public ::testing::Test {
protected:
    FrameViewTest() {
        // At a height of 200 a 16:9 frame is 355.6 wide, so it fills this window almost to the
        // edge and the pixels sampled near the sides still hit the picture.
        window.resize(356, 200);
        view = new FrameView(window.contentItem());
        view->setSize(QSizeF(356, 200));
        view->attach(hub, mainQueue);
        window.show();
        // A constructor cannot use ASSERT_TRUE, which returns from the function, so a window that
        // never gets exposed is reported here while the test body still runs.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Delivers what the hub posted, then the view's repaint request, then draws.
    QImage show() {
        // The order matters: pumping lets the hub's delivery reach the view, and only then is
        // there a repaint request for drain() to run. The other way round, the grab could still
        // show the previous picture.
        post.pumpe();
        base::MainQueue::drain();
        return window.grabWindow();
    }

    // The hub is built from the two queues, the clock and the main queue, so these are declared
    // before it and outlive it. The window comes after the hub and is therefore destroyed first.
    base::MainQueue mainQueue;
    base::ManualClock clock;
    test::HandQueue post{"spiegel"};
    test::HandQueue source{"source-preview"};
    PreviewHub hub{mainQueue, clock, post, source};
    QQuickWindow window;
    FrameView* view;
};

TEST_F(FrameViewTest, ThreeFramesBeforeTheDrainGiveOnePaintOfTheThird) {
    // Showing the window may already have painted, so paints are counted from here and not from
    // zero.
    const int before = view->paints();
    // Nothing pumps the queue between these calls, so the three frames pile up and show() delivers
    // them together. Red or green in the middle would mean an older frame had won.
    hub.publish(sample(frame(Qt::red, Qt::red)));
    hub.publish(sample(frame(Qt::green, Qt::green)));
    hub.publish(sample(frame(Qt::blue, Qt::blue)));
    const QImage shown = show();
    EXPECT_EQ(view->paints(), before + 1);
    expectColour(shown.pixelColor(178, 100), Qt::blue);
}

TEST_F(FrameViewTest, EnqueueGivesTheFramesBufferBack) {
    const base::PixelBuffer buffer = frame(Qt::red, Qt::blue, 1280, 720);
    const long before = buffer.useCount();
    // sample() copies the handle, which raises the count while the temporary lives. The temporary
    // is gone at the end of this statement, so an equal count afterwards proves that the layer
    // kept no reference of its own.
    view->layer()->enqueue(sample(buffer));
    EXPECT_EQ(buffer.useCount(), before);
}

TEST_F(FrameViewTest, APauseShowsBlack) {
    hub.publish(sample(frame(Qt::white, Qt::white)));
    // White is confirmed first. Without it the black below could just as well be a window that had
    // never drawn a frame.
    expectColour(show().pixelColor(178, 100), Qt::white);
    hub.pause(view->layer());
    expectColour(show().pixelColor(178, 100), Qt::black);
    // A paused layer gets no frames.
    hub.publish(sample(frame(Qt::white, Qt::white)));
    expectColour(show().pixelColor(178, 100), Qt::black);
}

TEST_F(FrameViewTest, FlippedTheLeftPixelIsTheFramesRightOne) {
    hub.publish(sample(frame(Qt::red, Qt::blue)));
    QImage shown = show();
    expectColour(shown.pixelColor(20, 100), Qt::red);
    view->setFlipped(true);
    // The window is grabbed directly, without show(): flipping has to change the picture by
    // itself, with no new frame and no pumped queue. Pixels 20 and 336 mirror each other in a
    // width of 356.
    shown = window.grabWindow();
    expectColour(shown.pixelColor(20, 100), Qt::blue);
    expectColour(shown.pixelColor(336, 100), Qt::red);
}

TEST(FrameViewCompose, FitsIntoTheBoxOnBlackWithClearCorners) {
    // A plain TEST has no ViewHostFirst base, so the host is brought up by hand.
    test::UiProbe::host();
    struct Case {
        const char* name;
        int width, height;
        qreal radius;
        QPoint black;  // a point that must be black (outside a narrower frame), or (-1, -1)
    };
    // Fitting 640x480 into 356x200 is limited by the height: 200 / 480 * 640 gives about 267
    // columns, leaving some 44 black ones on each side. The point (2, 100) lies in the left bar.
    const Case cases[] = {
        {"16:9 without corners", 1920, 1080, 0, {-1, -1}},
        {"4:3 leaves black bars", 640, 480, 0, {2, 100}},
        {"rounded corners", 1280, 720, 10, {-1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QSize box(356, 200);
        const QImage picture = FrameView::compose(frame(Qt::red, Qt::red, c.width, c.height),
                                                  box, FrameView::cornerMask(box, c.radius));
        ASSERT_EQ(picture.size(), box);
        expectColour(picture.pixelColor(178, 100), Qt::red);
        if (c.black.x() >= 0) expectColour(picture.pixelColor(c.black), Qt::black);
        // The rounded mask cuts pixel (0, 0) out completely, while without a radius it stays
        // opaque, even in the 4:3 case where it belongs to a black bar.
        EXPECT_EQ(picture.pixelColor(0, 0).alpha(), c.radius > 0 ? 0 : 255);
    }
    // With no frame or no box the result is a null image, not a black picture, so callers can tell
    // that there is nothing to draw.
    EXPECT_TRUE(FrameView::compose({}, QSize(356, 200), {}).isNull());
    EXPECT_TRUE(FrameView::compose(frame(Qt::red, Qt::red), QSize(), {}).isNull());
}

TEST(FrameViewCompose, ConvertsNv12) {
    test::UiProbe::host();
    auto nv12 = *base::PixelBuffer::create(base::PixelFormat::nv12, 64, 36);
    // Mid grey: luma 126, chroma neutral.
    std::fill_n(nv12.data(0), nv12.stride(0) * 36, 126);
    // NV12 halves the chroma rows, so plane 1 has 18 of them for 36 rows of luma. Filling by
    // stride covers the padding too.
    std::fill_n(nv12.data(1), nv12.stride(1) * 18, 128);
    const QImage picture = FrameView::compose(nv12, QSize(64, 36), {});
    ASSERT_FALSE(picture.isNull());
    // In video range luma 126 becomes (126 - 16) * 255 / 219, about 128; read as full range it
    // would stay 126. The slack of 8 accepts both.
    EXPECT_NEAR(picture.pixelColor(32, 18).red(), 128, 8);
}

// A camera-like picture: gradients with a fine pattern and hard edges, opaque.
QImage cameraPicture(int width, int height) {
    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The bar index runs from 0 to 7, so `bar` steps from 0 to 224 and `detail` from 0 to
            // 252. Their sum can pass 255 and wraps in the mask below, which makes the hard edges.
            const int bar = (x * 8 / width) * 32;
            const int detail = ((x ^ y) & 0x3f) * 4;
            row[x] = qRgb((x * 255) / width, (y * 255) / height, (detail + bar) & 255);
        }
    }
    return picture;
}

TEST(AreaScaleTest, MatchesQtsSmoothScalingWithinOneLevel) {
    struct Case {
        QSize source;
        QSize box;
    };
    const Case cases[] = {
        {{1920, 1080}, {356, 200}}, {{1920, 1080}, {320, 180}}, {{1280, 720}, {356, 200}},
        {{1280, 720}, {320, 180}},  {{640, 480}, {356, 200}},  {{333, 201}, {100, 37}},
    };
    for (const Case& c : cases) {
        const QImage source = cameraPicture(c.source.width(), c.source.height());
        // Qt picks the size that keeps the proportions, and areaScaled is asked for exactly that
        // size: 1920x1080 in a 356x200 box becomes 355x200.
        const QImage expected = source.scaled(c.box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QImage made = areaScaled(source, expected.size());
        ASSERT_EQ(made.size(), expected.size()) << c.source.width();
        int worst = 0;
        for (int y = 0; y < made.height(); ++y) {
            // Four bytes per pixel are compared one by one, so alpha counts as well, and the loop
            // stops before any row padding.
            for (int x = 0; x < made.width() * 4; ++x)
                worst = std::max(worst, std::abs(made.constScanLine(y)[x] -
                                                 expected.constScanLine(y)[x]));
        }
        EXPECT_LE(worst, 1) << c.source.width() << "x" << c.source.height() << " into "
                            << c.box.width() << "x" << c.box.height();
    }
}

TEST(AreaScaleTest, KeepsAFlatAreaFlatAndRefusesToEnlarge) {
    QImage grey(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    grey.fill(QColor(37, 120, 201));
    const QImage made = areaScaled(grey, QSize(355, 200));
    // The first and last pixels are where a wrong weight at the border would darken the colour.
    // The match must be exact here, unlike the one level allowed above.
    for (const QPoint at : {QPoint(0, 0), QPoint(354, 199), QPoint(177, 100)})
        EXPECT_EQ(made.pixel(at), qRgb(37, 120, 201)) << at.x();
    // One side larger than the source is enough to refuse: 1921 exceeds 1920 by one although 10 is
    // far below 1080.
    EXPECT_TRUE(areaScaled(grey, QSize(1921, 10)).isNull());
    EXPECT_TRUE(areaScaled(grey, QSize()).isNull());
}

class LiveMirrorTest : public test::PanelFixture {};

TEST_F(LiveMirrorTest, CountsAsAViewerWhileShownInAVisibleWindow) {
    AppModel& app = makeModel();
    QQuickWindow window;
    window.resize(356, 200);
    auto* mirror = new LiveMirror(window.contentItem());
    mirror->setSize(QSizeF(356, 200));
    mirror->setModel(&app);
    EXPECT_EQ(app.viewers(), 0);  // the window is not shown yet
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(mirror->shown());
    EXPECT_EQ(app.viewers(), 1);
    EXPECT_TRUE(app.preview().hasVisibleLayers());

    // Hiding the item alone, with its window still on screen, must give up the viewer and hide the
    // preview layer too; showing it again takes both back.
    mirror->setVisible(false);
    EXPECT_EQ(app.viewers(), 0);
    EXPECT_FALSE(app.preview().hasVisibleLayers());
    mirror->setVisible(true);
    EXPECT_EQ(app.viewers(), 1);

    // Now the window goes while the item itself is still set visible. The viewer is given up here,
    // so deleting the mirror afterwards must not take off a second one.
    window.hide();
    EXPECT_EQ(app.viewers(), 0);
    delete mirror;
    // Gone twice over never goes below zero.
    EXPECT_EQ(app.viewers(), 0);
}

TEST_F(LiveMirrorTest, OutlivesItsModel) {
    QQuickWindow window;
    auto* mirror = new LiveMirror(window.contentItem());
    mirror->setModel(&makeModel());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The model dies while the mirror is still in an exposed window. The mirror has to drop its
    // pointer, and its destructor then has to manage without a model to sign off from.
    model.reset();
    EXPECT_EQ(mirror->model(), nullptr);
    delete mirror;
}

}  // namespace
}  // namespace tessora
