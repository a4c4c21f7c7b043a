// How the views draw masks: the shapes' paths, the brush, fills and softened layers, the overlay
// and the preview, at 160 × 90 where pixels are checked; the goldens of the overlay and preview.
#include "NorvKamera/masks/MaskDrawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <nlohmann/json.hpp>

#include "NorvKamera/camera/pipeline/GuiApp.h"
#include "NorvKamera/masks/MaskOutline.h"
#include "NorvKamera/masks/MaskPicture.h"
#include "platform/ui/SystemStyle.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using MaskDrawing::Sources;

// Masks use fractions of the picture, so at this size 0.1 is 16 pixels across and 9 down. The
// pixel positions in the tests are worked out from that.
constexpr QSize small(160, 90);
const QRectF smallRect(0, 0, 160, 90);
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Built from the source directory the build passes in, so the fixtures are found whatever
// directory the tests are started from.
const fs::path fixtures = fs::path(TESSORA_SOURCE_DIR) / "tests/fixtures/masks";

// If the file cannot be opened, json::parse throws on the empty input and the test fails there. If
// the JSON is no mask, the failure is recorded and the default mask stands in, so the caller still
// has something to draw.
CameraMask maskFile(const std::string& name) {
    std::ifstream file(fixtures / name);
    const auto value = nlohmann::json::parse(file);
    base::DecodeContext context;
    auto decoded = decodeCameraMask(value, context);
    EXPECT_TRUE(decoded) << name;
    return decoded ? *decoded : CameraMask::defaults();
}

// Alpha is the same in plain and premultiplied formats, so the image needs no conversion here,
// unlike where colours are compared.
int alphaAt(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }

// Also true for a null image, which has no rows to look at. Where that matters, a test checks the
// size or isNull() first.
bool isEmpty(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

// The largest difference in any one channel, not a sum: (200,40,40) against (201,38,40) gives 2.
// Sizes that differ give 256, one more than two channels can differ by, so no tolerance lets them
// pass.
int largestDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return 256;
    // Both are brought to plain ARGB first, because pixel values of a premultiplied image depend
    // on its alpha and the two images may differ in format.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)),
                                std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)),
                                std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

// Feather 0 keeps the borders hard, which is what lets the tests expect an alpha of exactly 255 or
// 0 close to them.
MaskFill solidFill(MaskColor color = MaskColor::blue) {
    return {.kind = MaskFill::Kind::color, .color = color, .feather = 0};
}

// Takes fractions of the picture, and w or h may be negative.
MaskArea rectangle(double x, double y, double w, double h) {
    MaskArea area;
    area.kind = MaskArea::Kind::rectangle;
    area.rect = {{x, y}, w, h};
    area.fill = solidFill();
    return area;
}

