/*
 * Checks how a camera mask is written to JSON and read back, including what happens when the JSON
 * is damaged. Expected texts pin the exact stored form, and round trips go through the stored text
 * rather than the JSON value. Most damage tests start from valid JSON, spoil one place and call
 * decode(), which returns the mask together with the notes left for dropped values. Together they
 * hold one rule: damage costs the smallest unit that can stand alone, such as one area, one stroke
 * or one field, and only a mask that is no object at all fails as a whole.
 */
#include "NorvKamera/masks/CameraMask.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/JsonWriter.h"

namespace tessora {
namespace {

using nlohmann::json;

// The reader as the settings document calls it: inside a profile's "mask" member.
struct Decoding {
    // Holds either a mask or the error that stopped the reading, so tests assert it before they
    // look at a field.
    base::Decoded<CameraMask> mask;
    // The texts of the dropped entries, in the order in which the reader recorded them; the tests
    // compare that order too.
    std::vector<std::string> notes;
};

// Entering "mask" first is what puts that word at the head of each path, as in "mask.edges.left".
// The scope is held in a variable so that it still stands while the reader runs. The notes are
// collected afterwards, since the context gathers them during the reading.
Decoding decode(const json& value) {
    base::DecodeContext context;
    auto scope = context.enter("mask");
    auto mask = decodeCameraMask(value, context);
    std::vector<std::string> notes;
    for (const auto& failure : context.droppedEntries()) {
        notes.push_back(failure.text());
    }
    return {std::move(mask), std::move(notes)};
}

// Takes an ordered_json because the plain json type sorts its keys, which would lose the order the
// tests pin. If encoding fails, the expectation records it and an empty string comes back, so the
// calling test runs on instead of dereferencing nothing.
std::string stored(const nlohmann::ordered_json& value) {
    auto text = base::encodeStored(value);
    EXPECT_TRUE(text);
    return text ? *text : std::string();
}

// Pads n with zeros to the twelve digits of a UUID's last group, so 7 ends in 000000000007. Twelve
// characters and the terminator fit the buffer for any int, the sign included.
std::string idText(int n) {
    char last[16];
    std::snprintf(last, sizeof last, "%012d", n);
    return std::string("00000000-0000-4000-8000-") + last;
}

// A complete, valid area; the tests damage copies of it.
json areaJson(int n) {
    // The id is spliced in between two raw strings. A different n for each area lets a test tell
    // from the ids which areas survived and in what order.
    return json::parse(R"({"id":")" + idText(n) + R"(","kind":"oval","rect":[[0.1,0.2],[0.3,0.4]],
        "points":[],"fill":{"kind":"color","color":"wood","feather":0.01},"visible":true})");
}

// The width goes in as a double after parsing and is not printed in between, so tests may compare
// it exactly and use it to recognise a stroke.
json strokeJson(double width) {
    json stroke = json::parse(R"({"erase":false,"points":[[0.1,0.1],[0.2,0.25]]})");
    stroke["width"] = width;
    return stroke;
}

// Dereferences without a check, which holds because idText() produces well-formed UUID text.
base::Uuid uuid(int n) { return *base::Uuid::parse(idText(n)); }

// A mask with every field away from its default, for round trips and the key order.
CameraMask fullMask() {
    CameraMask mask;
    mask.enabled = true;
    mask.preset = MaskPreset::widescreen;
    mask.edges = {.top = 0.13, .bottom = 0.125, .left = 0, .right = 0.45};
    mask.edgeFill = {.kind = MaskFill::Kind::black, .color = MaskColor::black, .feather = 0};
    // The negative width makes this rectangle run from x 0.75 back to 0.5. Writing must keep the
    // -0.25 as it stands, while equality must treat it as the rectangle from 0.5 with width 0.25.
    mask.areas.push_back({.id = uuid(1),
                          .kind = MaskArea::Kind::rectangle,
                          .rect = {.origin = {.x = 0.75, .y = 0.5}, .width = -0.25, .height = 0.5},
                          .points = {},
                          .fill = {.kind = MaskFill::Kind::picture,
                                   .color = MaskColor::green,
                                   .feather = 0.05},
                          .visible = false});
    // The polygon keeps a default rectangle and fill, so the expected text shows that both are
    // written even where the area's form comes from its points.
    mask.areas.push_back({.id = uuid(2),
                          .kind = MaskArea::Kind::polygon,
                          .rect = {},
                          .points = {{.x = 0.1, .y = 0.2},
                                     {.x = 0.3, .y = 0.4},
                                     {.x = 0.5, .y = 0}},
                          .fill = {},
                          .visible = true});
    mask.brush = {.strokes = {{.width = 0.03, .erase = false, .points = {{.x = 0.5, .y = 0.5}}},
                              {.width = 0.01, .erase = true, .points = {}}},
                  .fill = {.kind = MaskFill::Kind::gradient,
                           .color = MaskColor::light,
                           .feather = 0.1},
                  .visible = false};
    mask.shape = {.kind = FrameShape::Kind::rounded,
                  .radius = 0.2,
                  .fill = {.kind = MaskFill::Kind::blur, .color = MaskColor::blue, .feather = 0}};
    mask.picture = "Maske 1.png";
    return mask;
}

// Preset and picture are optional, and an unset one is left out rather than written as null. Whole
// numbers appear without a decimal point, as 0 and not 0.0. The shape's fill has defaults of its
// own: a plain colour with feather 0, where the edges and the brush start with a blur of 0.02.
TEST(CameraMaskTest, DefaultMaskWritesEveryKeyButPresetAndPictureInOrder) {
    EXPECT_EQ(stored(encode(CameraMask::defaults())),
              R"({"enabled":false,"edges":{"top":0,"bottom":0,"left":0,"right":0},)"
              R"("edgeFill":{"kind":"blur","color":"night","feather":0.02},"areas":[],)"
              R"("brush":{"strokes":[],"fill":{"kind":"blur","color":"night","feather":0.02},)"
              R"("visible":true},"shape":{"kind":"square","radius":0.14,)"
              R"("fill":{"kind":"color","color":"night","feather":0}}})");
}

// A rectangle is stored as [[x,y],[width,height]], so the first area gives
// [[0.75,0.5],[-0.25,0.5]] with its sign intact. A polygon's rectangle and a stroke's empty point
// list are written as well, since the reader asks for those keys.
TEST(CameraMaskTest, FullMaskWritesKeysInDeclarationOrderAndRectanglesAsStored) {
    EXPECT_EQ(stored(encode(fullMask())),
              R"({"enabled":true,"preset":"widescreen",)"
              R"("edges":{"top":0.13,"bottom":0.125,"left":0,"right":0.45},)"
              R"("edgeFill":{"kind":"black","color":"black","feather":0},"areas":[)"
              R"({"id":"00000000-0000-4000-8000-000000000001","kind":"rectangle",)"
              R"("rect":[[0.75,0.5],[-0.25,0.5]],"points":[],)"
              R"("fill":{"kind":"picture","color":"green","feather":0.05},"visible":false},)"
              R"({"id":"00000000-0000-4000-8000-000000000002","kind":"polygon",)"
              R"("rect":[[0,0],[0,0]],"points":[[0.1,0.2],[0.3,0.4],[0.5,0]],)"
              R"("fill":{"kind":"blur","color":"night","feather":0.02},"visible":true}],)"
              R"("brush":{"strokes":[{"width":0.03,"erase":false,"points":[[0.5,0.5]]},)"
              R"({"width":0.01,"erase":true,"points":[]}],)"
              R"("fill":{"kind":"gradient","color":"light","feather":0.1},"visible":false},)"
              R"("shape":{"kind":"rounded","radius":0.2,)"
              R"("fill":{"kind":"blur","color":"blue","feather":0}},"picture":"Maske 1.png"})");
}

// Encode, print, parse and read back: what a save followed by a load does.
template <class T, class Reader>
void expectRoundTrip(const T& value, Reader read) {
    // A failed ASSERT here leaves only this helper, so the calling test still goes on to its
    // remaining records.
    base::DecodeContext context;
    // The parsed value is a plain json with sorted keys, so reading back cannot lean on the order
    // in which the keys were written.
    const auto decoded = read(json::parse(stored(encode(value))), context);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_TRUE(*decoded == value) << stored(encode(value));
    // Without this check a value could come back equal merely because an unreadable part was
    // replaced by a default that happens to match.
    EXPECT_TRUE(context.droppedEntries().empty());
}

// Goes from the smallest records up to the whole mask, each with its own reader, so the first
// failure points at the innermost record that is wrong. Most appear twice, once with defaults and
// once filled.
TEST(CameraMaskTest, EveryRecordReadsBackEqual) {
    const CameraMask full = fullMask();
    expectRoundTrip(MaskPoint{}, decodeMaskPoint);
    // Coordinates outside 0 to 1 must come back unchanged; unlike the edges, points are not
    // clamped.
    expectRoundTrip(MaskPoint{.x = -0.5, .y = 1.25}, decodeMaskPoint);
    expectRoundTrip(MaskRect{}, decodeMaskRect);
    expectRoundTrip(full.areas[0].rect, decodeMaskRect);
    expectRoundTrip(MaskEdges{}, decodeMaskEdges);
    expectRoundTrip(full.edges, decodeMaskEdges);
    expectRoundTrip(MaskFill{}, decodeMaskFill);
    expectRoundTrip(full.edgeFill, decodeMaskFill);
    expectRoundTrip(MaskArea{}, decodeMaskArea);
    expectRoundTrip(full.areas[0], decodeMaskArea);
    expectRoundTrip(full.areas[1], decodeMaskArea);
    expectRoundTrip(MaskStroke{}, decodeMaskStroke);
    expectRoundTrip(full.brush.strokes[0], decodeMaskStroke);
    expectRoundTrip(MaskBrush{}, decodeMaskBrush);
    expectRoundTrip(full.brush, decodeMaskBrush);
    expectRoundTrip(FrameShape{}, decodeFrameShape);
    expectRoundTrip(full.shape, decodeFrameShape);
    expectRoundTrip(CameraMask::defaults(), decodeCameraMask);
    expectRoundTrip(full, decodeCameraMask);
}

TEST(CameraMaskTest, CasesAreListedAndStoredByTheirNamesInDeclarationOrder) {
    const auto names = [](const auto& cases) {
        std::string joined;
        for (const auto value : cases) {
            // The space goes in front of every name but the first, so the joined text has none at
            // either end.
            joined += (joined.empty() ? "" : " ") + std::string(caseName(value));
        }
        return joined;
    };
    EXPECT_EQ(names(MaskFill::allKinds), "black color blur gradient picture");
    EXPECT_EQ(names(allMaskColors), "night blue green wood light black");
    EXPECT_EQ(names(FrameShape::allKinds), "square rounded oval circle");
    EXPECT_EQ(names(allMaskPresets), "narrowEdges sides widescreen rounded oval circle");
    // The area kinds are listed by hand here, so a kind added later has to be added to this line
    // too.
    EXPECT_EQ(names(std::array{MaskArea::Kind::rectangle, MaskArea::Kind::oval,
                               MaskArea::Kind::polygon}),
              "rectangle oval polygon");

    // and each name reads back as its case
    for (const auto preset : allMaskPresets) {
        // A braced list whose entries are pairs starting with a string becomes a JSON object in
        // nlohmann::json, so this is {"preset": name}. The other tests build their documents the
        // same way.
        const auto read = decode(json{{"preset", std::string(caseName(preset))}});
        EXPECT_EQ(read.mask->preset, preset);
    }
    // Crosses 4 kinds with 6 colours, so 24 shapes go through the stored text.
    for (const auto kind : FrameShape::allKinds) {
        for (const auto color : allMaskColors) {
            base::DecodeContext context;
            const auto shape = decodeFrameShape(
                json::parse(stored(encode(FrameShape{.kind = kind, .fill = {.color = color}}))),
                context);
            ASSERT_TRUE(shape);
            EXPECT_EQ(shape->kind, kind);
            EXPECT_EQ(shape->fill.color, color);
        }
    }
}

struct DefaultCase {
    const char* name;
    const char* json;
    std::size_t notes;  // unreadable values are noted; missing and null ones are not
};

TEST(CameraMaskTest, ObjectsWithoutReadableValuesGiveTheDefaultMask) {
    // Each note stands for one field of the mask. With all eight fields of the wrong kind there
    // are 8. In the last case an unknown kind fails the fill or shape around it as a whole: the
    // readable feather 0 and radius 0.1 are given up, and the defaults 0.02 and 0.14 return. With
    // the preset that makes 3.
    const DefaultCase cases[] = {
        {"empty", "{}", 0},
        {"only unknown keys", R"({"colour":"red","version":2})", 0},
        {"all null",
         R"({"enabled":null,"preset":null,"edges":null,"edgeFill":null,"areas":null,
             "brush":null,"shape":null,"picture":null})",
         0},
        {"every value of the wrong kind",
         R"({"enabled":"true","preset":3,"edges":[0.1,0.1,0.1,0.1],"edgeFill":"blur",
             "areas":{"0":{}},"brush":[],"shape":"oval","picture":false})",
         8},
        {"enumerations naming no case",
         R"({"preset":"triangle","edgeFill":{"kind":"stripes","color":"night","feather":0},
             "shape":{"kind":"hexagon","radius":0.1,
                      "fill":{"kind":"black","color":"black","feather":0}}})",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = decode(json::parse(c.json));
        ASSERT_TRUE(read.mask);
        EXPECT_TRUE(*read.mask == CameraMask::defaults());
        EXPECT_EQ(read.notes.size(), c.notes);
    }
}

