// The mask model's rules beside its JSON form (CameraMask.cpp): coverage, presets, moving an
// area, colours, display names and hashing.

#include <QCoreApplication>
#include <QString>

#include "NorvKamera/backgrounds/RecordHash.h"
#include "NorvKamera/masks/CameraMask.h"

namespace tessora {

namespace {

// Edges below this and shapes not larger than minimumSide cover nothing a viewer would see.
constexpr double minimumEdge = 0.001;
constexpr double minimumSide = 0.002;

// One preset's recipe. The edges come in pairs, so a preset is symmetric about the centre of the
// frame. edgeFill carries its own feather, while the shape's fill is held as kind and colour
// because applyPreset gives it no feather.
struct PresetValues {
    double topBottom;
    double leftRight;
    MaskFill edgeFill;
    FrameShape::Kind shapeKind;
    MaskFill::Kind shapeFillKind;
    MaskColor shapeFillColor;
};

// Edge values are shares of the frame's height or width: widescreen covers 0.13 at the top and at
// the bottom and leaves 0.74 of the height. Presets that only shape the frame keep the edges at 0,
// yet their edge fill still matters, since applyPreset hands its kind and colour to the areas and
// the brush.
PresetValues presetValues(MaskPreset preset) {
    using K = MaskFill::Kind;
    using C = MaskColor;
    using S = FrameShape::Kind;
    // There is no default branch, so a compiler that checks enum switches can point out a preset
    // added without values here.
    switch (preset) {
    case MaskPreset::narrowEdges:
        return {0.04, 0.04, {K::blur, C::night, 0.025}, S::square, K::color, C::night};
    case MaskPreset::sides:
        return {0, 0.14, {K::blur, C::night, 0.045}, S::square, K::color, C::night};
    case MaskPreset::widescreen:
        return {0.13, 0, {K::black, C::black, 0}, S::square, K::color, C::night};
    case MaskPreset::rounded:
        return {0, 0, {K::color, C::night, 0.02}, S::rounded, K::color, C::night};
    case MaskPreset::oval:
        return {0, 0, {K::gradient, C::blue, 0.02}, S::oval, K::gradient, C::blue};
    case MaskPreset::circle:
        return {0, 0, {K::blur, C::night, 0.02}, S::circle, K::blur, C::night};
    }
    // Reached only by a value outside the cases above. It gives no edges and a square frame, so
    // such a preset masks nothing by itself.
    return {0, 0, {}, S::square, K::color, C::night};
}

// Hashing feeds -0 as 0, as equality treats them alike.
double hashable(double value) { return value == 0 ? 0.0 : value; }

void addPoint(RecordHash& hash, const MaskPoint& point) {
    hash.addNumber(hashable(point.x));
    hash.addNumber(hashable(point.y));
}

// The count goes in before the points, so a list's length is part of what is hashed and the fields
// fed after it stay apart from its coordinates.
void addPoints(RecordHash& hash, const std::vector<MaskPoint>& points) {
    hash.add(points.size());
    for (const MaskPoint& point : points)
        addPoint(hash, point);
}

}  // namespace

// Tells whether a fill's colour has an effect. Black, blur and picture keep a colour in the
// record, but fillView in MaskDrawing.cpp does not read it for them.
bool usesColor(MaskFill::Kind kind) {
    return kind == MaskFill::Kind::color || kind == MaskFill::Kind::gradient;
}

// Returns a moved copy and leaves this area alone. Rectangle and points both move, whatever the
// kind, so the two stay in step. Nothing is clamped: an origin of 0.9 moved by 0.2 ends at 1.1.
// The id is kept, so the result still stands for the same area.
MaskArea MaskArea::offsetBy(double dx, double dy) const {
    MaskArea moved = *this;
    moved.rect.origin.x += dx;
    moved.rect.origin.y += dy;
    for (MaskPoint& point : moved.points) {
        point.x += dx;
        point.y += dy;
    }
    return moved;
}

// A cheap test on the strokes, not on pixels: one painting stroke with a point is enough, even if
// a later erasing stroke wipes it out again. Erasing strokes alone give false, as there is nothing
// for them to clear.
bool MaskBrush::hasCoverage() const {
    if (!visible)
        return false;
    for (const MaskStroke& stroke : strokes) {
        if (!stroke.erase && !stroke.points.empty())
            return true;
    }
    return false;
}

// Erasing strokes count too, and visibility plays no part: the sum measures stored points, not
// what is drawn.
std::size_t MaskBrush::pointCount() const {
    std::size_t count = 0;
    for (const MaskStroke& stroke : strokes)
        count += stroke.points.size();
    return count;
}

// Looks at edges, areas and brush. Neither enabled nor the frame shape is consulted, so a caller
// for whom those matter has to check them as well.
bool CameraMask::hasCoverage() const {
    // The limit itself counts: an edge of exactly 0.001 is coverage, whereas a rectangle's side of
    // exactly 0.002 below is not.
    if (edges.top >= minimumEdge || edges.bottom >= minimumEdge || edges.left >= minimumEdge ||
        edges.right >= minimumEdge)
        return true;
    for (const MaskArea& area : areas) {
        if (!area.visible)
            continue;
        if (area.kind == MaskArea::Kind::polygon) {
            // Three points make a polygon. Its surface is not computed, so three points on one
            // line pass as well.
            if (area.points.size() > 2)
                return true;
        } else {
            // Both sides have to exceed the limit: a strip 0.5 wide and 0.002 high covers nothing.
            const MaskRect rect = area.rect.normalized();
            if (rect.width > minimumSide && rect.height > minimumSide)
                return true;
        }
    }
    return brush.hasCoverage();
}

// Works on a copy. Without a preset the mask comes back unchanged, including the preset it already
// names. With one, edges, edge fill and frame shape are replaced, while the areas' geometry, the
// brush strokes and the picture stay.
CameraMask CameraMask::applyPreset(std::optional<MaskPreset> chosen) const {
    if (!chosen)
        return *this;
    const PresetValues values = presetValues(*chosen);
    CameraMask mask = *this;
    // Choosing a preset also switches the mask on.
    mask.enabled = true;
    mask.preset = chosen;
    mask.edges = {.top = values.topBottom,
                  .bottom = values.topBottom,
                  .left = values.leftRight,
                  .right = values.leftRight};
    mask.edgeFill = values.edgeFill;
    mask.shape.kind = values.shapeKind;
    // Takes the radius of a default-constructed FrameShape, so a radius set earlier does not leak
    // into the preset.
    mask.shape.radius = FrameShape{}.radius;
    mask.shape.fill = {.kind = values.shapeFillKind, .color = values.shapeFillColor, .feather = 0};
    // Copies kind and colour but not feather, so each area and the brush keep their own softness.
    // After narrowEdges, an area with feather 0.1 is filled with blur and still has 0.1, not the
    // preset's 0.025.
    const auto follow = [&](MaskFill& fill) {
        fill.kind = values.edgeFill.kind;
        fill.color = values.edgeFill.color;
    };
    // Hidden areas are changed too, so one shown again later matches the rest.
    for (MaskArea& area : mask.areas)
        follow(area.fill);
    follow(mask.brush.fill);
    return mask;
}

// Components run from 0 to 1, as QColor::fromRgbF expects. Night's red of 0.114 is about 29 of
// 255.
MaskRGB rgb(MaskColor color) {
    switch (color) {
    case MaskColor::night: return {0.114, 0.141, 0.188};
    case MaskColor::blue: return {0.227, 0.353, 0.549};
    case MaskColor::green: return {0.31, 0.478, 0.353};
    case MaskColor::wood: return {0.541, 0.353, 0.235};
    case MaskColor::light: return {0.91, 0.886, 0.839};
    case MaskColor::black: return {0, 0, 0};
    }
    return {};
}

// Context, German source text and disambiguation together form the key Qt looks up. Changing any
// of the three loses the existing translation until the catalogues are updated.
QString title(MaskFill::Kind kind) {
    switch (kind) {
    case MaskFill::Kind::black:
        return QCoreApplication::translate("MaskFill", "Schwarz", "Füllung der Maske");
    case MaskFill::Kind::color:
        return QCoreApplication::translate("MaskFill", "Farbe", "Füllung der Maske");
    case MaskFill::Kind::blur:
        return QCoreApplication::translate("MaskFill", "Unschärfe",
                                           "Füllung der Maske: das Kamerabild weichgezeichnet");
    case MaskFill::Kind::gradient:
        return QCoreApplication::translate("MaskFill", "Verlauf", "Füllung der Maske");
    case MaskFill::Kind::picture:
        return QCoreApplication::translate("MaskFill", "Bild", "Füllung der Maske");
    }
    // A value outside the enum gives a null string.
    return {};
}

// Black has an entry of its own here, apart from the fill of the same name, because the context
// differs.
QString title(MaskColor color) {
    switch (color) {
    case MaskColor::night:
        return QCoreApplication::translate("MaskColor", "Nachtblau", "Farbe der Maske");
    case MaskColor::blue:
        return QCoreApplication::translate("MaskColor", "Blau", "Farbe der Maske");
    case MaskColor::green:
        return QCoreApplication::translate("MaskColor", "Grün", "Farbe der Maske");
    case MaskColor::wood:
        return QCoreApplication::translate("MaskColor", "Holz", "Farbe der Maske");
    case MaskColor::light:
        return QCoreApplication::translate("MaskColor", "Hell", "Farbe der Maske");
    case MaskColor::black:
        return QCoreApplication::translate("MaskColor", "Schwarz", "Farbe der Maske");
    }
    return {};
}

QString title(FrameShape::Kind kind) {
    switch (kind) {
    case FrameShape::Kind::square:
        return QCoreApplication::translate("FrameShape", "Eckig", "Form des Bildes");
    case FrameShape::Kind::rounded:
        return QCoreApplication::translate("FrameShape", "Abgerundet", "Form des Bildes");
    case FrameShape::Kind::oval:
        return QCoreApplication::translate("FrameShape", "Oval", "Form des Bildes");
    case FrameShape::Kind::circle:
        return QCoreApplication::translate("FrameShape", "Kreis", "Form des Bildes");
    }
    return {};
}

QString title(MaskPreset preset) {
    switch (preset) {
    case MaskPreset::narrowEdges:
        return QCoreApplication::translate("MaskPreset", "Ränder schmal", "Vorlage der Maske");
    case MaskPreset::sides:
        return QCoreApplication::translate("MaskPreset", "Seiten weg",
                                           "Vorlage der Maske: links und rechts abdecken");
    case MaskPreset::widescreen:
        return QCoreApplication::translate("MaskPreset", "Breitbild",
                                           "Vorlage der Maske: Balken oben und unten");
    case MaskPreset::rounded:
        // Text and disambiguation match the frame shape's title, but the context is MaskPreset, so
        // this entry is translated separately.
        return QCoreApplication::translate("MaskPreset", "Abgerundet", "Form des Bildes");
    case MaskPreset::oval:
        return QCoreApplication::translate("MaskPreset", "Oval", "Form des Bildes");
    case MaskPreset::circle:
        return QCoreApplication::translate("MaskPreset", "Kreis", "Form des Bildes");
    }
    return {};
}

}  // namespace tessora

