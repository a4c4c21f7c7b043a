// Coverage, presets, moving areas, point counts, colours, titles and hashing of the mask model.

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include <QString>
#include <gtest/gtest.h>

#include "NorvKamera/masks/CameraMask.h"

namespace tessora {
namespace {

// Width and height go in as given, negative ones too, so the tests can build rectangles that run
// left or up from their origin.
MaskArea rectangle(double x, double y, double w, double h, bool visible = true) {
    MaskArea area;
    area.kind = MaskArea::Kind::rectangle;
    area.rect = {.origin = {x, y}, .width = w, .height = h};
    area.visible = visible;
    return area;
}

// The points lie on one horizontal line, so the polygon encloses nothing. That is enough here,
// because coverage depends on the number of points and not on the enclosed area.
MaskArea polygon(std::size_t points) {
    MaskArea area;
    area.kind = MaskArea::Kind::polygon;
    for (std::size_t i = 0; i < points; ++i)
        area.points.push_back({0.1 * static_cast<double>(i), 0.2});
    return area;
}

MaskStroke stroke(bool erase, std::size_t points) {
    MaskStroke s{.width = 0.03, .erase = erase, .points = {}};
    for (std::size_t i = 0; i < points; ++i)
        s.points.push_back({0.5, 0.1 * static_cast<double>(i)});
    return s;
}

// Each change is applied to a fresh default mask, so a row names just what differs from it.
struct CoverageCase {
    const char* name;
    std::function<void(CameraMask&)> change;
    bool covered;
};

// The rows sit close to either side of each limit. Edges are judged one by one: four of 0.0009 add
// up to 0.0036 and still do not count, while a single 0.001 does. A rectangle 0.002 wide is too
// narrow and 0.0021 is enough. A negative width counts by its size, a polygon needs three points,
// and a brush needs a visible painting stroke that has points.
TEST(MaskCoverageTest, FollowsTheCoverageRules) {
    const std::vector<CoverageCase> cases{
        {"default", [](CameraMask&) {}, false},
        {"edges just below", [](CameraMask& m) { m.edges = {0.0009, 0.0009, 0.0009, 0.0009}; },
         false},
        {"one edge of 0.001", [](CameraMask& m) { m.edges.right = 0.001; }, true},
        {"rectangle 0.002 wide",
         [](CameraMask& m) { m.areas.push_back(rectangle(0.1, 0.1, 0.002, 0.5)); }, false},
        {"rectangle 0.0021 wide",
         [](CameraMask& m) { m.areas.push_back(rectangle(0.1, 0.1, 0.0021, 0.5)); }, true},
        {"negative-width rectangle",
         [](CameraMask& m) { m.areas.push_back(rectangle(0.5, 0.1, -0.2, 0.5)); }, true},
        {"hidden rectangle",
         [](CameraMask& m) { m.areas.push_back(rectangle(0.1, 0.1, 0.3, 0.3, false)); }, false},
        {"polygon of 3", [](CameraMask& m) { m.areas.push_back(polygon(3)); }, true},
        {"polygon of 2", [](CameraMask& m) { m.areas.push_back(polygon(2)); }, false},
        {"hidden polygon",
         [](CameraMask& m) {
             // The helper takes no visibility, so the flag is changed on the copy already in the
             // list.
             m.areas.push_back(polygon(4));
             m.areas.back().visible = false;
         },
         false},
        {"painting stroke", [](CameraMask& m) { m.brush.strokes.push_back(stroke(false, 1)); },
         true},
        {"only erasing strokes",
         [](CameraMask& m) { m.brush.strokes = {stroke(true, 3), stroke(true, 1)}; }, false},
        {"painting stroke without points",
         [](CameraMask& m) { m.brush.strokes.push_back(stroke(false, 0)); }, false},
        {"hidden brush",
         [](CameraMask& m) {
             m.brush.strokes.push_back(stroke(false, 2));
             m.brush.visible = false;
         },
         false},
        {"frame shape alone", [](CameraMask& m) { m.shape.kind = FrameShape::Kind::circle; },
         false},
    };
    for (const CoverageCase& c : cases) {
        CameraMask mask;
        c.change(mask);
        EXPECT_EQ(mask.hasCoverage(), c.covered) << c.name;
    }
}

// Coverage says only whether there is something to draw. A caller that wants to know whether the
// mask is in effect has to look at enabled as well.
TEST(MaskCoverageTest, EnabledIsNotPartOfIt) {
    CameraMask mask;
    mask.edges.top = 0.1;
    EXPECT_TRUE(mask.hasCoverage());
    mask.enabled = true;
    EXPECT_TRUE(mask.hasCoverage());
}

// Erasing strokes count here although they give no coverage: 2 + 5 + 1 = 8 in the last row, with
// the five points of the eraser included.
TEST(MaskBrushTest, PointCountIncludesErasingStrokes) {
    const struct {
        std::vector<MaskStroke> strokes;
        std::size_t count;
    } cases[] = {
        {{}, 0},
        {{stroke(false, 0)}, 0},
        {{stroke(false, 3)}, 3},
        {{stroke(false, 2), stroke(true, 5), stroke(false, 1)}, 8},
    };
    for (const auto& c : cases) {
        MaskBrush brush;
        brush.strokes = c.strokes;
        EXPECT_EQ(brush.pointCount(), c.count);
    }
}

// The area is a polygon that also carries a rectangle, and both are expected to move: offsetBy
// does not go by the kind. It returns a new area and leaves the old one as it was, which is why
// each move can start from the same values.
TEST(MaskAreaTest, OffsetByMovesRectangleAndPointsOnly) {
    MaskArea area = polygon(3);
    // The negative width must come back as -0.1: moving shifts the origin and does not normalise
    // the rectangle.
    area.rect = {.origin = {0.2, 0.3}, .width = -0.1, .height = 0.4};
    area.fill = {.kind = MaskFill::Kind::gradient, .color = MaskColor::wood, .feather = 0.03};
    area.visible = false;
    area.id = *base::Uuid::parse("00000000-0000-4000-8000-000000000007");

    const struct {
        double dx;
        double dy;
    } moves[] = {{0, 0}, {0.1, -0.2}, {-1.5, 2}};
    // The last move takes the origin to 0.2 - 1.5 = -1.3 and 0.3 + 2 = 2.3, well outside the
    // frame, so positions are not clamped.
    for (const auto& move : moves) {
        const MaskArea moved = area.offsetBy(move.dx, move.dy);
        // Sums are compared with room for rounding; width and height below are compared exactly
        // because nothing is added to them.
        EXPECT_DOUBLE_EQ(moved.rect.origin.x, 0.2 + move.dx);
        EXPECT_DOUBLE_EQ(moved.rect.origin.y, 0.3 + move.dy);
        EXPECT_EQ(moved.rect.width, -0.1);
        EXPECT_EQ(moved.rect.height, 0.4);
        // Asserted, not just expected, because the loop below indexes three points.
        ASSERT_EQ(moved.points.size(), 3U);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(moved.points[i].x, area.points[i].x + move.dx);
            EXPECT_DOUBLE_EQ(moved.points[i].y, area.points[i].y + move.dy);
        }
        // The id is kept, so a moved area still counts as the same one and not as a copy with a
        // new identity.
        EXPECT_EQ(moved.id, area.id);
        EXPECT_EQ(moved.kind, area.kind);
        EXPECT_EQ(moved.fill, area.fill);
        EXPECT_EQ(moved.visible, area.visible);
    }
}

// Goes through every kind, so a kind added to allKinds is expected to use no colour unless this
// condition is extended too.
TEST(MaskFillTest, UsesColorForColorAndGradientOnly) {
    for (const MaskFill::Kind kind : MaskFill::allKinds) {
        EXPECT_EQ(usesColor(kind),
                  kind == MaskFill::Kind::color || kind == MaskFill::Kind::gradient)
            << caseName(kind);
    }
}

// What a preset must produce. One number serves top and bottom and another left and right, since
// presets are symmetric. The shape's fill has no feather column because it is expected to be 0 in
// each case.
struct PresetCase {
    MaskPreset preset;
    double topBottom;
    double leftRight;
    MaskFill edgeFill;
    FrameShape::Kind shape;
    MaskFill::Kind shapeFill;
    MaskColor shapeColor;
};

TEST(MaskPresetTest, SetsEdgesFillsAndShape) {
    using K = MaskFill::Kind;
    using C = MaskColor;
    using S = FrameShape::Kind;
    // The first three presets work with edge bands and a square frame, whose fill is plain night.
    // The last three have no bands, and their shape takes the kind and colour of the edge fill.
    const PresetCase cases[] = {
        {MaskPreset::narrowEdges, 0.04, 0.04, {K::blur, C::night, 0.025}, S::square, K::color,
         C::night},
        {MaskPreset::sides, 0, 0.14, {K::blur, C::night, 0.045}, S::square, K::color, C::night},
        {MaskPreset::widescreen, 0.13, 0, {K::black, C::black, 0}, S::square, K::color, C::night},
        {MaskPreset::rounded, 0, 0, {K::color, C::night, 0.02}, S::rounded, K::color, C::night},
        {MaskPreset::oval, 0, 0, {K::gradient, C::blue, 0.02}, S::oval, K::gradient, C::blue},
        {MaskPreset::circle, 0, 0, {K::blur, C::night, 0.02}, S::circle, K::blur, C::night},
    };
    // The start differs from what the presets set, so a value left over from it would be noticed.
    // applyPreset returns a new mask, so all cases can share this one.
    CameraMask start;
    start.edges = {0.3, 0.2, 0.1, 0.05};
    start.shape = {.kind = S::oval,
                   .radius = 0.4,
                   .fill = {.kind = K::picture, .color = C::wood, .feather = 0.07}};
    start.brush.strokes.push_back(stroke(false, 2));
    start.brush.visible = false;
    start.brush.fill = {.kind = K::picture, .color = C::green, .feather = 0.05};
    for (const PresetCase& c : cases) {
        const CameraMask mask = start.applyPreset(c.preset);
        EXPECT_TRUE(mask.enabled);
        EXPECT_EQ(mask.preset, c.preset);
        // The edges are replaced, not merged: for widescreen, 0.3, 0.2, 0.1, 0.05 become 0.13,
        // 0.13, 0, 0.
        EXPECT_EQ(mask.edges, (MaskEdges{c.topBottom, c.topBottom, c.leftRight, c.leftRight}))
            << caseName(c.preset);
        EXPECT_EQ(mask.edgeFill, c.edgeFill) << caseName(c.preset);
        EXPECT_EQ(mask.shape.kind, c.shape);
        // The radius returns to 0.14 for every preset, even those whose shape is square, and the
        // 0.4 of the start is lost.
        EXPECT_EQ(mask.shape.radius, 0.14);
        EXPECT_EQ(mask.shape.fill, (MaskFill{c.shapeFill, c.shapeColor, 0}));
        // The brush takes kind and colour from the edge fill but keeps its own feather:
        // narrowEdges has an edge feather of 0.025 and the brush stays at 0.05. Its strokes and
        // its visibility are not touched either.
        EXPECT_EQ(mask.brush.fill, (MaskFill{c.edgeFill.kind, c.edgeFill.color, 0.05}));
        EXPECT_EQ(mask.brush.strokes, start.brush.strokes);
        EXPECT_FALSE(mask.brush.visible);
    }
}

TEST(MaskPresetTest, WidescreenOverPictureAreasKeepsFeathersAndPicture) {
    CameraMask mask;
    mask.picture = "wald.png";
    for (const double feather : {0.01, 0.06}) {
        // The feather also decides the visibility, so the area with 0.01 is hidden and the one
        // with 0.06 is shown. The preset has to recolour both and leave the hidden one hidden.
        MaskArea area = rectangle(0.1, 0.1, 0.2, 0.2, feather > 0.05);
        area.fill = {
            .kind = MaskFill::Kind::picture, .color = MaskColor::green, .feather = feather};
        mask.areas.push_back(area);
    }
    const CameraMask result = mask.applyPreset(MaskPreset::widescreen);
    ASSERT_EQ(result.areas.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(result.areas[i].fill.kind, MaskFill::Kind::black);
        EXPECT_EQ(result.areas[i].fill.color, MaskColor::black);
        EXPECT_EQ(result.areas[i].fill.feather, mask.areas[i].fill.feather);
        EXPECT_EQ(result.areas[i].rect, mask.areas[i].rect);
        EXPECT_EQ(result.areas[i].visible, mask.areas[i].visible);
    }
    // The picture's name stays in the mask although the areas no longer use it as their fill.
    EXPECT_EQ(result.picture, "wald.png");
}

// Without a preset the mask comes back equal, and unlike with a real preset it is not switched on.
TEST(MaskPresetTest, NoPresetChangesNothing) {
    CameraMask mask;
    mask.edges.top = 0.2;
    EXPECT_EQ(mask.applyPreset(std::nullopt), mask);
    EXPECT_FALSE(mask.applyPreset(std::nullopt).enabled);
}

TEST(MaskColorTest, ComponentsFollowTheTable) {
    const struct {
        MaskColor color;
        MaskRGB rgb;
    } cases[] = {
        {MaskColor::night, {0.114, 0.141, 0.188}}, {MaskColor::blue, {0.227, 0.353, 0.549}},
        {MaskColor::green, {0.31, 0.478, 0.353}},  {MaskColor::wood, {0.541, 0.353, 0.235}},
        {MaskColor::light, {0.91, 0.886, 0.839}},  {MaskColor::black, {0, 0, 0}},
    };
    // Compared exactly, so the table in the model has to hold these very decimals.
    for (const auto& c : cases)
        EXPECT_EQ(rgb(c.color), c.rgb) << caseName(c.color);
}

TEST(MaskTitlesTest, GermanDisplayNames) {
    EXPECT_EQ(title(MaskFill::Kind::blur), QStringLiteral("Unschärfe"));
    EXPECT_EQ(title(MaskFill::Kind::picture), QStringLiteral("Bild"));
    EXPECT_EQ(title(MaskColor::night), QStringLiteral("Nachtblau"));
    EXPECT_EQ(title(MaskColor::light), QStringLiteral("Hell"));
    EXPECT_EQ(title(FrameShape::Kind::square), QStringLiteral("Eckig"));
    EXPECT_EQ(title(FrameShape::Kind::circle), QStringLiteral("Kreis"));
    EXPECT_EQ(title(MaskPreset::narrowEdges), QStringLiteral("Ränder schmal"));
    EXPECT_EQ(title(MaskPreset::sides), QStringLiteral("Seiten weg"));
    EXPECT_EQ(title(MaskPreset::widescreen), QStringLiteral("Breitbild"));
    // The loops cover the cases not spelled out above: a case listed there without a title fails
    // here.
    for (const MaskFill::Kind kind : MaskFill::allKinds)
        EXPECT_FALSE(title(kind).isEmpty());
    for (const MaskColor color : allMaskColors)
        EXPECT_FALSE(title(color).isEmpty());
    for (const FrameShape::Kind kind : FrameShape::allKinds)
        EXPECT_FALSE(title(kind).isEmpty());
    for (const MaskPreset preset : allMaskPresets)
        EXPECT_FALSE(title(preset).isEmpty());
}

// Equal values must have equal hashes, or unordered containers would miss entries. Equality is
// looser than the stored numbers in two ways, tried in turn: rectangles drawn from opposite
// corners, and the two zeros.
TEST(MaskHashTest, EqualValuesHashEqually) {
    MaskArea normalised = rectangle(0.25, 0.25, 0.5, 0.25);
    // Running back from its origin, it covers the same place: 0.75 - 0.5 = 0.25 and 0.5 - 0.25 =
    // 0.25. These fractions are exact in binary, so rounding cannot disturb the comparison.
    MaskArea negative = rectangle(0.75, 0.5, -0.5, -0.25);
    ASSERT_EQ(normalised, negative);
    EXPECT_EQ(std::hash<MaskArea>{}(normalised), std::hash<MaskArea>{}(negative));
    EXPECT_EQ(std::hash<MaskRect>{}(normalised.rect), std::hash<MaskRect>{}(negative.rect));

    CameraMask zero;
    CameraMask negativeZero;
    negativeZero.edges.top = -0.0;
    negativeZero.shape.fill.feather = -0.0;
    // Makes sure the sign is really stored; otherwise the two masks would be the same to the bit
    // and the hash check would prove nothing.
    ASSERT_TRUE(std::signbit(negativeZero.edges.top));
    ASSERT_EQ(zero, negativeZero);
    EXPECT_EQ(std::hash<CameraMask>{}(zero), std::hash<CameraMask>{}(negativeZero));

    // The same two rectangles again, now inside a mask, whose hash has to take over the normalised
    // form for its areas.
    CameraMask withAreas = zero;
    withAreas.areas = {normalised};
    CameraMask withNegative = zero;
    withNegative.areas = {negative};
    EXPECT_EQ(std::hash<CameraMask>{}(withAreas), std::hash<CameraMask>{}(withNegative));
}

// Differing hashes are no general guarantee, since collisions are allowed, but for these fixed
// masks an equal hash would mean that the field was left out. An optional that is set has to be
// told from one that is not.
TEST(MaskHashTest, OptionalsAndFieldsAreTold) {
    CameraMask base;
    CameraMask withPicture = base;
    withPicture.picture = "";
    CameraMask withPreset = base;
    withPreset.preset = MaskPreset::narrowEdges;
    CameraMask moved = base;
    moved.edges.left = 0.1;
    const std::size_t h = std::hash<CameraMask>{}(base);
    EXPECT_NE(h, std::hash<CameraMask>{}(withPicture));
    EXPECT_NE(h, std::hash<CameraMask>{}(withPreset));
    EXPECT_NE(h, std::hash<CameraMask>{}(moved));
}

}  // namespace
}  // namespace tessora