TEST(CameraMaskTest, NonObjectFailsAndNamesWhatWasFound) {
    // A null in place of the whole mask is a failure, whereas a null field inside it merely counts
    // as missing. The third text is a JSON string that contains braces; it is reported as text and
    // not parsed a second time.
    const std::pair<const char*, const char*> cases[] = {
        {"[]", "mask: Liste statt Objekt"},
        {"null", "mask: null statt Objekt"},
        {R"("{}")", "mask: Text statt Objekt"},
        {"0", "mask: Zahl statt Objekt"},
    };
    for (const auto& [text, reason] : cases) {
        const auto read = decode(json::parse(text));
        ASSERT_FALSE(read.mask) << text;
        EXPECT_EQ(read.mask.error().text(), reason);
    }
}

TEST(CameraMaskTest, NotesNameThePathAndWhatWasWrong) {
    const auto read = decode(json::parse(R"({"enabled":"ja","preset":"triangle",
        "edges":{"top":0.1,"bottom":0.1,"left":"0.1","right":0.1},
        "edgeFill":{"kind":"blur","color":"night"},
        "shape":{"kind":"oval","radius":0.1,
                 "fill":{"kind":"black","color":"purple","feather":0}}})"));
    ASSERT_TRUE(read.mask);
    // The order is that in which the reader visits the fields, not the sorted key order of the
    // parsed document, which would put edgeFill first. Each path leads to the innermost value that
    // failed, even where the record around it is what gets dropped.
    EXPECT_EQ(read.notes, (std::vector<std::string>{
                              "mask.enabled: Text statt Wahrheitswert",
                              R"(mask.preset: unbekannter Wert "triangle")",
                              "mask.edges.left: Text statt Zahl",
                              "mask.edgeFill.feather: fehlt",
                              R"(mask.shape.fill.color: unbekannter Wert "purple")",
                          }));
}

