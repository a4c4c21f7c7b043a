/*
 * Checks how CameraSettings goes to JSON and back, with exact stored text on one side and exact
 * failure texts on the other. Settings pass through encode and base::encodeStored; text comes back
 * through parse and decodeCameraSettings. A DecodeContext carries the path of the value being
 * read, which ends up in the failure texts, and it collects the entries a lenient map drops.
 * Absent parts are tolerated, whereas a value of the wrong form fails the whole entry.
 */
#include "NorvKamera/core/CameraSettings.h"

#include <gtest/gtest.h>

#include "base/JsonReading.h"
#include "base/JsonWriter.h"

namespace tessora {
namespace {

// Unwraps the result directly, so it is meant for input that is well-formed JSON; the failures
// tested below come from the decoder.
nlohmann::json parse(std::string_view text) { return base::parseJson(text).value(); }

std::string stored(const CameraSettings& settings) {
    return base::encodeStored(encode(settings)).value();
}

TEST(CameraSettingsTest, DefaultHasNoFormatAndNoControlsAndRoundTrips) {
    const CameraSettings none;
    EXPECT_FALSE(none.inputFormat);
    EXPECT_TRUE(none.hardware.empty());
    EXPECT_EQ(stored(none), R"({"hardware":{}})");
    base::DecodeContext context;
    EXPECT_EQ(decodeCameraSettings(parse(stored(none)), context).value(), none);
}

TEST(CameraSettingsTest, WritesFormatFirstAndControlsSortedByKey) {
    // The controls are given out of order on purpose. "Exposure" comes first in the output because
    // capitals sort before small letters in a bytewise comparison.
    const CameraSettings settings{"1920x1080@30", {{"zoom", 3}, {"Exposure", 100}, {"brightness", -5}}};
    const std::string written =
        R"({"inputFormat":"1920x1080@30","hardware":{"Exposure":100,"brightness":-5,"zoom":3}})";
    EXPECT_EQ(stored(settings), written);
    base::DecodeContext context;
    // Both key levels are shuffled here. Reading must not depend on the order, and writing again
    // must restore the fixed one.
    const auto read = decodeCameraSettings(
        parse(R"({"hardware":{"zoom":3,"brightness":-5,"Exposure":100},"inputFormat":"1920x1080@30"})"),
        context);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, settings);
    EXPECT_EQ(stored(*read), written);
}

TEST(CameraSettingsTest, ReadsWhatItCan) {
    struct Case {
        const char* json;
        const char* writtenBack;
    };
    const Case cases[] = {
        // an entry without "inputFormat" writes back without it, and "hardware" always
        {R"({})", R"({"hardware":{}})"},
        {R"({"inputFormat":null,"hardware":null})", R"({"hardware":{}})"},
        {R"({"inputFormat":"640x480@15"})", R"({"inputFormat":"640x480@15","hardware":{}})"},
        // whole reals are integers; a null value is no entry
        {R"({"hardware":{"focus":5.0,"gain":null,"pan":-9223372036854775808}})",
         R"({"hardware":{"focus":5,"pan":-9223372036854775808}})"},
        // an old look under a camera key is read as a camera without settings
        {R"({"framing":{"off":{}},"light":{"enabled":false,"strength":0.5}})", R"({"hardware":{}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        base::DecodeContext context;
        const auto read = decodeCameraSettings(parse(c.json), context);
        ASSERT_TRUE(read);
        EXPECT_EQ(stored(*read), c.writtenBack);
    }
}

TEST(CameraSettingsTest, AValueOfTheWrongFormFailsTheWholeEntry) {
    struct Case {
        const char* json;
        const char* failure;
    };
    // Whole numbers outside the signed 64-bit range get the same failure as fractions:
    // 9223372036854775808 is one above the maximum, and 1e19 is whole but too large.
    const Case cases[] = {
        {R"({"inputFormat":1280,"hardware":{}})", "cameras.k.inputFormat: Zahl statt Text"},
        {R"({"hardware":[1,2]})", "cameras.k.hardware: Liste statt Objekt"},
        {R"({"hardware":{"zoom":2.5}})", "cameras.k.hardware.zoom: keine ganze Zahl"},
        {R"({"hardware":{"zoom":9223372036854775808}})", "cameras.k.hardware.zoom: keine ganze Zahl"},
        {R"({"hardware":{"zoom":1e19}})", "cameras.k.hardware.zoom: keine ganze Zahl"},
        {R"({"hardware":{"zoom":"3"}})", "cameras.k.hardware.zoom: Text statt Zahl"},
        {R"({"hardware":{"zoom":true}})", "cameras.k.hardware.zoom: Wahrheitswert statt Zahl"},
        {R"("1280x720@30")", "cameras.k: Text statt Objekt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        base::DecodeContext context;
        // The scopes are held in variables so that "cameras.k" stays the path prefix during the
        // decode.
        auto cameras = context.enter("cameras");
        auto key = context.enter("k");
        const auto read = decodeCameraSettings(parse(c.json), context);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text(), c.failure);
        // After a failure deep inside, such as at hardware.zoom, the decoder must have left its
        // own scopes again, or the next entry would be reported under a wrong path.
        EXPECT_EQ(context.path(), "cameras.k");
    }
}

TEST(CameraSettingsTest, InACameraMapOnlyTheBadEntryIsDropped) {
    base::DecodeContext context;
    auto scope = context.enter("cameras");
    // The test enters "cameras" itself, while the "a" in the failure path comes from lenientMap.
    // The callback must therefore decode with the same context.
    const auto cameras = context.lenientMap<CameraSettings>(
        parse(R"({"a":{"hardware":{"zoom":1.5}},"b":{"inputFormat":"1280x720@30","hardware":{"zoom":2}}})"),
        [&](const nlohmann::json& value) { return decodeCameraSettings(value, context); });
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras.at("b"), (CameraSettings{"1280x720@30", {{"zoom", 2}}}));
    ASSERT_EQ(context.droppedEntries().size(), 1u);
    EXPECT_EQ(context.droppedEntries()[0].text(), "cameras.a.hardware.zoom: keine ganze Zahl");
}

}  // namespace
}  // namespace tessora
