#pragma once
// The camera mask (edge bands, up to six shapes, brush strokes, a frame shape, each with a fill)
// that each profile stores under "mask", with its JSON writer and tolerant reader. Called by the
// settings reader, frame pipeline, mask editor and renderer; plain values, any thread.
// decodeCameraMask fails only for a non-object; any other unreadable part takes its default and
// is noted in the DecodeContext. Positions are picture fractions, y growing downwards.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/DecodeContext.h"
#include "base/Uuid.h"

class QString;

namespace tessora {

// Doubles compare with ==, so 0 equals -0 wherever equality is defaulted below.

struct MaskPoint {
    double x = 0;
    double y = 0;

    bool operator==(const MaskPoint&) const = default;
};

// Origin is the top-left corner. Width or height may be stored negative; consumers normalise.
struct MaskRect {
    MaskPoint origin;
    double width = 0;
    double height = 0;

    // The same rectangle with the origin moved so that width and height are not negative.
    MaskRect normalized() const;

    bool operator==(const MaskRect&) const = default;
};

enum class MaskColor { night, blue, green, wood, light, black };
inline constexpr std::array allMaskColors{MaskColor::night, MaskColor::blue,  MaskColor::green,
                                          MaskColor::wood,  MaskColor::light, MaskColor::black};

enum class MaskPreset { narrowEdges, sides, widescreen, rounded, oval, circle };
inline constexpr std::array allMaskPresets{MaskPreset::narrowEdges, MaskPreset::sides,
                                           MaskPreset::widescreen,  MaskPreset::rounded,
                                           MaskPreset::oval,        MaskPreset::circle};

// Covered bands, measured inwards: top and bottom in picture heights, left and right in widths.
struct MaskEdges {
    // At least a tenth of the picture stays uncovered in each direction.
    static constexpr double maxInset = 0.45;

    double top = 0;
    double bottom = 0;
    double left = 0;
    double right = 0;

    // Non-finite or negative values become 0, values above maxInset become maxInset.
    MaskEdges clamped() const;

    bool operator==(const MaskEdges&) const = default;
};

struct MaskFill {
    enum class Kind { black, color, blur, gradient, picture };
    static constexpr std::array allKinds{Kind::black, Kind::color, Kind::blur, Kind::gradient,
                                         Kind::picture};

    Kind kind = Kind::blur;
    // Kept for every kind, used by color and gradient only.
    MaskColor color = MaskColor::night;
    // Softness of a covered shape's border, in picture heights.
    double feather = 0.02;

    bool operator==(const MaskFill&) const = default;
};

// Whether the kind shows a colour choice: color and gradient.
bool usesColor(MaskFill::Kind kind);

struct MaskArea {
    enum class Kind { rectangle, oval, polygon };

    base::Uuid id;
    Kind kind = Kind::rectangle;
    // The rectangle of a rectangle, the bounding box of an oval; polygons ignore it.
    MaskRect rect;
    // A polygon's corners in drawing order, closed back to the first; the other kinds ignore it.
    std::vector<MaskPoint> points;
    MaskFill fill;
    // A hidden area is kept but neither drawn nor counted as coverage.
    bool visible = true;

    // The same area moved by (dx, dy): its rectangle and every point.
    MaskArea offsetBy(double dx, double dy) const;

    // Rectangles compare normalised, so a negative width equals its normalised form.
    bool operator==(const MaskArea& other) const;
};

struct MaskStroke {
    // Line width in picture WIDTHS.
    double width = 0;
    // An erasing stroke removes earlier painting under it.
    bool erase = false;
    std::vector<MaskPoint> points;

    bool operator==(const MaskStroke&) const = default;
};

struct MaskBrush {
    std::vector<MaskStroke> strokes;
    MaskFill fill;
    bool visible = true;

    // Visible, with at least one painting stroke of at least one point.
    bool hasCoverage() const;
    // Points over all strokes, erasing ones included.
    std::size_t pointCount() const;

    bool operator==(const MaskBrush&) const = default;
};

// The shape of the whole output picture; the fill shows outside it (its feather has no effect).
struct FrameShape {
    enum class Kind { square, rounded, oval, circle };
    static constexpr std::array allKinds{Kind::square, Kind::rounded, Kind::oval, Kind::circle};

    Kind kind = Kind::square;
    // Corner radius of `rounded`, in picture heights.
    double radius = 0.14;
    MaskFill fill{.kind = MaskFill::Kind::color, .color = MaskColor::night, .feather = 0};

    bool operator==(const FrameShape&) const = default;
};

struct CameraMask {
    static constexpr std::size_t maxAreas = 6;

    bool enabled = false;
    // The preset last chosen; some edits set it back to none.
    std::optional<MaskPreset> preset;
    MaskEdges edges;
    MaskFill edgeFill;
    // Drawn in order, a later area over an earlier one; at most maxAreas.
    std::vector<MaskArea> areas;
    MaskBrush brush;
    FrameShape shape;
    // A file name in the support folder "Hintergründe", kept as stored. It comes from a leniently
    // read document: whoever builds a path from it must check base::isSafeFileName first.
    std::optional<std::string> picture;

