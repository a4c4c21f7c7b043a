// The crop editor's drag and zoom arithmetic over a 1920 × 1080 geometry.
#include "NorvKamera/camera/CropGestures.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QImage>
#include <QPainter>
#include <QPoint>

#include "NorvKamera/camera/CropOverlay.h"

namespace tessora {
namespace {

// The result of make is dereferenced unchecked, so the arguments have to stay ones it accepts. The
// source has the same 16:9 aspect as the crop, which lets the full crop cover the whole picture.
FramingGeometry hd() { return *FramingGeometry::make({1920, 1080}, 16.0 / 9.0, 108); }

cv::Point2d centre(const cv::Rect2d& rect) {
    return {rect.x + rect.width / 2, rect.y + rect.height / 2};
}

TEST(CropGestures, PictureFitsTheSourceIntoTheView) {
    struct Case {
        const char* name;
        QSizeF source;
        QSizeF view;
        QRectF picture;
    };
    // The smaller of the two scales decides, and the space left over is split evenly. For 1920 ×
    // 1080 in 640 × 480 the scale is a third, giving 640 × 360 with 120 points left, so 60 above.
    // For 640 × 480 in 640 × 360 it is 0.75, giving 480 × 360 with 80 on the left.
    const Case cases[] = {
        {"same aspect", {1920, 1080}, {640, 360}, {0, 0, 640, 360}},
        {"taller view", {1920, 1080}, {640, 480}, {0, 60, 640, 360}},
        {"4:3 source in 16:9", {640, 480}, {640, 360}, {80, 0, 480, 360}},
        {"unknown size is the whole view", {0, 0}, {640, 360}, {0, 0, 640, 360}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CropGestures::pictureRect(c.source, c.view), c.picture);
    }
}

TEST(CropGestures, EditorDragMovesByTheSourcePixelsOfAViewPoint) {
    const FramingGeometry geometry = hd();
    // Zoomed in, so that the crop has room to move.
    const ManualFrame frame{2, {0.5, 0.5}};
    const cv::Point2d before = centre(geometry.crop(frame));
    // 1920 source pixels shown 640 points wide: a point is 3 pixels.
    const auto moved = CropGestures::editorDrag(geometry, frame, 640, 10, 0);
    ASSERT_TRUE(moved);
    const cv::Point2d after = centre(geometry.crop(*moved));
    // 10 points times 3 pixels are 30. At zoom 2 the crop is 960 wide and starts at 480, so it
    // moves by the full distance without meeting an edge.
    EXPECT_NEAR(after.x - before.x, 30, 1e-6);
    EXPECT_NEAR(after.y - before.y, 0, 1e-6);
}

TEST(CropGestures, EditorDragKeepsTheCropInsideAndNeedsAPicture) {
    const FramingGeometry geometry = hd();
    // The full crop spans the picture: it cannot move.
    const auto full = CropGestures::editorDrag(geometry, ManualFrame::centered, 640, 50, 20);
    ASSERT_TRUE(full);
    EXPECT_EQ(geometry.crop(*full), geometry.fullCrop());
    // 5000 points would be 15000 source pixels. The drag still gives a frame, but the crop stops
    // with its right edge at 1920.
    const auto far = CropGestures::editorDrag(geometry, {2, {0.5, 0.5}}, 640, 5000, 0);
    ASSERT_TRUE(far);
    const cv::Rect2d crop = geometry.crop(*far);
    EXPECT_NEAR(crop.x + crop.width, 1920, 1e-6);
    // With a picture width of 0 there is no scale from points to pixels, so the result is empty
    // rather than an unchanged frame.
    EXPECT_FALSE(CropGestures::editorDrag(geometry, ManualFrame::centered, 0, 10, 0));
}

TEST(CropGestures, WheelAndPinchFactors) {
    struct Case {
        const char* name;
        QPoint pixel;
        QPoint angle;
        std::optional<double> factor;
    };
    // A pixel delta gives 2^(y / 120), so 60 yields the square root of 2. An angle delta gives
    // 2^(y / 1440), so a notch of 120 yields 2^(1/12). The angle counts only where there is no
    // pixel delta, and the horizontal part is ignored.
    const Case cases[] = {
        {"a precise delta of 120 doubles", {0, 120}, {0, 0}, 2.0},
        {"one notch is a twelfth of a doubling", {0, 0}, {0, 120}, std::pow(2.0, 1.0 / 12)},
        {"a negative delta zooms out", {0, -120}, {0, -120}, 0.5},
        {"pixels win over angles", {0, 60}, {0, 120}, std::sqrt(2.0)},
        {"no delta does nothing", {0, 0}, {0, 0}, std::nullopt},
        {"horizontal only does nothing", {0, 0}, {120, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto factor = CropGestures::wheelFactor(c.pixel, c.angle);
        // Has to be an ASSERT, because the next line dereferences both values once the first one
        // is set.
        ASSERT_EQ(factor.has_value(), c.factor.has_value());
        if (factor) EXPECT_NEAR(*factor, *c.factor, 1e-9);
    }
    // A pinch is linear, 1 plus the delta, and not a power of two like the wheel.
    EXPECT_NEAR(CropGestures::pinchFactor(0.1), 1.1, 1e-12);
    EXPECT_NEAR(CropGestures::pinchFactor(-0.2), 0.8, 1e-12);
}

TEST(CropGestures, EditorZoomAnchorsAtThePointerInsideTheCrop) {
    const FramingGeometry geometry = hd();
    const QRectF picture(0, 0, 640, 360);
    const ManualFrame frame{2, {0.5, 0.5}};
    const cv::Rect2d before = geometry.crop(frame);  // 960 × 540 at (480, 270)
    struct Case {
        const char* name;
        QPointF point;
        cv::Point2d fixed;  // source point that keeps its place in the crop
    };
    // The picture shows a third of the source size, so (160, 90) is the source point (480, 270),
    // the crop's corner. (10, 10) is the source point (30, 30), which lies outside the crop, and
    // the zoom then keeps the centre.
    const Case cases[] = {
        {"outside the crop: its centre", {10, 10}, centre(before)},
        {"on the crop's top-left corner", {160, 90}, {before.x, before.y}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Rect2d after =
            geometry.crop(CropGestures::editorZoom(geometry, frame, picture, 1.5, c.point));
        EXPECT_NEAR(after.height, before.height / 1.5, 1e-6);
        // The place of the fixed point as a fraction of the old crop: 0.5 for the centre, 0 for
        // the corner. The same fraction of the new crop must give the same source point. From 960
        // to 640 wide, the centre case moves the left edge from 480 to 640, and 640 + 0.5 * 640 is
        // again 960.
        const double fx = (c.fixed.x - before.x) / before.width;
        const double fy = (c.fixed.y - before.y) / before.height;
        EXPECT_NEAR(after.x + fx * after.width, c.fixed.x, 1e-6);
        EXPECT_NEAR(after.y + fy * after.height, c.fixed.y, 1e-6);
    }
}

TEST(CropOverlay, DimsOutsideTheCropAndBordersItInTheAccent) {
    // The image is a tenth of the source size given in the scene, so the crop has to be placed by
    // that size and not by the image's pixels.
    QImage source(192, 108, QImage::Format_ARGB32_Premultiplied);
    source.fill(QColor(200, 100, 50));
    const QColor accent(0, 122, 255);
    // Source 1920 × 1080 in 640 × 360: a third; the crop (480, 270, 960, 540) shows at
    // (160, 90, 320, 180).
    const CropOverlay::Scene scene{source, {1920, 1080}, {480, 270, 960, 540}, std::nullopt};
    QImage target(640, 360, QImage::Format_ARGB32_Premultiplied);
    // Starts transparent, so that a corner left out by the rounding can be told from one that was
    // painted.
    target.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels of target are read.
        QPainter painter(&target);
        CropOverlay::draw(painter, QSizeF(640, 360), scene, accent);
    }
    const QColor outside = target.pixelColor(60, 200);
    // Outside the crop 45 percent of each colour remains: 200 becomes 90, 100 becomes 45 and 50
    // becomes 22.5. The tolerance of 2 covers rounding.
    EXPECT_NEAR(outside.red(), 0.45 * 200, 2);
    EXPECT_NEAR(outside.green(), 0.45 * 100, 2);
    EXPECT_NEAR(outside.blue(), 0.45 * 50, 2);
    // Inside the crop the colour is unchanged. The point also avoids the thirds lines, which run
    // near x = 267 and 373 and at y = 150 and 210.
    EXPECT_EQ(target.pixelColor(200, 120), QColor(200, 100, 50));
    // Left edge of the crop, away from the thirds lines.
    const QColor border = target.pixelColor(160, 130);
    EXPECT_NEAR(border.blue(), accent.blue(), 2);
    EXPECT_NEAR(border.red(), accent.red(), 2);
    // Rounded: the corner stays clear.
    EXPECT_EQ(target.pixelColor(0, 0).alpha(), 0);
}

TEST(CropOverlay, WithoutASourceSizeOnlyBlack) {
    const CropOverlay::Scene scene{{}, {0, 0}, {}, std::nullopt};
    QImage target(640, 360, QImage::Format_ARGB32_Premultiplied);
    // White beforehand, so the black pixel must come from draw.
    target.fill(Qt::white);
    {
        QPainter painter(&target);
        CropOverlay::draw(painter, QSizeF(640, 360), scene, Qt::blue);
    }
    EXPECT_EQ(target.pixelColor(320, 180), QColor(Qt::black));
}

}  // namespace
}  // namespace tessora
