/*
 * Turns a camera mask into stored JSON and back, and holds the rectangle and edge arithmetic that
 * comparison and loading rely on. Writing builds the mask from nested encode overloads, with
 * enumeration cases spelled through shared name tables. Reading uses the same tables: small typed
 * readers fetch one key, component readers stop at their first failure, and decodeCameraMask turns
 * those failures into defaults plus a note. One DecodeContext is passed through all reading. An
 * entered key or index lasts as long as its scope object, so block and lambda boundaries decide
 * which place a failure names.
 */
#include "NorvKamera/masks/CameraMask.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/JsonReading.h"

namespace tessora {

namespace {

using base::DecodeContext;
using base::Decoded;
using base::DecodeFailure;
using base::unexpected;
using nlohmann::json;
using nlohmann::ordered_json;

// Indexed by the enumerations' values, which follow declaration order.
constexpr std::array<std::string_view, 6> colorNames{"night", "blue", "green",
                                                     "wood",  "light", "black"};
constexpr std::array<std::string_view, 6> presetNames{"narrowEdges", "sides", "widescreen",
                                                      "rounded",     "oval",  "circle"};
constexpr std::array<std::string_view, 5> fillKindNames{"black", "color", "blur", "gradient",
                                                        "picture"};
constexpr std::array<std::string_view, 3> areaKindNames{"rectangle", "oval", "polygon"};
constexpr std::array<std::string_view, 4> shapeKindNames{"square", "rounded", "oval", "circle"};

// Compares counts, not order: swapping two names still compiles but changes what stored documents
// mean. A new enumerator must be added to its name table and to its list of all cases.
// MaskArea::Kind has no such list, so areaKindNames has to be kept in step by hand.
static_assert(colorNames.size() == allMaskColors.size());
static_assert(presetNames.size() == allMaskPresets.size());
static_assert(fillKindNames.size() == MaskFill::allKinds.size());
static_assert(shapeKindNames.size() == FrameShape::allKinds.size());

// Array lookup by enumerator value, so MaskColor::wood, value 3, gives "wood".
template <class E, std::size_t N>
std::string_view nameIn(const std::array<std::string_view, N>& names, E value) {
    const auto index = static_cast<std::size_t>(value);
    // A value outside the table yields an empty view instead of reading past the array; a negative
    // one becomes a huge index and ends up here too.
    return index < N ? names[index] : std::string_view{};
}

// Inverse of nameIn: the position of the matching name becomes the enumerator, so "sides" at index
// 1 gives MaskPreset::sides. The match is exact, including letter case, and unknown text gives
// nullopt. E appears only in the return type, so callers must spell it out.
template <class E, std::size_t N>
std::optional<E> caseIn(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == text) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

ordered_json nameJson(std::string_view name) { return ordered_json(std::string(name)); }

// Null counts as missing, as everywhere in the stored documents.
const json* present(const json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    // The pointer refers into the caller's document, so it is valid only while that document lives
    // unchanged.
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The strict counterpart of present: a missing or null key becomes a failure here, where present
// gives a null pointer. On success the pointer is therefore non-null, which is why callers
// dereference it without a further check.
Decoded<const json*> member(const json& object, std::string_view key,
                            const DecodeContext& context) {
    const json* found = present(object, key);
    if (found == nullptr) {
        return unexpected(context.failure("fehlt", key));
    }
    return found;
}

// The double dereference below first unwraps the Decoded, then follows the pointer into the
// document. Any number is accepted as it stands; range limits are left to the callers.
Decoded<double> readDouble(const json& object, std::string_view key,
                           const DecodeContext& context) {
    auto found = member(object, key, context);
    if (!found) {
        return unexpected(found.error());
    }
    const auto real = base::asDouble(**found);
    if (!real) {
        return unexpected(context.wrongKind(**found, "Zahl", key));
    }
    return *real;
}

Decoded<bool> readBool(const json& object, std::string_view key, const DecodeContext& context) {
    auto found = member(object, key, context);
    if (!found) {
        return unexpected(found.error());
    }
    const auto flag = base::asBool(**found);
    if (!flag) {
        return unexpected(context.wrongKind(**found, "Wahrheitswert", key));
    }
    return *flag;
}

Decoded<std::string> readString(const json& object, std::string_view key,
                                const DecodeContext& context) {
    auto found = member(object, key, context);
    if (!found) {
        return unexpected(found.error());
    }
    auto text = base::asString(**found);
    if (!text) {
        return unexpected(context.wrongKind(**found, "Text", key));
    }
    // Moves the text out of the local result instead of copying it.
    return std::move(text).value();
}

template <class E, std::size_t N>
Decoded<E> readCase(const json& object, std::string_view key,
                    const std::array<std::string_view, N>& names, const DecodeContext& context) {
    // Three failures are told apart: a missing key and a value that is not text come from
    // readString, while text without a matching case is reported below with the text quoted.
    auto text = readString(object, key, context);
    if (!text) {
        return unexpected(text.error());
    }
    const auto value = caseIn<E>(names, *text);
    if (!value) {
        return unexpected(context.failure("unbekannter Wert \"" + *text + "\"", key));
    }
    return *value;
}

// A nested record, read with the member's segment entered so that failures name their place.
template <class T, class Reader>
Decoded<T> readRecord(const json& object, std::string_view key, DecodeContext& context,
                      Reader read) {
    // Looked up before the segment is entered, because member already hands the key to the failure
    // it builds.
    auto found = member(object, key, context);
    if (!found) {
        return unexpected(found.error());
    }
    // The scope object looks unused but must stay alive across the call to read: it keeps the key
    // entered until the nested reader has built its result or failure.
    auto scope = context.enter(key);
    return read(**found, context);
}

// The index must be below the array's size, since nlohmann's operator[] on a const array does no
// bounds check. decodePair tests the length before calling.
Decoded<double> readElement(const json& array, std::size_t index, DecodeContext& context) {
    auto scope = context.enter(index);
    const auto real = base::asDouble(array[index]);
    if (!real) {
        return unexpected(context.wrongKind(array[index], "Zahl"));
    }
    return *real;
}

// [a, b] of two numbers: a point, or the size half of a rectangle.
Decoded<std::pair<double, double>> decodePair(const json& value, DecodeContext& context) {
    if (!value.is_array()) {
        return unexpected(context.wrongKind(value, "Liste"));
    }
    // Extra entries are refused as well as missing ones: [0.1, 0.2, 0.3] fails with "Liste mit 3
    // statt 2 Zahlen".
    if (value.size() != 2) {
        return unexpected(
            context.failure("Liste mit " + std::to_string(value.size()) + " statt 2 Zahlen"));
    }
    const auto first = readElement(value, 0, context);
    if (!first) {
        return unexpected(first.error());
    }
    const auto second = readElement(value, 1, context);
    if (!second) {
        return unexpected(second.error());
    }
    return std::pair{*first, *second};
}

// All or nothing: one bad point fails the whole list, because leaving out a corner would silently
// change the polygon or stroke. An empty list is accepted and gives no points.
Decoded<std::vector<MaskPoint>> decodePoints(const json& value, DecodeContext& context) {
    if (!value.is_array()) {
        return unexpected(context.wrongKind(value, "Liste"));
    }
    std::vector<MaskPoint> points;
    points.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Declared inside the loop body so that one index is left before the next is entered;
        // outside it, the indices would pile up in the reported place.
        auto scope = context.enter(i);
        auto point = decodeMaskPoint(value[i], context);
        if (!point) {
            return unexpected(point.error());
        }
        points.push_back(*point);
    }
    return points;
}

ordered_json encodePoints(const std::vector<MaskPoint>& points) {
    ordered_json array = ordered_json::array();
    for (const MaskPoint& point : points) {
        array.push_back(encode(point));
    }
    return array;
}

// Keeps a readable value; an unreadable one leaves the default and is noted, since the next
// save would drop what was stored.
template <class T, class Field>
void assignOrNote(Decoded<T> decoded, Field& field, DecodeContext& context) {
    if (decoded) {
        // The field may be an optional, as for preset and picture; assigning the plain value then
        // sets it.
        field = std::move(decoded).value();
    } else {
        context.dropped(decoded.error());
    }
}

}  // namespace

MaskRect MaskRect::normalized() const {
    MaskRect result = *this;
    if (result.width < 0) {
        // The origin moves while the width is still negative; flipping the sign first would shift
        // it the wrong way.
        result.origin.x += result.width;
        result.width = -result.width;
    }
    if (result.height < 0) {
        result.origin.y += result.height;
        result.height = -result.height;
    }
    return result;
}

// Treats the four edges separately, with no regard to their sum. For example 0.6 becomes 0.45,
// while -0.1, NaN and infinity become 0.
MaskEdges MaskEdges::clamped() const {
    const auto clamp = [](double value) {
        // Finiteness is tested before the upper limit, so infinity ends as 0 and not as maxInset.
        // Negative zero also leaves as plain 0.
        if (!std::isfinite(value) || !(value > 0)) {
            return 0.0;
        }
        return std::min(value, maxInset);
    };
    return {.top = clamp(top), .bottom = clamp(bottom), .left = clamp(left), .right = clamp(right)};
}

// Only the rectangle is normalised; everything else compares as stored. Fields that the kind
// ignores count too, so two polygons with equal points but different rectangles are unequal. The
// hash for MaskArea has to follow the same rule.
bool MaskArea::operator==(const MaskArea& other) const {
    return id == other.id && kind == other.kind && rect.normalized() == other.rect.normalized() &&
           points == other.points && fill == other.fill && visible == other.visible;
}

// These names are the stored format: encode writes them and readCase accepts nothing else, so
// renaming one makes existing documents unreadable at that key.
std::string_view caseName(MaskColor color) { return nameIn(colorNames, color); }
std::string_view caseName(MaskPreset preset) { return nameIn(presetNames, preset); }
std::string_view caseName(MaskFill::Kind kind) { return nameIn(fillKindNames, kind); }
std::string_view caseName(MaskArea::Kind kind) { return nameIn(areaKindNames, kind); }
std::string_view caseName(FrameShape::Kind kind) { return nameIn(shapeKindNames, kind); }

// ---- writers ----

ordered_json encode(const MaskPoint& point) {
    ordered_json array = ordered_json::array();
    array.push_back(point.x);
    array.push_back(point.y);
    return array;
}

// Written with its sign as stored, not normalised, so a negative width survives saving and
// loading.
ordered_json encode(const MaskRect& rect) {
    ordered_json size = ordered_json::array();
    size.push_back(rect.width);
    size.push_back(rect.height);
    ordered_json array = ordered_json::array();
    array.push_back(encode(rect.origin));
    array.push_back(std::move(size));
    return array;
}

ordered_json encode(const MaskEdges& edges) {
    // ordered_json keeps insertion order, so the sequence of assignments in these writers is the
    // key order in the document.
    ordered_json object = ordered_json::object();
    object["top"] = edges.top;
    object["bottom"] = edges.bottom;
    object["left"] = edges.left;
    object["right"] = edges.right;
    return object;
}

ordered_json encode(const MaskFill& fill) {
    ordered_json object = ordered_json::object();
    object["kind"] = nameJson(caseName(fill.kind));
    // Written even for kinds that show no colour, because decodeMaskFill demands the key, and so
    // that the choice survives a change of kind.
    object["color"] = nameJson(caseName(fill.color));
    object["feather"] = fill.feather;
    return object;
}

ordered_json encode(const MaskArea& area) {
    ordered_json object = ordered_json::object();
    object["id"] = area.id;
    object["kind"] = nameJson(caseName(area.kind));
    object["rect"] = encode(area.rect);
    // An area without points still gets an empty list; leaving the key out would make
    // decodeMaskArea reject the area.
    object["points"] = encodePoints(area.points);
    object["fill"] = encode(area.fill);
    object["visible"] = area.visible;
    return object;
}

ordered_json encode(const MaskStroke& stroke) {
    ordered_json object = ordered_json::object();
    object["width"] = stroke.width;
    object["erase"] = stroke.erase;
    object["points"] = encodePoints(stroke.points);
    return object;
}

ordered_json encode(const MaskBrush& brush) {
    ordered_json strokes = ordered_json::array();
    for (const MaskStroke& stroke : brush.strokes) {
        strokes.push_back(encode(stroke));
    }
    ordered_json object = ordered_json::object();
    object["strokes"] = std::move(strokes);
    object["fill"] = encode(brush.fill);
    object["visible"] = brush.visible;
    return object;
}

ordered_json encode(const FrameShape& shape) {
    ordered_json object = ordered_json::object();
    object["kind"] = nameJson(caseName(shape.kind));
    object["radius"] = shape.radius;
    object["fill"] = encode(shape.fill);
    return object;
}

ordered_json encode(const CameraMask& mask) {
    ordered_json areas = ordered_json::array();
    for (const MaskArea& area : mask.areas) {
        areas.push_back(encode(area));
    }
    ordered_json object = ordered_json::object();
    object["enabled"] = mask.enabled;
    // An unset preset leaves no key, which decodeCameraMask reads back as unset without a note.
    // The picture below works the same way.
    if (mask.preset) {
        object["preset"] = nameJson(caseName(*mask.preset));
    }
    object["edges"] = encode(mask.edges);
    object["edgeFill"] = encode(mask.edgeFill);
    object["areas"] = std::move(areas);
    object["brush"] = encode(mask.brush);
    object["shape"] = encode(mask.shape);
    if (mask.picture) {
        object["picture"] = *mask.picture;
    }
    return object;
}

// ---- readers ----

Decoded<MaskPoint> decodeMaskPoint(const json& value, DecodeContext& context) {
    const auto pair = decodePair(value, context);
    if (!pair) {
        return unexpected(pair.error());
    }
    return MaskPoint{.x = pair->first, .y = pair->second};
}

// Expects [[x, y], [w, h]]: [[0.1, 0.2], [0.5, 0.25]] gives origin (0.1, 0.2), width 0.5 and
// height 0.25. Negative sizes are accepted and left for normalized.
Decoded<MaskRect> decodeMaskRect(const json& value, DecodeContext& context) {
    if (!value.is_array()) {
        return unexpected(context.wrongKind(value, "Liste"));
    }
    if (value.size() != 2) {
        return unexpected(
            context.failure("Liste mit " + std::to_string(value.size()) + " statt 2 Listen"));
    }
    // Called on the spot so that index 0 is left before index 1 is entered; with both scopes in
    // the function body, a failure in the size would be placed inside the origin.
    Decoded<MaskPoint> origin = [&] {
        auto scope = context.enter(std::size_t{0});
        return decodeMaskPoint(value[0], context);
    }();
    if (!origin) {
        return unexpected(origin.error());
    }
    const auto size = [&] {
        auto scope = context.enter(std::size_t{1});
        return decodePair(value[1], context);
    }();
    if (!size) {
        return unexpected(size.error());
    }
    return MaskRect{.origin = *origin, .width = size->first, .height = size->second};
}

Decoded<MaskEdges> decodeMaskEdges(const json& value, DecodeContext& context) {
    if (!value.is_object()) {
        return unexpected(context.wrongKind(value, "Objekt"));
    }
    MaskEdges edges;
    // Pairs each key with the member it fills, so one loop serves all four. The first bad key in
    // this order ends the read, and the partly filled edges are discarded. A stored 0.9 is
    // returned as 0.9.
    for (auto [key, field] : {std::pair{"top", &edges.top}, std::pair{"bottom", &edges.bottom},
                              std::pair{"left", &edges.left}, std::pair{"right", &edges.right}}) {
        const auto read = readDouble(value, key, context);
        if (!read) {
            return unexpected(read.error());
        }
        *field = *read;
    }
    return edges;
}

// All three keys are required, even a colour that the kind does not use. The feather is not
// limited here, so a negative number passes through.
Decoded<MaskFill> decodeMaskFill(const json& value, DecodeContext& context) {
    if (!value.is_object()) {
        return unexpected(context.wrongKind(value, "Objekt"));
    }
    const auto kind = readCase<MaskFill::Kind>(value, "kind", fillKindNames, context);
    if (!kind) {
        return unexpected(kind.error());
    }
    const auto color = readCase<MaskColor>(value, "color", colorNames, context);
    if (!color) {
        return unexpected(color.error());
    }
    const auto feather = readDouble(value, "feather", context);
    if (!feather) {
        return unexpected(feather.error());
    }
    return MaskFill{.kind = *kind, .color = *color, .feather = *feather};
}

// The order of the reads decides which failure is reported when several members are bad. Every
// kind needs both "rect" and "points", so a polygon must carry a rectangle and an oval a list,
// though it may be empty.
Decoded<MaskArea> decodeMaskArea(const json& value, DecodeContext& context) {
    if (!value.is_object()) {
        return unexpected(context.wrongKind(value, "Objekt"));
    }
    MaskArea area;
    {
        auto found = member(value, "id", context);
        if (!found) {
            return unexpected(found.error());
        }
        const auto id = base::uuidFromJson(**found);
        if (!id) {
            // Separates text that is not a UUID from a value that is not text at all, so the note
            // says which of the two was stored.
            return unexpected((*found)->is_string() ? context.failure("keine UUID", "id")
                                                    : context.wrongKind(**found, "Text", "id"));
        }
        area.id = *id;
    }
    const auto kind = readCase<MaskArea::Kind>(value, "kind", areaKindNames, context);
    if (!kind) {
        return unexpected(kind.error());
    }
    area.kind = *kind;
    auto rect = readRecord<MaskRect>(value, "rect", context, decodeMaskRect);
    if (!rect) {
        return unexpected(rect.error());
    }
    area.rect = *rect;
    auto points = readRecord<std::vector<MaskPoint>>(value, "points", context, decodePoints);
    if (!points) {
        return unexpected(points.error());
    }
    area.points = std::move(points).value();
    const auto fill = readRecord<MaskFill>(value, "fill", context, decodeMaskFill);
    if (!fill) {
        return unexpected(fill.error());
    }
    area.fill = *fill;
    const auto visible = readBool(value, "visible", context);
    if (!visible) {
        return unexpected(visible.error());
    }
    area.visible = *visible;
    return area;
}

// Strict, so one bad point costs the whole stroke; decodeMaskBrush limits the loss to that stroke.
Decoded<MaskStroke> decodeMaskStroke(const json& value, DecodeContext& context) {
    if (!value.is_object()) {
        return unexpected(context.wrongKind(value, "Objekt"));
    }
    const auto width = readDouble(value, "width", context);
    if (!width) {
        return unexpected(width.error());
    }
    const auto erase = readBool(value, "erase", context);
    if (!erase) {
        return unexpected(erase.error());
    }
    auto points = readRecord<std::vector<MaskPoint>>(value, "points", context, decodePoints);
    if (!points) {
        return unexpected(points.error());
    }
    return MaskStroke{.width = *width, .erase = *erase, .points = std::move(points).value()};
}

Decoded<MaskBrush> decodeMaskBrush(const json& value, DecodeContext& context) {
    if (!value.is_object()) {
        return unexpected(context.wrongKind(value, "Objekt"));
    }
    // Here the list is only checked for presence and type; its entries are decoded at the end,
    // once fill and visibility are known to be good.
    auto strokes = member(value, "strokes", context);
    if (!strokes) {
        return unexpected(strokes.error());
    }
    if (!(*strokes)->is_array()) {
        return unexpected(context.wrongKind(**strokes, "Liste", "strokes"));
    }
    const auto fill = readRecord<MaskFill>(value, "fill", context, decodeMaskFill);
    if (!fill) {
        return unexpected(fill.error());
    }
    const auto visible = readBool(value, "visible", context);
    if (!visible) {
        return unexpected(visible.error());
    }
    // Read last, so that a stroke is only noted as dropped when the brush itself is kept.
    auto scope = context.enter("strokes");
    // The lambda hands each entry to the strict stroke reader, and lenientList leaves out those
    // that fail. With three strokes of which the second is bad, the brush is returned with the
    // other two.
    return MaskBrush{.strokes = context.lenientList<MaskStroke>(
                         **strokes,
                         [&](const json& stroke) { return decodeMaskStroke(stroke, context); }),
                     .fill = *fill,
                     .visible = *visible};
}

// Radius and fill are required for every kind, including square, matching what encode writes. The
// radius is taken as stored, without a limit.
Decoded<FrameShape> decodeFrameShape(const json& value, DecodeContext& context) {
    if (!value.is_object()) {
        return unexpected(context.wrongKind(value, "Objekt"));
    }
    const auto kind = readCase<FrameShape::Kind>(value, "kind", shapeKindNames, context);
    if (!kind) {
        return unexpected(kind.error());
    }
    const auto radius = readDouble(value, "radius", context);
    if (!radius) {
        return unexpected(radius.error());
    }
    const auto fill = readRecord<MaskFill>(value, "fill", context, decodeMaskFill);
    if (!fill) {
        return unexpected(fill.error());
    }
    return FrameShape{.kind = *kind, .radius = *radius, .fill = *fill};
}

// Starts from a default mask and overwrites what can be read, so one bad key does not affect the
// others. After the object check there is no failing return; later problems go to the context as
// notes.
Decoded<CameraMask> decodeCameraMask(const json& value, DecodeContext& context) {
    if (!value.is_object()) {
        return unexpected(context.wrongKind(value, "Objekt"));
    }
    CameraMask mask;
    // The presence test keeps a missing key quiet: readBool would report it as a failure, and
    // assignOrNote would then note a loss although nothing was stored. The other keys follow the
    // same pattern.
    if (present(value, "enabled")) {
        assignOrNote(readBool(value, "enabled", context), mask.enabled, context);
    }
    if (present(value, "preset")) {
        assignOrNote(readCase<MaskPreset>(value, "preset", presetNames, context), mask.preset,
                     context);
    }
    if (present(value, "edges")) {
        // A single bad edge drops all four to their defaults, since decodeMaskEdges fails as a
        // whole.
        assignOrNote(readRecord<MaskEdges>(value, "edges", context, decodeMaskEdges), mask.edges,
                     context);
    }
    // Must come after the edges are assigned, as decodeMaskEdges applies no limits. Later code can
    // thus count on 0 to maxInset for a loaded mask.
    mask.edges = mask.edges.clamped();
    if (present(value, "edgeFill")) {
        assignOrNote(readRecord<MaskFill>(value, "edgeFill", context, decodeMaskFill),
                     mask.edgeFill, context);
    }
    if (const json* areas = present(value, "areas")) {
        if (!areas->is_array()) {
            context.dropped(context.wrongKind(*areas, "Liste", "areas"));
        } else {
            {
                // The inner block ends this scope before the limit is checked, because the failure
                // for surplus areas passes "areas" itself and would otherwise name it twice.
                auto scope = context.enter("areas");
                mask.areas = context.lenientList<MaskArea>(
                    *areas, [&](const json& area) { return decodeMaskArea(area, context); });
            }
            // Applied after bad areas are gone, so they use up no place: of 9 stored areas with 1
            // unreadable, 8 are read, the first 6 stay and 2 are cut. The last ones go, which are
            // those drawn on top.
            if (mask.areas.size() > CameraMask::maxAreas) {
                // Counted before the erase, which brings the size down to the limit.
                const std::size_t cut = mask.areas.size() - CameraMask::maxAreas;
                mask.areas.erase(mask.areas.begin() + CameraMask::maxAreas, mask.areas.end());
                // The 6 in the text is written out, so it has to change together with
                // CameraMask::maxAreas.
                context.dropped(context.failure("mehr als 6 Bereiche, " + std::to_string(cut) +
                                                    " verworfen",
                                                "areas"));
            }
        }
    }
    // A failure here means a bad fill, visibility or stroke list and costs the whole brush; single
    // bad strokes were already left out inside decodeMaskBrush.
    if (present(value, "brush")) {
        assignOrNote(readRecord<MaskBrush>(value, "brush", context, decodeMaskBrush), mask.brush,
                     context);
    }
    if (present(value, "shape")) {
        assignOrNote(readRecord<FrameShape>(value, "shape", context, decodeFrameShape),
                     mask.shape, context);
    }
    if (present(value, "picture")) {
        // Kept as stored, even an unsafe name: consumers check before building a path.
        assignOrNote(readString(value, "picture", context), mask.picture, context);
    }
    return mask;
}

}  // namespace tessora