// The four edges stand or fall together. Without "right" the first case gives all zeros and even
// its usable left 0.2 is lost; with "right" present, 0.6 becomes 0.45 and -1 becomes 0. A null
// counts as missing, and true is not taken for the number 1.
TEST(CameraMaskTest, EdgesNeedAllFourKeysAndAreClamped) {
    struct Case {
        const char* edges;
        MaskEdges expected;
    };
    const Case cases[] = {
        {R"({"top":0.6,"bottom":-1,"left":0.2})", {}},
        {R"({"top":0.6,"bottom":-1,"left":0.2,"right":0.3})",
         {.top = 0.45, .bottom = 0, .left = 0.2, .right = 0.3}},
        // whole numbers are numbers too, and keys come in any order
        {R"({"right":1,"left":0,"bottom":0.45,"top":0.25})",
         {.top = 0.25, .bottom = 0.45, .left = 0, .right = 0.45}},
        {R"({"top":0.1,"bottom":0.1,"left":0.1,"right":null})", {}},
        {R"({"top":0.1,"bottom":0.1,"left":0.1,"right":true})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edges);
        const auto read = decode(json{{"edges", json::parse(c.edges)}});
        ASSERT_TRUE(read.mask);
        EXPECT_EQ(read.mask->edges, c.expected);
    }
}

TEST(CameraMaskTest, ClampingZeroesNonFiniteAndNegativeAndCapsAtFortyFivePercent) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const MaskEdges clamped =
        MaskEdges{.top = std::nan(""), .bottom = inf, .left = -0.2, .right = 0.45}.clamped();
    // Positive infinity becomes 0, not 0.45, so the test for finite values has to come before the
    // cap.
    EXPECT_EQ(clamped, (MaskEdges{.top = 0, .bottom = 0, .left = 0, .right = 0.45}));
    // Only just over the limit, 0.4500001 is brought down to exactly 0.45. The -0.0 compares equal
    // to 0, so this says nothing about the sign of the result.
    EXPECT_EQ((MaskEdges{.top = -inf, .bottom = 0.4500001, .left = 0.2, .right = -0.0}.clamped()),
              (MaskEdges{.top = 0, .bottom = 0.45, .left = 0.2, .right = 0}));
}

