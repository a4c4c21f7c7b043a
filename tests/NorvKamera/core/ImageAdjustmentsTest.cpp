/*
 * Checks the JSON form of ImageAdjustments, six numbers that are written in a fixed order and read
 * in any order. Text is parsed and handed to decodeImageAdjustments with a DecodeContext, whose
 * path prefixes the failure texts. Unlike the camera settings, no key may be absent, so a single
 * bad one fails the whole object.
 */
#include "NorvKamera/core/ImageAdjustments.h"

#include <gtest/gtest.h>

#include "base/JsonReading.h"
#include "base/JsonWriter.h"

namespace tessora {
namespace {

nlohmann::json parse(std::string_view text) { return base::parseJson(text).value(); }

// Spelled as in the stored JSON. A key not listed here is not covered by the check that it is
// required.
constexpr const char* keys[] = {"exposure", "warmth", "tint", "contrast", "saturation", "sharpness"};

TEST(ImageAdjustmentsTest, NeutralByDefaultAndWrittenInFieldOrder) {
    const ImageAdjustments neutral;
    EXPECT_EQ(base::encodeStored(encode(neutral)).value(),
              R"({"exposure":0,"warmth":0,"tint":0,"contrast":1,"saturation":1,"sharpness":0})");
    base::DecodeContext context;
    EXPECT_EQ(decodeImageAdjustments(parse(base::encodeStored(encode(neutral)).value()), context)
                  .value(),
              neutral);
}

TEST(ImageAdjustmentsTest, ReadsAllSixInAnyOrder) {
    // Six different values in field order, so that two swapped fields would show.
    const ImageAdjustments expected{-1.5, 2500, -40, 0.75, 1.25, 0.5};
    base::DecodeContext context;
    const auto read = decodeImageAdjustments(
        parse(R"({"sharpness":0.5,"saturation":1.25,"contrast":0.75,"tint":-40,"warmth":2500,
                  "exposure":-1.5,"extra":"x"})"),
        context);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, expected);
    EXPECT_EQ(base::encodeStored(encode(expected)).value(),
              R"({"exposure":-1.5,"warmth":2500,"tint":-40,"contrast":0.75,"saturation":1.25,"sharpness":0.5})");
}

// Five of six keys cannot be read: the profile or old look decides what that costs.
TEST(ImageAdjustmentsTest, EveryKeyIsRequired) {
    const nlohmann::json full = nlohmann::json::parse(
        R"({"exposure":0,"warmth":0,"tint":0,"contrast":1,"saturation":1,"sharpness":0})");
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        // The null value stands for removing the key, the string "1" for a wrong type. For "tint"
        // this gives "adjustments.tint: fehlt" and then "adjustments.tint: Text statt Zahl".
        for (const nlohmann::json& replacement : {nlohmann::json(), nlohmann::json("1")}) {
            nlohmann::json object = full;
            if (replacement.is_null()) {
                object.erase(key);
            } else {
                object[key] = replacement;
            }
            base::DecodeContext context;
            auto scope = context.enter("adjustments");
            const auto read = decodeImageAdjustments(object, context);
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().text(), std::string("adjustments.") + key +
                                               (replacement.is_null() ? ": fehlt"
                                                                      : ": Text statt Zahl"));
        }
    }
    base::DecodeContext context;
    // Six numbers in the right order are still refused without their keys.
    EXPECT_FALSE(decodeImageAdjustments(parse("[0,0,0,1,1,0]"), context));
}

}  // namespace
}  // namespace tessora