TEST(MaskDrawingTest, EdgeLayersStartAtOneThousandthAndBandsStopAtFortyFivePercent) {
    struct Case {
        const char* name;
        MaskEdges edges;
        bool drawn;
        // The band's last covered and first free row at x = 80.
        int lastCovered;
        // Rows between the two are partly covered and not checked. A lastCovered of -1 means that
        // no row is expected to be opaque.
        int firstFree;
    };
    // At 90 rows 0.001 is 0.09 of a row, a faint but visible first row. 0.0009 would leave a trace
    // as well if it were drawn, so the empty result comes from the threshold and not from
    // rounding. The cap turns 0.6 into 0.45 × 90 = 40.5 rows: row 39 is full, row 40 half covered,
    // row 41 free.
    const Case cases[] = {
        {"0.0009 everywhere draws nothing", {0.0009, 0.0009, 0.0009, 0.0009}, false, -1, 0},
        {"0.001 on one side draws", {0.001, 0, 0, 0}, true, -1, 1},
        {"0.6 is a band of 0.45", {0.6, 0, 0, 0}, true, 39, 41},
        {"not finite draws nothing", {nan, 0, 0, 0}, false, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraMask mask;
        mask.edges = c.edges;
        mask.edgeFill = solidFill();
        const QImage drawn = MaskDrawing::overlay(mask, {}, false, small);
        ASSERT_EQ(drawn.size(), small);
        EXPECT_EQ(!isEmpty(drawn), c.drawn);
        if (c.lastCovered >= 0) {
            EXPECT_EQ(alphaAt(drawn, 80, c.lastCovered), 255);
        }
        EXPECT_EQ(alphaAt(drawn, 80, c.firstFree), 0);
    }
    // The bands reach beyond the picture by its longer side.
    const QRectF band = MaskDrawing::edgesShape({0.6, 0, 0, 0}, smallRect).boundingRect();
    // The band runs 160 past the left, right and top, giving 3 × 160 = 480 across and 160 + 40.5
    // down. That reach keeps the outer border of the path far from the picture, so softening does
    // not fade the band at the picture's own border.
    EXPECT_EQ(band, QRectF(-160, -160, 480, 160 + 0.45 * 90));
    EXPECT_TRUE(MaskDrawing::edgesShape({nan, 0, -1, 0}, smallRect).isEmpty());
}

TEST(MaskDrawingTest, OverlappingEdgeBandsCoverTheirCorner) {
    CameraMask mask;
    // The top band covers 18 rows and the left one 32 columns, so the pixel at (2, 2) lies in
    // both. Filled by the odd-even rule, two overlapping bands would leave a hole there.
    mask.edges = {0.2, 0, 0.2, 0};
    mask.edgeFill = solidFill();
    const QImage drawn = MaskDrawing::overlay(mask, {}, false, small);
    EXPECT_EQ(alphaAt(drawn, 2, 2), 255);
}

TEST(MaskDrawingTest, OnlyAreasLargeEnoughToSeeAreDrawn) {
    MaskArea triangle;
    triangle.kind = MaskArea::Kind::polygon;
    triangle.points = {{0.2, 0.8}, {0.5, 0.2}, {0.8, 0.8}};
    triangle.fill = solidFill();
    MaskArea line = triangle;
    line.points.pop_back();
    MaskArea hidden = rectangle(0.1, 0.1, 0.5, 0.5);
    hidden.visible = false;
    struct Case {
        const char* name;
        MaskArea area;
        bool drawn;
    };
    // The limit itself is still too small: 0.002 is not drawn and 0.0021 is. At 160 pixels that is
    // about a third of a pixel, enough for a faint trace. An oval obeys the same limit in its
    // height, and a polygon needs three points.
    const Case cases[] = {
        {"0.002 wide", rectangle(0.5, 0.1, 0.002, 0.5), false},
        {"0.0021 wide and 0.1 high", rectangle(0.5, 0.1, 0.0021, 0.1), true},
        {"an oval 0.002 high", [] {
             MaskArea oval = rectangle(0.1, 0.5, 0.5, 0.002);
             oval.kind = MaskArea::Kind::oval;
             return oval;
         }(), false},
        {"hidden", hidden, false},
        {"a polygon of two points", line, false},
        {"a polygon of three points", triangle, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // isDrawable() and the overlay are checked side by side, since they have to agree on which
        // areas can be seen.
        EXPECT_EQ(MaskDrawing::isDrawable(c.area), c.drawn);
        CameraMask mask;
        mask.areas = {c.area};
        EXPECT_EQ(!isEmpty(MaskDrawing::overlay(mask, {}, false, small)), c.drawn);
    }
    // The triangle is closed: its inside is covered, the corners outside it are not.
    CameraMask mask;
    mask.areas = {triangle};
    const QImage drawn = MaskDrawing::overlay(mask, {}, false, small);
    // In pixels the corners are (32,72), (80,18) and (128,72). The point (80,55) is well inside,
    // while at row 25 the triangle only reaches from about 74 to 86, far from x = 40.
    EXPECT_EQ(alphaAt(drawn, 80, 55), 255);
    EXPECT_EQ(alphaAt(drawn, 40, 25), 0);
    // Filling closes an open path by itself, but drawing its line does not. Comparing the first
    // and last element shows that the outline really returns to its start.
    const QPainterPath path = outline(triangle, smallRect);
    EXPECT_EQ(QPointF(path.elementAt(0)), QPointF(path.elementAt(path.elementCount() - 1)))
        << "closed";
}

TEST(MaskDrawingTest, ANegativeWidthDrawsItsStandardisedRectangle) {
    CameraMask negative;
    negative.areas = {rectangle(0.6, 0.2, -0.4, 0.5)};
    CameraMask standard;
    standard.areas = {rectangle(0.2, 0.2, 0.4, 0.5)};
    const QImage a = MaskDrawing::overlay(negative, {}, false, small);
    // Two empty images would match as well, so the first one must show something before the
    // comparison means anything.
    EXPECT_FALSE(isEmpty(a));
    EXPECT_EQ(largestDifference(a, MaskDrawing::overlay(standard, {}, false, small)), 0);
}

TEST(MaskDrawingTest, BrushStrokes) {
    // The width is a fraction of the picture's width, so 0.1 is 16 pixels and 0.05 is 8.
    const auto stroke = [](std::vector<MaskPoint> points, double width, bool erase = false) {
        return MaskStroke{.width = width, .erase = erase, .points = std::move(points)};
    };
    // Only erasing strokes: no brush layer at all.
    CameraMask erasing;
    erasing.brush.fill = solidFill();
    erasing.brush.strokes = {stroke({{0.2, 0.5}, {0.8, 0.5}}, 0.05, true)};
    EXPECT_TRUE(isEmpty(MaskDrawing::overlay(erasing, {}, false, small)));

    // One point: a round dot of the stroke's width (16 px), centred on it.
    const QImage dot = MaskDrawing::brushCanvas({stroke({{0.5, 0.5}}, 0.1)}, small);
    EXPECT_EQ(alphaAt(dot, 80, 45), 255);
    for (const QPoint inside : {QPoint(74, 45), QPoint(85, 45), QPoint(80, 39), QPoint(80, 50)})
        EXPECT_EQ(alphaAt(dot, inside.x(), inside.y()), 255) << inside.x() << "," << inside.y();
    // The radius is 8 pixels around (80, 45), and the first four pixels start 9 away. The last one
    // tests the roundness: a square dot would cover (73, 38), but its nearest corner is 6 across
    // and 6 down from the centre, about 8.5 away.
    for (const QPoint outside : {QPoint(70, 45), QPoint(89, 45), QPoint(80, 35), QPoint(80, 54),
                                 QPoint(73, 38)})
        EXPECT_EQ(alphaAt(dot, outside.x(), outside.y()), 0) << outside.x() << "," << outside.y();

    // Width 0 still draws a line one pixel wide: its coverage across adds up to one pixel.
    const QImage thin = MaskDrawing::brushCanvas({stroke({{0.1, 0.5}, {0.9, 0.5}}, 0)}, small);
    // The line lies at y = 45, exactly between rows 44 and 45, so each gets about half the
    // coverage. Only the sum over the column shows a width of one pixel.
    int across = 0;
    for (int y = 0; y < 90; ++y)
        across += alphaAt(thin, 80, y);
    EXPECT_NEAR(across, 255, 3);

    // An erasing stroke removes only what was painted before it.
    const QImage erased = MaskDrawing::brushCanvas(
        {stroke({{0.1, 0.5}, {0.9, 0.5}}, 0.1), stroke({{0.5, 0.2}, {0.5, 0.8}}, 0.05, true),
         stroke({{0.5, 0.3}, {0.5, 0.35}}, 0.02)},
        small);
    // Strokes act in list order. The first paints rows 37 to 53, the eraser clears columns 76 to
    // 84 from row 18 to 72, and the last stroke paints rows 27 to 31 in the middle again. Pixel
    // (40, 45) is out of the eraser's reach.
    EXPECT_EQ(alphaAt(erased, 40, 45), 255);
    EXPECT_EQ(alphaAt(erased, 80, 45), 0);
    EXPECT_EQ(alphaAt(erased, 80, 29), 255) << "painted after the eraser";
    // Checked before isEmpty(), which would accept a null image too. A stroke without points must
    // still yield a canvas, just a transparent one.
    EXPECT_TRUE(MaskDrawing::brushCanvas({stroke({}, 0.1)}, small).isNull() == false);
    EXPECT_TRUE(isEmpty(MaskDrawing::brushCanvas({stroke({}, 0.1)}, small)));
}

TEST(MaskDrawingTest, FrameShapesOutsideFollowTheirKind) {
    FrameShape rounded{.kind = FrameShape::Kind::rounded, .radius = 0.5, .fill = solidFill()};
    // Radius 0.5 on 16:9: the short sides are half circles of the height.
    const QPainterPath outside = MaskDrawing::outsideFrameShape(rounded, smallRect);
    // The path is an outer rectangle with the frame's shape inside it, and the odd-even rule turns
    // that shape into a hole. A point the path contains is therefore one that gets covered.
    EXPECT_EQ(outside.fillRule(), Qt::OddEvenFill);
    // The radius is 0.5 × 90 = 45, so the left end is a half circle around (45, 45). From there
    // (10, 10) is about 49.5 away and covered, while (45, 2) is 43 away and stays free.
    EXPECT_TRUE(outside.contains(QPointF(10, 10)));
    EXPECT_FALSE(outside.contains(QPointF(45, 2)));
    EXPECT_FALSE(outside.contains(QPointF(80, 45)));
    // Grown by 2 beyond the picture when no frame is given.
    EXPECT_EQ(outside.boundingRect(), smallRect.adjusted(-2, -2, 2, 2));

    // The radius of 0.14 has no effect on a circle, which takes its size from the picture's
    // height.
    FrameShape circle{.kind = FrameShape::Kind::circle, .radius = 0.14, .fill = solidFill()};
    const QPainterPath ring = MaskDrawing::outsideFrameShape(circle, smallRect, QRectF(0, 0, 160, 90));
    EXPECT_EQ(ring.boundingRect(), smallRect) << "the frame is the outer rectangle";
    // The circle has radius 45 around (80, 45), so its left edge is at x = 35, between the two
    // points tested. The point (80, 0.5) is 44.5 above the centre and still inside.
    EXPECT_TRUE(ring.contains(QPointF(30, 45)));
    EXPECT_FALSE(ring.contains(QPointF(40, 45))) << "a circle of the height, centred";
    EXPECT_TRUE(ring.contains(QPointF(80, 0.5)) == false);

    FrameShape square{.kind = FrameShape::Kind::square, .radius = 0.14, .fill = solidFill()};
    // A square frame leaves the whole picture visible, so there is no outside to fill and the path
    // is empty.
    EXPECT_TRUE(MaskDrawing::outsideFrameShape(square, smallRect).isEmpty());
}

TEST(MaskDrawingTest, FillsShowTheirKind) {
    test::guiApp();
    // Blurring a picture of one colour gives that colour back, so the expected value does not
    // depend on how strong the blur is.
    QImage camera(40, 30, QImage::Format_ARGB32_Premultiplied);
    camera.fill(QColor(200, 40, 40));
    struct Case {
        const char* name;
        MaskFill fill;
        Sources sources;
        QRgb centre;
    };
    const QImage& builtIn = builtInMaskPicture();
    ASSERT_FALSE(builtIn.isNull());
    // Black ignores its colour, as the first case sets a light one. A blur or picture fill whose
    // source is missing gets a plain grey or black, so a view is opaque in every case.
    const Case cases[] = {
        {"black", {.kind = MaskFill::Kind::black, .color = MaskColor::light}, {}, qRgb(0, 0, 0)},
        {"colour black", solidFill(MaskColor::black), {}, qRgb(0, 0, 0)},
        {"colour wood", solidFill(MaskColor::wood), {}, qRgb(138, 90, 60)},
        {"blur without a picture is grey", {.kind = MaskFill::Kind::blur}, {}, qRgb(128, 128, 128)},
        {"blur of a flat picture keeps it", {.kind = MaskFill::Kind::blur}, {camera, {}},
         qRgb(200, 40, 40)},
        {"picture without one is black", {.kind = MaskFill::Kind::picture}, {}, qRgb(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several of these fills keep the default feather, yet the alpha must be 255. The view
        // holds only the fill's contents; softening belongs to the layer, which has a path to
        // soften.
        const QImage view = MaskDrawing::fillView(c.fill, c.sources, small);
        ASSERT_EQ(view.size(), small);
        const QRgb centre = view.pixel(80, 45);
        EXPECT_LE(std::abs(qRed(centre) - qRed(c.centre)), 1);
        EXPECT_LE(std::abs(qGreen(centre) - qGreen(c.centre)), 1);
        EXPECT_LE(std::abs(qBlue(centre) - qBlue(c.centre)), 1);
        EXPECT_EQ(qAlpha(centre), 255);
    }
    // A gradient from the colour at the top left to 0.3 of it at the bottom right.
    const QImage gradient = MaskDrawing::fillView(
        {.kind = MaskFill::Kind::gradient, .color = MaskColor::light}, {}, small);
    // The light colour has red 232, and 0.3 × 232 is about 70. The tolerance of 2 covers the
    // corner pixels, whose centres lie just short of the ends of the gradient.
    EXPECT_NEAR(qRed(gradient.pixel(0, 0)), 232, 2);
    EXPECT_NEAR(qRed(gradient.pixel(159, 89)), 70, 2);
    // The built-in picture at its own size is drawn as it is.
    const QImage picture = MaskDrawing::fillView({.kind = MaskFill::Kind::picture},
                                                 {{}, builtIn}, builtIn.size());
    EXPECT_LE(largestDifference(picture, builtIn), 1);
}

TEST(MaskDrawingTest, AMissingPictureFileShowsTheBuiltInPicture) {
    test::guiApp();
    CameraMask mask;
    mask.edgeFill.kind = MaskFill::Kind::picture;
    // A name that matches no file and one that climbs out of its folder must end the same way, at
    // the built-in picture.
    for (const char* name : {"gibt-es-nicht.jpg", "../../.ssh/id.png"}) {
        SCOPED_TRACE(name);
        mask.picture = name;
        const Sources sources = MaskDrawing::sourcesFor(mask, {});
        EXPECT_EQ(sources.picture, builtInMaskPicture());
    }
    // Without a picture fill no file is looked at.
    mask.edgeFill.kind = MaskFill::Kind::blur;
    // mask.picture still holds the last name from the loop, so the null picture shows that the
    // kinds of the fills decide whether one is loaded.
    EXPECT_TRUE(MaskDrawing::sourcesFor(mask, {}).picture.isNull());
}

TEST(MaskDrawingTest, AFeatherOfOneTenthOn360PixelsSoftensWithSigma18) {
    const QSize size(640, 360);
    QPainterPath leftHalf;
    // Runs from x = -1000 to 320 and from y = -1000 to 1360, so its right side is the only border
    // that crosses the layer. The sigma of 18 is half of 0.1 × 360.
    leftHalf.addRect(-1000, -1000, 1320, 2360);
    const QImage layer = MaskDrawing::layer(
        {.kind = MaskFill::Kind::black, .feather = 0.1}, {}, size, leftHalf);
    ASSERT_EQ(layer.size(), size);
    // A Gaussian of sigma 18 across the edge at x = 320: 0.5 on it, Φ(±1) one sigma away.
    EXPECT_NEAR(alphaAt(layer, 320, 180) + alphaAt(layer, 319, 180), 255, 6);
    // The pixel centres 338.5 and 301.5 are both 18.5 from the edge, slightly more than one sigma.
    // The tolerance of 4 takes in that half pixel as well as rounding.
    EXPECT_NEAR(alphaAt(layer, 338, 180), 0.1587 * 255, 4);
    EXPECT_NEAR(alphaAt(layer, 301, 180), 0.8413 * 255, 4);
    // The path reaches beyond the layer, so its own border does not fade.
    EXPECT_EQ(alphaAt(layer, 0, 0), 255);
    const QImage hard = MaskDrawing::layer({.kind = MaskFill::Kind::black, .feather = 0}, {},
                                           size, leftHalf);
    // Without feather the edge falls exactly between two pixels, so neither may be partly covered.
    EXPECT_EQ(alphaAt(hard, 319, 180), 255);
    EXPECT_EQ(alphaAt(hard, 320, 180), 0);
}

TEST(MaskDrawingTest, UnderShowsEverythingAtFiftyFivePercent) {
    const CameraMask mask = maskFile("areas.json");
    const QImage full = MaskDrawing::overlay(mask, {}, false, small);
    const QImage under = MaskDrawing::overlay(mask, {}, true, small);
    int covered = 0;
    for (int y = 0; y < 90; ++y) {
        for (int x = 0; x < 160; ++x) {
            const int alpha = alphaAt(full, x, y);
            // A fully covered pixel goes from 255 to about 140. The factor applies to the finished
            // overlay, so softened borders are reduced in the same proportion and overlapping
            // layers do not add up.
            EXPECT_NEAR(alphaAt(under, x, y), alpha * 0.55, 1) << x << "," << y;
            covered += alpha == 255;
        }
    }
    // On an empty overlay the comparison would hold everywhere with 0 = 0, so enough opaque pixels
    // are required.
    EXPECT_GT(covered, 1000);
}

TEST(MaskDrawingTest, TheCropMapsIntoThePreviewUnlessItIsTheWholePicture) {
    struct Case {
        const char* name;
        QSizeF source;
        QRectF crop;
        // No value means there is nothing to outline: the crop is practically the whole picture,
        // or the source or crop has no size.
        std::optional<QRectF> mapped;
    };
    // The scale is 420 / 1920 = 0.21875, which takes 480 to 105, 270 to 59.0625, 960 to 210 and
    // 540 to 118.125. In the second case the edges are off by 5 on the left, 5 at the top, 0 on
    // the right and 2 at the bottom, under half a percent of 1920 (9.6) and of 1080 (5.4).
    const Case cases[] = {
        {"a quarter in the middle", {1920, 1080}, {480, 270, 960, 540},
         QRectF(105, 59.0625, 210, 118.125)},
        {"within half a percent of the whole", {1920, 1080}, {5, -5, 1915, 1087}, std::nullopt},
        {"no source size", {0, 0}, {480, 270, 960, 540}, std::nullopt},
        {"an empty crop", {1920, 1080}, {480, 270, 0, 540}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MaskDrawing::mappedCrop(c.source, c.crop, 420), c.mapped);
    }
    EXPECT_EQ(MaskDrawing::previewSize({0, 0}, 160), QSize(160, 90)) << "16:9 without a source";
    EXPECT_EQ(MaskDrawing::previewSize({640, 480}, 160), QSize(160, 120));
    // A width of 0 must give an empty size, so callers can tell that there is nothing to draw.
    EXPECT_TRUE(MaskDrawing::previewSize({1920, 1080}, 0).isEmpty());
}

TEST(MaskDrawingTest, APreviewWithoutSourceOrCropShowsNoDarkeningAndNoOutline) {
    const QColor accent(10, 96, 255);
    CameraMask off;
    for (const auto& [source, crop] :
         {std::pair{QSizeF(0, 0), QRectF(480, 270, 960, 540)},
          std::pair{QSizeF(1920, 1080), QRectF(4, 4, 1916, 1076)}}) {
        // In plain ARGB the grey can be read directly; premultiplied at 0.35 it would come out far
        // darker than 128.
        const QImage shown = MaskDrawing::preview(off, {}, source, crop, 160, accent)
                                 .convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(shown.size(), small);
        // Grey at 0.35 everywhere inside the rounded corners.
        for (const QPoint p : {QPoint(80, 45), QPoint(10, 10), QPoint(40, 20), QPoint(150, 80)}) {
            // 0.35 × 255 is about 89. With a source size the first crop would map to 40, 22.5, 80,
            // 45, so (10, 10) and (150, 80) lie where darkening would show, and the centre lies
            // where it would not.
            EXPECT_EQ(alphaAt(shown, p.x(), p.y()), 89) << p.x() << "," << p.y();
            // Half grey, within what 8-bit premultiplication at 0.35 keeps of it.
            EXPECT_NEAR(qGray(shown.pixel(p)), 128, 3);
        }
        EXPECT_EQ(alphaAt(shown, 0, 0), 0) << "clipped to rounded corners";
    }
}

// A golden compared within ±1 per channel; regenerate it with the command in <name>.command.
void expectGolden(const QImage& drawn, const std::string& name) {
    const QImage golden(QString::fromStdString((fixtures / "golden" / name).string()));
    // Leaves the helper early, so a golden that cannot be read is named as such instead of showing
    // up as a difference of 256.
    ASSERT_FALSE(golden.isNull()) << name;
    EXPECT_LE(largestDifference(drawn, golden), 1) << name;
    EXPECT_TRUE(fs::exists(fixtures / "golden" / (name + ".command"))) << name;
}

// A sample picture from the system's OpenCV documentation package and not from the source tree, so
// the test that needs it skips itself on a machine without it.
const char* messi = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";

QImage messiPicture() {
    QImageReader reader(messi);
    // Keeps the pixels as the file stores them, without applying any orientation given in its
    // metadata, so the golden does not depend on that.
    reader.setAutoTransform(false);
    return reader.read();
}

TEST(MaskDrawingTest, TheOverlayMatchesItsGoldens) {
    const CameraMask mask = maskFile("areas.json");
    // No camera picture is passed, so neither golden depends on the sample file and this test runs
    // on every machine.
    const Sources sources = MaskDrawing::sourcesFor(mask, {});
    expectGolden(MaskDrawing::overlay(mask, sources, false, small), "overlay-areas.png");
    expectGolden(MaskDrawing::overlay(mask, sources, true, small), "overlay-areas-under.png");
}

TEST(MaskDrawingTest, ThePreviewMatchesItsGoldenDarkensOutsideTheCropAndOutlinesIt) {
    const QImage picture = messiPicture();
    if (picture.isNull())
        GTEST_SKIP() << messi << " fehlt";
    const CameraMask mask = maskFile("rounded.json");
    const Sources sources = MaskDrawing::sourcesFor(mask, picture);
    // The accent is drawn into the golden as the crop's outline, so a visible change of this
    // colour means making the golden again.
    const QColor accent = platform::SystemStyle::color(platform::SystemStyle::Colour::accent, false);
    const QSizeF source(1920, 1080);
    const QImage shown =
        MaskDrawing::preview(mask, sources, source, QRectF(480, 270, 960, 540), 420, accent);
    expectGolden(shown, "preview-rounded.png");

    // Against the same preview of the whole picture, away from the corners and the outline.
    const QImage whole =
        MaskDrawing::preview(mask, sources, source, QRectF(0, 0, 1920, 1080), 420, accent);
    // 420 × 1080 / 1920 is 236.25, rounded to 236 rows.
    ASSERT_EQ(shown.size(), QSize(420, 236));
    int checked = 0;
    for (int y = 20; y < 216; y += 3) {
        for (int x = 20; x < 400; x += 3) {
            // The crop maps to x 105 to 315 and y 59 to 177. The excluded box is about 4 pixels
            // larger on each side, so the outline and its smooth edges do not disturb the
            // comparison.
            const bool nearCrop = x > 101 && x < 319 && y > 55 && y < 181;
            if (nearCrop)
                continue;
            const QRgb dark = shown.pixel(x, y);
            const QRgb under = whole.pixel(x, y);
            // Outside the crop the picture keeps 0.55 of its brightness. The tolerance allows for
            // both previews having been rounded to whole channel values.
            EXPECT_NEAR(qGreen(dark), qGreen(under) * 0.55, 1.5) << x << "," << y;
            EXPECT_NEAR(qRed(dark), qRed(under) * 0.55, 1.5) << x << "," << y;
            ++checked;
        }
    }
    // Makes sure the loop really compared pixels and did not skip nearly all of them.
    EXPECT_GT(checked, 1000);
    // The outline in the accent colour along the crop's top edge.
    int closest = 255 * 3;
    // The crop's top edge is at y = 59.06 and x = 210 is its middle. The line falls between whole
    // rows and mixes with the picture there, so the best match from five rows is taken and the
    // three channels together may be off by less than 60.
    for (int y = 57; y <= 61; ++y) {
        const QRgb p = shown.pixel(210, y);
        closest = std::min(closest, std::abs(qRed(p) - accent.red()) +
                                        std::abs(qGreen(p) - accent.green()) +
                                        std::abs(qBlue(p) - accent.blue()));
    }
    EXPECT_LT(closest, 60);
}

}  // namespace
}  // namespace tessora