TEST(CameraMaskTest, AreasBeyondSixAreCutOffAfterBadOnesAreDropped) {
    json eight = json::array();
    for (int n = 1; n <= 8; ++n) {
        eight.push_back(areaJson(n));
    }
    const auto ids = [](const CameraMask& mask) {
        std::vector<base::Uuid> result;
        for (const MaskArea& area : mask.areas) {
            result.push_back(area.id);
        }
        return result;
    };

    // Eight good areas: the first six stay in order, and a single note counts the 2 cut off.
    const auto first = decode(json{{"areas", eight}});
    ASSERT_TRUE(first.mask);
    EXPECT_EQ(ids(*first.mask),
              (std::vector{uuid(1), uuid(2), uuid(3), uuid(4), uuid(5), uuid(6)}));
    EXPECT_EQ(first.notes,
              std::vector<std::string>{"mask.areas: mehr als 6 Bereiche, 2 verworfen"});

    json damaged = eight;
    // Spoils the area with id 3. Dropping it leaves seven, and the cut at six then removes only id
    // 8, so id 7 moves up. Cutting first would leave just five areas.
    damaged[2].erase("visible");
    const auto second = decode(json{{"areas", damaged}});
    ASSERT_TRUE(second.mask);
    EXPECT_EQ(ids(*second.mask),
              (std::vector{uuid(1), uuid(2), uuid(4), uuid(5), uuid(6), uuid(7)}));
    ASSERT_FALSE(second.notes.empty());
    // The index 2 is the place in the stored list, counted before anything was dropped. The note
    // about the bad area must come first; those after it are not pinned here.
    EXPECT_EQ(second.notes.front(), "mask.areas[2].visible: fehlt");
}

