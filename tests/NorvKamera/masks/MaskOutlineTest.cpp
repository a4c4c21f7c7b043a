// The on-screen outlines of areas and frame shapes.

#include "NorvKamera/masks/MaskOutline.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tessora {
namespace {

MaskArea area(MaskArea::Kind kind, MaskRect rect, std::vector<MaskPoint> points = {}) {
    MaskArea result;
    result.kind = kind;
    result.rect = rect;
    result.points = std::move(points);
    return result;
}

TEST(MaskOutlineTest, AreasAreMappedIntoTheFrame) {
    const QRectF frame(10, 20, 200, 100);
    const MaskRect rect{.origin = {0.5, 0.5}, .width = -0.25, .height = 0.5};
    const struct {
        MaskArea area;
        QRectF bounds;
    } cases[] = {
        {area(MaskArea::Kind::rectangle, rect), QRectF(60, 70, 50, 50)},
        {area(MaskArea::Kind::oval, rect), QRectF(60, 70, 50, 50)},
        {area(MaskArea::Kind::polygon, rect, {{0, 0}, {1, 0}, {0.5, 1}}), QRectF(10, 20, 200, 100)},
    };
    for (const auto& c : cases) {
        const QPainterPath path = outline(c.area, frame);
        EXPECT_EQ(path.boundingRect(), c.bounds) << caseName(c.area.kind);
    }
    // The oval leaves the rectangle's corners out, the polygon is closed.
    EXPECT_FALSE(outline(cases[1].area, frame).contains(QPointF(61, 71)));
    EXPECT_TRUE(outline(cases[0].area, frame).contains(QPointF(61, 71)));
    const QPainterPath triangle = outline(cases[2].area, frame);
    EXPECT_EQ(triangle.elementCount(), 4);
    EXPECT_EQ(QPointF(triangle.elementAt(3)), QPointF(10, 20));
    EXPECT_TRUE(outline(area(MaskArea::Kind::polygon, rect), frame).isEmpty());
}

TEST(MaskOutlineTest, FrameShapes) {
    const QRectF wide(0, 0, 320, 180);
    EXPECT_EQ(outline(FrameShape::Kind::square, wide, 0.2).boundingRect(), wide);
    EXPECT_EQ(outline(FrameShape::Kind::oval, wide, 0.2).boundingRect(), wide);
    EXPECT_EQ(outline(FrameShape::Kind::circle, wide, 0.2).boundingRect(), QRectF(70, 0, 180, 180));
    EXPECT_EQ(outline(FrameShape::Kind::circle, QRectF(0, 0, 100, 300), 0).boundingRect(),
              QRectF(0, 100, 100, 100));
    // The corner is radius × height, at most half the shorter side, without a lower bound.
    const struct {
        double radius;
        double corner;
    } corners[] = {{0.1, 18}, {0.9, 90}, {0, 0}, {-1, 0}};
    for (const auto& c : corners) {
        const QPainterPath rounded = outline(FrameShape::Kind::rounded, wide, c.radius);
        EXPECT_EQ(rounded.boundingRect(), wide);
        // On the diagonal a circular corner of c leaves out the first c × (1 − 1/√2).
        const double inside = c.corner * (1 - M_SQRT1_2);
        EXPECT_TRUE(rounded.contains(QPointF(inside + 0.5, inside + 0.5))) << c.radius;
        if (c.corner > 0)
            EXPECT_FALSE(rounded.contains(QPointF(inside - 1, inside - 1))) << c.radius;
    }
}

}  // namespace
}  // namespace tessora
