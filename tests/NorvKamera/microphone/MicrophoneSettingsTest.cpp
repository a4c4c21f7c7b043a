/*
 * Checks how microphone settings travel between the MicrophoneSettings struct, its JSON text and
 * the value stored under one key in UserDefaults. Reading is tolerant in some places and strict in
 * others: delays are clamped and unknown members skipped, but a wrongly typed member makes load()
 * fall back to the defaults. Saving writes a fixed key order and leaves the stored value alone if
 * encoding fails. Each test or case works on its own in-memory defaults, so nothing carries over
 * between them.
 */
#include "NorvKamera/microphone/MicrophoneSettings.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/JsonReading.h"
#include "base/JsonWriter.h"

namespace tessora {
namespace {

using base::UserDefaults;

// A parse error is reported but does not end the test; the caller goes on with a JSON null.
nlohmann::json parse(std::string_view text) {
    auto json = base::parseJson(text);
    EXPECT_TRUE(json) << text;
    return json ? *json : nlohmann::json();
}

std::string stored(const MicrophoneSettings& settings) {
    auto text = base::encodeStored(encode(settings));
    EXPECT_TRUE(text);
    return text ? *text : std::string();
}

// Stores the bytes unchecked, which lets tests plant broken JSON. ASSERT_TRUE leaves just this
// helper on failure, and the calling test continues.
void put(UserDefaults& defaults, std::string_view json) {
    ASSERT_TRUE(defaults.setData(MicrophoneSettingsStore::key, base::asBytes(json)));
}

// The defaults with some fields changed (designated initialisers that skip fields warn in g++ 12).
template <class Change>
MicrophoneSettings with(Change change) {
    MicrophoneSettings settings;
    change(settings);
    return settings;
}

// Sets the field directly, without clamping, so NaN and infinity can be handed to save() too.
MicrophoneSettings withDelay(double delayMs) {
    return with([&](MicrophoneSettings& s) { s.delayMs = delayMs; });
}

struct ReadCase {
    const char* json;
    MicrophoneSettings expected;
};

// Names the case by its JSON on one line (ctest shows it in the test name).
void PrintTo(const ReadCase& fall, std::ostream* out) {
    bool space = false;
    for (const char c : std::string_view(fall.json)) {
        // A line break followed by indentation inside a raw string comes out as a single space.
        const bool blank = c == ' ' || c == '\n';
        if (!blank || !space) *out << (blank ? ' ' : c);
        space = blank;
    }
}

class MicrophoneSettingsRead : public testing::TestWithParam<ReadCase> {};

TEST_P(MicrophoneSettingsRead, LoadsStoredObject) {
    auto defaults = UserDefaults::inMemory();
    put(defaults, GetParam().json);
    const MicrophoneSettings loaded = MicrophoneSettingsStore(defaults).load();
    EXPECT_EQ(loaded, GetParam().expected) << GetParam().json;
    // -0.0 == 0.0 holds, so the comparison above would accept a negative zero. The case "-0.0"
    // needs this separate look at the sign.
    EXPECT_FALSE(std::signbit(loaded.delayMs)) << GetParam().json;
}

// Delays are limited to 0 to 200, so 500 becomes 200 and -5 becomes 0, while fractions such as
// 12.5 are kept. A null member counts as missing. A number or an unsupported name as effect costs
// only the effect: {"effect": 2, "delayMs": 80} still yields a delay of 80.
INSTANTIATE_TEST_SUITE_P(
    Cases, MicrophoneSettingsRead,
    testing::Values(
        ReadCase{R"({})", {}},
        ReadCase{R"({"delayMs": 500})", withDelay(200)},
        ReadCase{R"({"delayMs": -5})", withDelay(0)},
        ReadCase{R"({"delayMs": -0.0})", withDelay(0)},
        ReadCase{R"({"delayMs": 200.0})", withDelay(200)},
        ReadCase{R"({"delayMs": 12.5})", withDelay(12.5)},
        ReadCase{R"({"delayMs": null, "inputUID": null})", {}},
        ReadCase{R"({"delayMs": 30, "effect": "roboter"})", withDelay(30)},
        ReadCase{R"({"effect": "cyborg"})",
                 with([](MicrophoneSettings& s) { s.legacyEffect = MicrophoneEffect::cyborg; })},
        ReadCase{R"({"effect": 2, "delayMs": 80})", withDelay(80)},
        ReadCase{R"({"effect": "Kobold"})", {}},
        ReadCase{R"({"systemDefault": false, "unbekannt": [1], "muteWhenPrivate": false,
                     "inputUID": "alsa_input.usb-Mic\/1", "delayMs": 5})",
                 with([](MicrophoneSettings& s) {
                     s.inputUID = "alsa_input.usb-Mic/1";
                     s.systemDefault = false;
                     s.delayMs = 5;
                     s.muteWhenPrivate = false;
                 })}));