// One way to spoil a valid area. The function changes the copy it is given, and the note is the
// single text expected from that change.
struct AreaCase {
    const char* name;
    std::function<void(json&)> damage;
    const char* note;  // nullptr: the area is kept
};

TEST(CameraMaskTest, AnAreaThatCannotBeReadWholeIsDroppedAlone) {
    const AreaCase cases[] = {
        {"kind naming no case", [](json& a) { a["kind"] = "triangle"; },
         R"(mask.areas[1].kind: unbekannter Wert "triangle")"},
        {"id in lower case",
         [](json& a) { a["id"] = "abcdef00-0000-4000-8000-00000000000a"; }, nullptr},
        {"id with braces", [](json& a) { a["id"] = "{00000000-0000-4000-8000-000000000001}"; },
         "mask.areas[1].id: keine UUID"},
        {"id as a number", [](json& a) { a["id"] = 7; }, "mask.areas[1].id: Zahl statt Text"},
        {"id null", [](json& a) { a["id"] = nullptr; }, "mask.areas[1].id: fehlt"},
        {"flat rectangle", [](json& a) { a["rect"] = json::parse("[0.1,0.2,0.3,0.4]"); },
         "mask.areas[1].rect: Liste mit 4 statt 2 Listen"},
        {"rectangle origin of three numbers",
         [](json& a) { a["rect"] = json::parse("[[0.1,0.2,0.3],[0.3,0.4]]"); },
         "mask.areas[1].rect[0]: Liste mit 3 statt 2 Zahlen"},
        {"rectangle size as text",
         [](json& a) { a["rect"] = json::parse(R"([[0.1,0.2],["0.3",0.4]])"); },
         "mask.areas[1].rect[1][0]: Text statt Zahl"},
        {"point as an object",
         [](json& a) { a["points"] = json::parse(R"([[0.1,0.2],{"x":0.1,"y":0.2}])"); },
         "mask.areas[1].points[1]: Objekt statt Liste"},
        {"points missing", [](json& a) { a.erase("points"); }, "mask.areas[1].points: fehlt"},
        {"fill without feather", [](json& a) { a["fill"].erase("feather"); },
         "mask.areas[1].fill.feather: fehlt"},
        {"visible as text", [](json& a) { a["visible"] = "true"; },
         "mask.areas[1].visible: Text statt Wahrheitswert"},
        {"extra keys and whole numbers",
         [](json& a) {
             // An unknown key is ignored, and integers serve as coordinates. The height of -1 is
             // accepted too, as negative sizes are legal in a stored rectangle.
             a["name"] = "Fenster";
             a["rect"] = json::parse("[[0,1],[1,-1]]");
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json damaged = areaJson(2);
        c.damage(damaged);
        // The damaged area stands between two good ones, which is why the notes speak of areas[1].
        // json::array() states that a list is meant, so the braces cannot be taken for an object.
        const auto read = decode(json{{"areas", json::array({areaJson(1), damaged, areaJson(3)})}});
        ASSERT_TRUE(read.mask);
        const std::size_t expected = c.note == nullptr ? 3 : 2;
        // Must stop the test on a mismatch, because back() on an empty vector is undefined.
        // Finding id 3 last shows that reading went on after the damaged area.
        ASSERT_EQ(read.mask->areas.size(), expected);
        EXPECT_EQ(read.mask->areas.back().id, uuid(3));
        if (c.note == nullptr) {
            EXPECT_TRUE(read.notes.empty());
        } else {
            EXPECT_EQ(read.notes, std::vector<std::string>{c.note});
        }
    }
    // non-objects in the list are dropped the same way
    const auto read = decode(json::parse(R"({"areas":[null,3,"area"]})"));
    ASSERT_TRUE(read.mask);
    EXPECT_TRUE(read.mask->areas.empty());
    // A null inside the list is noted like any other non-object, unlike a null field, which passes
    // without a note.
    EXPECT_EQ(read.notes.size(), 3u);
}

TEST(CameraMaskTest, UnknownPresetLeavesEveryOtherFieldIntact) {
    json document = json::parse(stored(encode(fullMask())));
    document["preset"] = "triangle";
    const auto read = decode(document);
    ASSERT_TRUE(read.mask);
    CameraMask expected = fullMask();
    // An unknown name reads as no preset at all; no other preset takes its place.
    expected.preset.reset();
    EXPECT_TRUE(*read.mask == expected);
}

// Fault guarded: one stroke without `erase` used to reset the whole brush, and the next save
// made the loss permanent. Now only that stroke goes.
TEST(CameraMaskTest, BadStrokeIsDroppedAloneAndTheBrushKept) {
    json brush = json::parse(R"({"fill":{"kind":"color","color":"green","feather":0.04},
                                 "visible":false})");
    brush["strokes"] = json::array({strokeJson(0.01), strokeJson(0.02), strokeJson(0.03)});
    // The middle stroke is spoiled, so the widths 0.01 and 0.03 prove that the strokes on both
    // sides of it are kept in order.
    brush["strokes"][1].erase("erase");
    const auto read = decode(json{{"brush", brush}});
    ASSERT_TRUE(read.mask);
    const MaskBrush& kept = read.mask->brush;
    ASSERT_EQ(kept.strokes.size(), 2u);
    EXPECT_EQ(kept.strokes[0].width, 0.01);
    EXPECT_EQ(kept.strokes[1].width, 0.03);
    EXPECT_EQ(kept.fill, (MaskFill{.kind = MaskFill::Kind::color, .color = MaskColor::green,
                                   .feather = 0.04}));
    EXPECT_FALSE(kept.visible);
    EXPECT_EQ(read.notes, std::vector<std::string>{"mask.brush.strokes[1].erase: fehlt"});
}

TEST(CameraMaskTest, IncompleteBrushFallsBackToTheDefaultBrushWithOneNote) {
    // A brush needs its strokes, fill and visible keys. A missing stroke list is therefore not
    // read as an empty one, although the default brush has no strokes: it fails the brush, and the
    // fill given beside it is lost as well.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"strokes":[{"width":0.1,"points":[]}],"visible":true})", "mask.brush.fill: fehlt"},
        {R"({"strokes":{},"fill":{"kind":"blur","color":"night","feather":0},"visible":true})",
         "mask.brush.strokes: Objekt statt Liste"},
        {R"({"fill":{"kind":"blur","color":"night","feather":0},"visible":true})",
         "mask.brush.strokes: fehlt"},
    };
    for (const auto& [brush, note] : cases) {
        SCOPED_TRACE(brush);
        const auto read = decode(json{{"brush", json::parse(brush)}});
        ASSERT_TRUE(read.mask);
        EXPECT_EQ(read.mask->brush, MaskBrush{});
        // a stroke inside a brush that falls back is not noted on its own
        EXPECT_EQ(read.notes, std::vector<std::string>{note});
    }
}