    // What built-in profiles carry and what an unreadable stored mask becomes.
    static CameraMask defaults() { return {}; }

    // Whether anything is covered: an edge of at least 0.001, a visible area of some size, or
    // the brush. Neither `enabled` nor the frame shape counts; callers test those themselves.
    bool hasCoverage() const;
    // The mask switched on with the preset's edges, edge fill and frame shape; every area's and
    // the brush's fill takes the edge fill's kind and colour (feathers stay). None: unchanged.
    CameraMask applyPreset(std::optional<MaskPreset> preset) const;

    bool operator==(const CameraMask&) const = default;
};

// sRGB-encoded components, 0…1, of a mask colour.
struct MaskRGB {
    double red = 0;
    double green = 0;
    double blue = 0;

    bool operator==(const MaskRGB&) const = default;
};
MaskRGB rgb(MaskColor color);

// The localised display names ("Unschärfe", "Nachtblau", "Kreis", "Ränder schmal" ...).
QString title(MaskFill::Kind kind);
QString title(MaskColor color);
QString title(FrameShape::Kind kind);
QString title(MaskPreset preset);

// The stored text of each case: its name ("narrowEdges", "blur", "night", "rectangle" ...).
std::string_view caseName(MaskColor color);
std::string_view caseName(MaskPreset preset);
std::string_view caseName(MaskFill::Kind kind);
std::string_view caseName(MaskArea::Kind kind);
std::string_view caseName(FrameShape::Kind kind);

// Writers: keys in declaration order; a point is [x, y], a rectangle [[x, y], [w, h]]; `preset`
// and `picture` only when set. Nothing is clamped or limited here.
nlohmann::ordered_json encode(const MaskPoint& point);
nlohmann::ordered_json encode(const MaskRect& rect);
nlohmann::ordered_json encode(const MaskEdges& edges);
nlohmann::ordered_json encode(const MaskFill& fill);
nlohmann::ordered_json encode(const MaskArea& area);
nlohmann::ordered_json encode(const MaskStroke& stroke);
nlohmann::ordered_json encode(const MaskBrush& brush);
nlohmann::ordered_json encode(const FrameShape& shape);
nlohmann::ordered_json encode(const CameraMask& mask);

// The component readers are strict: every key present and readable, else a failure naming the
// first bad member. Exceptions: a brush drops a bad stroke alone (noted in the context), and
// edges are returned as stored (decodeCameraMask clamps them).
base::Decoded<MaskPoint> decodeMaskPoint(const nlohmann::json& value, base::DecodeContext& context);
base::Decoded<MaskRect> decodeMaskRect(const nlohmann::json& value, base::DecodeContext& context);
base::Decoded<MaskEdges> decodeMaskEdges(const nlohmann::json& value, base::DecodeContext& context);
base::Decoded<MaskFill> decodeMaskFill(const nlohmann::json& value, base::DecodeContext& context);
base::Decoded<MaskArea> decodeMaskArea(const nlohmann::json& value, base::DecodeContext& context);
base::Decoded<MaskStroke> decodeMaskStroke(const nlohmann::json& value,
                                           base::DecodeContext& context);
base::Decoded<MaskBrush> decodeMaskBrush(const nlohmann::json& value, base::DecodeContext& context);
base::Decoded<FrameShape> decodeFrameShape(const nlohmann::json& value,
                                           base::DecodeContext& context);

// Tolerant: each key on its own, a missing or null one silently at its default, an unreadable
// one at its default and noted; bad areas are dropped alone, areas past maxAreas cut off (noted);
// edges always clamped. Fails only when `value` is not an object.
base::Decoded<CameraMask> decodeCameraMask(const nlohmann::json& value,
                                           base::DecodeContext& context);

}  // namespace tessora

// Hashes over the fields equality compares, in declaration order: rectangles normalised, -0 as 0,
// optionals as a presence flag and their value. Equal values hash equally.
template <>
struct std::hash<tessora::MaskPoint> {
    std::size_t operator()(const tessora::MaskPoint& value) const noexcept;
};
template <>
struct std::hash<tessora::MaskRect> {
    std::size_t operator()(const tessora::MaskRect& value) const noexcept;
};
template <>
struct std::hash<tessora::MaskEdges> {
    std::size_t operator()(const tessora::MaskEdges& value) const noexcept;
};
template <>
struct std::hash<tessora::MaskFill> {
    std::size_t operator()(const tessora::MaskFill& value) const noexcept;
};
template <>
struct std::hash<tessora::MaskArea> {
    std::size_t operator()(const tessora::MaskArea& value) const noexcept;
};
template <>
struct std::hash<tessora::MaskStroke> {
    std::size_t operator()(const tessora::MaskStroke& value) const noexcept;
};
template <>
struct std::hash<tessora::MaskBrush> {
    std::size_t operator()(const tessora::MaskBrush& value) const noexcept;
};
template <>
struct std::hash<tessora::FrameShape> {
    std::size_t operator()(const tessora::FrameShape& value) const noexcept;
};
template <>
struct std::hash<tessora::CameraMask> {
    std::size_t operator()(const tessora::CameraMask& value) const noexcept;
};