using tessora::RecordHash;

// Equal values must hash alike for unordered containers to work, so these functions should feed
// nothing that equality ignores. They are noexcept: an exception from inside would end the
// program.
std::size_t std::hash<tessora::MaskPoint>::operator()(
    const tessora::MaskPoint& value) const noexcept {
    RecordHash hash;
    tessora::addPoint(hash, value);
    return hash.value();
}

// Hashes the normalized form, so two rectangles that normalize to the same one share a hash
// however they were stored.
std::size_t std::hash<tessora::MaskRect>::operator()(
    const tessora::MaskRect& value) const noexcept {
    const tessora::MaskRect rect = value.normalized();
    RecordHash hash;
    tessora::addPoint(hash, rect.origin);
    hash.addNumber(tessora::hashable(rect.width));
    hash.addNumber(tessora::hashable(rect.height));
    return hash.value();
}

std::size_t std::hash<tessora::MaskEdges>::operator()(
    const tessora::MaskEdges& value) const noexcept {
    RecordHash hash;
    for (const double edge : {value.top, value.bottom, value.left, value.right})
        hash.addNumber(tessora::hashable(edge));
    return hash.value();
}

// The colour is fed even for kinds that don't draw with it, so two black fills with different
// colours are told apart as records.
std::size_t std::hash<tessora::MaskFill>::operator()(
    const tessora::MaskFill& value) const noexcept {
    RecordHash hash;
    hash.add(static_cast<std::size_t>(value.kind));
    hash.add(static_cast<std::size_t>(value.color));
    hash.addNumber(tessora::hashable(value.feather));
    return hash.value();
}

