/*
 * Checks the JSON form of LightSettings, a switch and a strength. Exact text is compared after
 * encode, and the same text must decode to an equal value. Both keys are needed, and
 * decodeLightSettings reports the first failure with the path from the DecodeContext.
 */
#include "NorvKamera/core/LightSettings.h"

#include <gtest/gtest.h>

#include "base/JsonReading.h"
#include "base/JsonWriter.h"

namespace tessora {
namespace {

nlohmann::json parse(std::string_view text) { return base::parseJson(text).value(); }

TEST(LightSettingsTest, WritesEnabledThenStrengthAndReadsItBack) {
    struct Case {
        LightSettings light;
        const char* stored;
    };
    const Case cases[] = {
        {LightSettings{}, R"({"enabled":true,"strength":0.7})"},
        {{true, 0.9}, R"({"enabled":true,"strength":0.9})"},
        {{false, 1}, R"({"enabled":false,"strength":1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(base::encodeStored(encode(c.light)).value(), c.stored);
        base::DecodeContext context;
        const auto read = decodeLightSettings(parse(c.stored), context);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, c.light);
    }
    base::DecodeContext context;
    // Shuffled keys and an unknown one do no harm, and a strength of 0 is kept as a stored value
    // and not replaced by the default 0.7.
    EXPECT_EQ(decodeLightSettings(parse(R"({"strength":0,"x":1,"enabled":false})"), context).value(),
              (LightSettings{false, 0}));
}

TEST(LightSettingsTest, BothKeysAreRequired) {
    struct Case {
        const char* json;
        const char* failure;
    };
    // Null is treated like a missing key. Nothing is converted: neither 1 nor "true" passes as a
    // truth value, and "0.7" does not pass as a number.
    const Case cases[] = {
        {R"({"strength":0.7})", "light.enabled: fehlt"},
        {R"({"enabled":null,"strength":0.7})", "light.enabled: fehlt"},
        {R"({"enabled":"true","strength":0.7})", "light.enabled: Text statt Wahrheitswert"},
        {R"({"enabled":1,"strength":0.7})", "light.enabled: Zahl statt Wahrheitswert"},
        {R"({"enabled":true})", "light.strength: fehlt"},
        {R"({"enabled":true,"strength":"0.7"})", "light.strength: Text statt Zahl"},
        {R"(true)", "light: Wahrheitswert statt Objekt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        base::DecodeContext context;
        auto scope = context.enter("light");
        const auto read = decodeLightSettings(parse(c.json), context);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text(), c.failure);
    }
}

}  // namespace
}  // namespace tessora
