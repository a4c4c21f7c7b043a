/*
 * Checks the reading of LegacyCameraLook, which is made of framing, manual frame, adjustments,
 * light and automatic zoom. Each part falls back to its default by itself, so one damaged part
 * does not cost the others. This is the place where the strict decoders of adjustments and light
 * turn lenient: their failure becomes a default here. Only a value that is not an object makes the
 * whole look fail.
 */
#include "NorvKamera/core/LegacyCameraLook.h"

#include <gtest/gtest.h>

#include "base/JsonReading.h"

namespace tessora {
namespace {

nlohmann::json parse(std::string_view text) { return base::parseJson(text).value(); }

TEST(LegacyCameraLookTest, AnEmptyObjectIsTheDefaultLook) {
    const LegacyCameraLook look;
    EXPECT_EQ(look.framing, FramingMode::automatic(ZoomLevel::normal));
    EXPECT_EQ(look.manualFrame, ManualFrame::centered);
    EXPECT_EQ(look.adjustments, ImageAdjustments{});
    EXPECT_EQ(look.light, (LightSettings{true, 0.7}));
    EXPECT_EQ(look.autoZoom, ZoomLevel::normal);

    // A null part counts as absent, and an unknown key is ignored whatever its value.
    for (const char* json : {"{}", R"({"framing":null,"light":null,"other":[1]})"}) {
        base::DecodeContext context;
        EXPECT_EQ(decodeLegacyCameraLook(parse(json), context).value(), look) << json;
    }
}

TEST(LegacyCameraLookTest, ReadsEveryStoredPart) {
    base::DecodeContext context;
    // A manual framing carries its frame under "manual" and then "_0". The separate "manualFrame"
    // holds other numbers, so that mixing up the two would show.
    const auto read = decodeLegacyCameraLook(parse(R"({
        "framing": {"manual": {"_0": {"zoom": 2, "center": [0.3, 0.4]}}},
        "manualFrame": {"zoom": 1.5, "center": [0.6, 0.5]},
        "adjustments": {"exposure": 0.5, "warmth": -200, "tint": 10, "contrast": 1.1,
                        "saturation": 0.9, "sharpness": 0.2},
        "light": {"enabled": false, "strength": 0.9},
        "autoZoom": "wide"})"),
                                             context);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->framing, FramingMode::manual({2, {0.3, 0.4}}));
    EXPECT_EQ(read->manualFrame, (ManualFrame{1.5, {0.6, 0.5}}));
    EXPECT_EQ(read->adjustments, (ImageAdjustments{0.5, -200, 10, 1.1, 0.9, 0.2}));
    EXPECT_EQ(read->light, (LightSettings{false, 0.9}));
    EXPECT_EQ(read->autoZoom, ZoomLevel::wide);
}

// Each part that cannot be read takes its default on its own; the others stay as stored.
TEST(LegacyCameraLookTest, AnUnreadablePartTakesItsDefault) {
    struct Case {
        const char* name;
        const char* badMember;
        LegacyCameraLook expected;
    };
    // The good values have to differ from the defaults, or a part reset by mistake would go
    // unnoticed: exposure is 1 instead of 0, and the light is {false, 0.5} instead of {true, 0.7}.
    const FramingMode framing = FramingMode::off();
    const ManualFrame frame{2, {0.25, 0.25}};
    const ImageAdjustments adjustments{1, 0, 0, 1, 1, 0};
    const LightSettings light{false, 0.5};
    // Each row damages one part and expects the default in that place alone. A framing that names
    // two modes at once is refused, and "Tight" fails because the zoom names are case-sensitive.
    const Case cases[] = {
        {"framing", R"({"off":{},"auto":{"_0":"wide"}})",
         {FramingMode{}, frame, adjustments, light, ZoomLevel::tight}},
        {"manualFrame", R"({"zoom":2})", {framing, ManualFrame::centered, adjustments, light, ZoomLevel::tight}},
        // five of the six keys
        {"adjustments", R"({"exposure":1,"warmth":0,"tint":0,"contrast":1,"saturation":1})",
         {framing, frame, ImageAdjustments{}, light, ZoomLevel::tight}},
        {"light", R"({"enabled":"no","strength":0.5})", {framing, frame, adjustments, LightSettings{}, ZoomLevel::tight}},
        {"autoZoom", R"("Tight")", {framing, frame, adjustments, light, ZoomLevel::normal}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json object = parse(R"({
            "framing": {"off": {}},
            "manualFrame": {"zoom": 2, "center": [0.25, 0.25]},
            "adjustments": {"exposure": 1, "warmth": 0, "tint": 0, "contrast": 1,
                            "saturation": 1, "sharpness": 0},
            "light": {"enabled": false, "strength": 0.5},
            "autoZoom": "tight"})");
        object[c.name] = parse(c.badMember);
        base::DecodeContext context;
        const auto read = decodeLegacyCameraLook(object, context);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, c.expected);
        // Falling back to a default is not recorded as a dropped entry, and the path must be back
        // at the root.
        EXPECT_TRUE(context.droppedEntries().empty());
        EXPECT_EQ(context.path(), "");
    }
}

TEST(LegacyCameraLookTest, OnlyANonObjectCannotBeRead) {
    for (const char* json : {R"("look")", "[]", "0"}) {
        base::DecodeContext context;
        auto scope = context.enter("cameras");
        auto key = context.enter("usb-046d-0825");
        const auto read = decodeLegacyCameraLook(parse(json), context);
        ASSERT_FALSE(read) << json;
        // The failure names the entry itself, with no member appended, because the value as a
        // whole has the wrong type.
        EXPECT_EQ(read.error().path, "cameras.usb-046d-0825");
    }
}

}  // namespace
}  // namespace tessora