TEST(CameraMaskTest, PictureNameIsKeptAsStored) {
    for (const char* name : {"..", "", "a/b", "Bild.png"}) {
        const auto read = decode(json{{"picture", name}});
        ASSERT_TRUE(read.mask);
        // Wrapping the name in an optional keeps the empty string apart from no picture: "" is a
        // value that was set and must come back as such. The reader does not check the name for
        // path parts.
        EXPECT_EQ(read.mask->picture, std::optional<std::string>(name));
    }
    // an escaped slash reads like a plain one
    EXPECT_EQ(decode(json::parse(R"({"picture":"a\/b"})")).mask->picture, "a/b");
}

TEST(CameraMaskTest, EqualityComparesNumbersAndNormalisedRectangles) {
    const CameraMask base = fullMask();

    // These three fields are 0 in fullMask(). Since -0.0 equals 0 as a number but has other bits,
    // a comparison byte by byte would fail here.
    CameraMask negativeZero = base;
    negativeZero.edges.left = -0.0;
    negativeZero.edgeFill.feather = -0.0;
    negativeZero.areas[1].points[2].y = -0.0;
    EXPECT_TRUE(negativeZero == base);

    // the first area is stored with width -0.25 from x 0.75
    CameraMask normalised = base;
    normalised.areas[0].rect = {.origin = {.x = 0.5, .y = 0.5}, .width = 0.25, .height = 0.5};
    EXPECT_TRUE(normalised == base);
    CameraMask flippedHeight = base;
    // From y 1 with height -0.5 the rectangle covers 0.5 to 1, the same as from 0.5 with height
    // 0.5, so the height is normalised as well as the width.
    flippedHeight.areas[0].rect = {.origin = {.x = 0.5, .y = 1}, .width = 0.25, .height = -0.5};
    EXPECT_TRUE(flippedHeight == base);

    // Each entry changes one thing that equality must notice. The moved rectangle keeps its width
    // of -0.25, so it covers 0.25 to 0.5 and not the old 0.5 to 0.75. The shape's colour counts
    // although its fill is a blur, and the erase flag counts on a stroke without points.
    const std::pair<const char*, std::function<void(CameraMask&)>> differences[] = {
        {"preset none", [](CameraMask& m) { m.preset.reset(); }},
        {"picture none", [](CameraMask& m) { m.picture.reset(); }},
        {"area id", [](CameraMask& m) { m.areas[0].id = uuid(9); }},
        {"area order", [](CameraMask& m) { std::swap(m.areas[0], m.areas[1]); }},
        {"moved rectangle", [](CameraMask& m) { m.areas[0].rect.origin.x = 0.5; }},
        {"stroke erase", [](CameraMask& m) { m.brush.strokes[1].erase = false; }},
        {"stroke point", [](CameraMask& m) { m.brush.strokes[0].points[0].x = 0.4; }},
        {"shape fill color", [](CameraMask& m) { m.shape.fill.color = MaskColor::night; }},
        {"edge", [](CameraMask& m) { m.edges.bottom = 0.12; }},
    };
    for (const auto& [name, change] : differences) {
        CameraMask other = base;
        change(other);
        EXPECT_FALSE(other == base) << name;
    }
}

}  // namespace
}  // namespace tessora