// The id takes part, so a duplicate of an area under a new id is a different value. Rectangle and
// points are both fed, whichever the kind uses.
std::size_t std::hash<tessora::MaskArea>::operator()(
    const tessora::MaskArea& value) const noexcept {
    RecordHash hash;
    hash.add(std::hash<tessora::base::Uuid>{}(value.id));
    hash.add(static_cast<std::size_t>(value.kind));
    hash.add(std::hash<tessora::MaskRect>{}(value.rect));
    tessora::addPoints(hash, value.points);
    hash.add(std::hash<tessora::MaskFill>{}(value.fill));
    hash.addFlag(value.visible);
    return hash.value();
}

std::size_t std::hash<tessora::MaskStroke>::operator()(
    const tessora::MaskStroke& value) const noexcept {
    RecordHash hash;
    hash.addNumber(tessora::hashable(value.width));
    hash.addFlag(value.erase);
    tessora::addPoints(hash, value.points);
    return hash.value();
}

// Strokes go in as they are painted, first to last, since an erasing stroke affects only those
// before it.
std::size_t std::hash<tessora::MaskBrush>::operator()(
    const tessora::MaskBrush& value) const noexcept {
    RecordHash hash;
    hash.add(value.strokes.size());
    for (const tessora::MaskStroke& stroke : value.strokes)
        hash.add(std::hash<tessora::MaskStroke>{}(stroke));
    hash.add(std::hash<tessora::MaskFill>{}(value.fill));
    hash.addFlag(value.visible);
    return hash.value();
}