// One wrongly typed member other than "effect" costs the whole value.
TEST(MicrophoneSettingsTest, UnreadableValueLoadsTheDefaults) {
    // Several cases pair the faulty member with a valid one, such as a delay of 30, to show that
    // the valid one is not rescued. Types are not converted: 1 is no boolean and "60" is no
    // number. The rest are values that are no object, JSON cut short and empty text.
    const char* cases[] = {
        R"({"inputUID": 7, "delayMs": 30})",
        R"({"delayMs": "60", "systemDefault": false})",
        R"({"muteWhenPrivate": 1})",
        R"({"systemDefault": "false", "delayMs": 30})",
        R"(["delayMs", 30])",
        R"("microphone")",
        R"({"delayMs": 30)",
        "",
    };
    for (const char* json : cases) {
        auto defaults = UserDefaults::inMemory();
        put(defaults, json);
        EXPECT_EQ(MicrophoneSettingsStore(defaults).load(), MicrophoneSettings::defaults()) << json;
    }
}

TEST(MicrophoneSettingsTest, FailureNamesTheMember) {
    base::DecodeContext context;
    // Calls the decoder directly, because load() swallows the error and returns the defaults. The
    // message is German and says "number instead of text" after the member's name.
    const auto decoded = decodeMicrophoneSettings(parse(R"({"inputUID": 7})"), context);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text(), "inputUID: Zahl statt Text");
}

// "microphone.v1" is a data value; any other kind under the key counts as nothing stored.
TEST(MicrophoneSettingsTest, OtherKindsUnderTheKeyCountAsMissing) {
    auto defaults = UserDefaults::inMemory();
    const MicrophoneSettingsStore store(defaults);
    EXPECT_EQ(store.load(), MicrophoneSettings::defaults());
    // The text would be valid JSON with a delay of 10, so getting the defaults shows that the kind
    // of value decides, not its content.
    ASSERT_TRUE(defaults.setText(MicrophoneSettingsStore::key, R"({"delayMs": 10})"));
    EXPECT_EQ(store.load(), MicrophoneSettings::defaults());
    ASSERT_TRUE(defaults.setInteger(MicrophoneSettingsStore::key, 10));
    EXPECT_EQ(store.load(), MicrophoneSettings::defaults());
}

TEST(MicrophoneSettingsTest, WritesKeysInCodingOrder) {
    // A missing inputUID is left out instead of being written as null, whole delays appear without
    // a decimal point, and slashes are escaped.
    EXPECT_EQ(stored({}), R"({"delayMs":60,"muteWhenPrivate":true,"systemDefault":true})");
    EXPECT_EQ(stored(with([](MicrophoneSettings& s) {
                  s.inputUID = "usb/mic";
                  s.systemDefault = false;
                  s.delayMs = 12.5;
              })),
              R"({"inputUID":"usb\/mic","delayMs":12.5,"muteWhenPrivate":true,)"
              R"("systemDefault":false})");
}

// The old effect can be read but is not written back. Whoever still needs it must take it from the
// settings loaded before the first save, as afterwards it is gone.
TEST(MicrophoneSettingsTest, SaveDropsTheLegacyEffect) {
    auto defaults = UserDefaults::inMemory();
    put(defaults, R"({"effect": "cyborg", "delayMs": 90})");
    const MicrophoneSettingsStore store(defaults);
    const MicrophoneSettings loaded = store.load();
    ASSERT_EQ(loaded.legacyEffect, MicrophoneEffect::cyborg);

    ASSERT_TRUE(store.save(loaded));
    EXPECT_EQ(base::toString(*defaults.data(MicrophoneSettingsStore::key)),
              R"({"delayMs":90,"muteWhenPrivate":true,"systemDefault":true})");
    EXPECT_EQ(store.load(), withDelay(90));
}

TEST(MicrophoneSettingsTest, SaveAndLoadGiveEqualSettings) {
    auto defaults = UserDefaults::inMemory();
    const MicrophoneSettingsStore store(defaults);
    for (const MicrophoneSettings& settings :
         {MicrophoneSettings::defaults(), with([](MicrophoneSettings& s) {
              s.inputUID = "";
              s.systemDefault = false;
              // 0.1 has no exact binary form, so the decimal text written must be precise enough
              // to give back the same double.
              s.delayMs = 0.1;
              s.muteWhenPrivate = false;
          }),
          with([](MicrophoneSettings& s) {
              s.inputUID = "Gerät \"1\"";
              s.delayMs = 200;
          })}) {
        ASSERT_TRUE(store.save(settings));
        EXPECT_EQ(store.load(), settings) << stored(settings);
    }
}

TEST(MicrophoneSettingsTest, FailedEncodingKeepsTheStoredValue) {
    auto defaults = UserDefaults::inMemory();
    const MicrophoneSettingsStore store(defaults);
    ASSERT_TRUE(store.save(withDelay(40)));
    // JSON has no notation for either value. Infinity is refused here as well and not clamped to
    // 200, so the limits of reading do not apply to saving.
    for (double delay : {std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()}) {
        const auto saved = store.save(withDelay(delay));
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), MicrophoneSettingsError::encodingFailed);
        EXPECT_EQ(store.load(), withDelay(40));
    }
}

TEST(MicrophoneSettingsTest, RemovedKeyLoadsTheDefaults) {
    auto defaults = UserDefaults::inMemory();
    const MicrophoneSettingsStore store(defaults);
    // Differs from the defaults on purpose: a store that remembered its last value would still
    // return false after the removal.
    ASSERT_TRUE(store.save(with([](MicrophoneSettings& s) { s.systemDefault = false; })));
    ASSERT_TRUE(defaults.remove(MicrophoneSettingsStore::key));
    EXPECT_EQ(store.load(), MicrophoneSettings::defaults());
}

}  // namespace
}  // namespace tessora