std::size_t std::hash<tessora::FrameShape>::operator()(
    const tessora::FrameShape& value) const noexcept {
    RecordHash hash;
    hash.add(static_cast<std::size_t>(value.kind));
    hash.addNumber(tessora::hashable(value.radius));
    hash.add(std::hash<tessora::MaskFill>{}(value.fill));
    return hash.value();
}

std::size_t std::hash<tessora::CameraMask>::operator()(
    const tessora::CameraMask& value) const noexcept {
    RecordHash hash;
    hash.addFlag(value.enabled);
    // The flag goes in first, so that no preset differs from the preset whose enum value is 0. The
    // picture below is handled the same way.
    hash.addFlag(value.preset.has_value());
    if (value.preset)
        hash.add(static_cast<std::size_t>(*value.preset));
    hash.add(std::hash<tessora::MaskEdges>{}(value.edges));
    hash.add(std::hash<tessora::MaskFill>{}(value.edgeFill));
    hash.add(value.areas.size());
    for (const tessora::MaskArea& area : value.areas)
        hash.add(std::hash<tessora::MaskArea>{}(area));
    hash.add(std::hash<tessora::MaskBrush>{}(value.brush));
    hash.add(std::hash<tessora::FrameShape>{}(value.shape));
    hash.addFlag(value.picture.has_value());
    if (value.picture)
        hash.addText(*value.picture);
    return hash.value();
}
