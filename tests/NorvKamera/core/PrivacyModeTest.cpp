/*
 * Pins what the four privacy modes look like from outside: their order, their stored text and
 * their German display texts. The first test walks one table through the display functions and
 * then through encode and decodePrivacyMode, so both directions are held to the same text. The
 * second gives the reader near misses and checks that its errors carry the path entered in the
 * DecodeContext.
 */
#include "NorvKamera/core/PrivacyMode.h"

#include <gtest/gtest.h>

#include "base/JsonWriter.h"

namespace tessora {
namespace {

TEST(PrivacyModeTest, CasesInOrderWithTheirTexts) {
    struct Case {
        PrivacyMode mode;
        const char* text;
        const char* title;
        const char* actionTitle;
        const char* detail;
    };
    const Case cases[] = {
        {PrivacyMode::live, "live", "Live", "Live", "Die anderen sehen dich live."},
        {PrivacyMode::frozen, "frozen", "Standbild", "Bild einfrieren",
         "Die anderen sehen ein Standbild."},
        {PrivacyMode::away, "away", "Schild", "Schild zeigen", "Die anderen sehen dein Schild."},
        {PrivacyMode::black, "black", "Kamera aus", "Kamera aus",
         "Die anderen sehen ein schwarzes Bild."},
    };
    // An ASSERT, because the loop indexes allPrivacyModes by the case number and a shorter list
    // would be read past its end.
    ASSERT_EQ(allPrivacyModes.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.text);
        EXPECT_EQ(allPrivacyModes[i], c.mode);
        // no translation is loaded here, so the German source texts come back
        EXPECT_EQ(title(c.mode), QString::fromUtf8(c.title));
        EXPECT_EQ(actionTitle(c.mode), QString::fromUtf8(c.actionTitle));
        EXPECT_EQ(detail(c.mode), QString::fromUtf8(c.detail));

        // encodeStored returns JSON text, so the quotes belong to the expected value.
        EXPECT_EQ(base::encodeStored(encode(c.mode)).value(), std::string("\"") + c.text + "\"");
        base::DecodeContext context;
        const auto read = decodePrivacyMode(nlohmann::json(c.text), context);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, c.mode);
    }
}

TEST(PrivacyModeTest, OnlyTheExactTextsRead) {
    const nlohmann::json unreadable[] = {"Live", "AWAY", "Frozen", "away ", "", "off", 0, false,
                                         nlohmann::json::array(), nullptr};
    for (const auto& value : unreadable) {
        SCOPED_TRACE(value.dump());
        base::DecodeContext context;
        EXPECT_FALSE(decodePrivacyMode(value, context));
    }
    base::DecodeContext context;
    // Held in a variable so that the key is still the current path when both reads fail.
    auto scope = context.enter("privacyButtonMode");
    EXPECT_EQ(decodePrivacyMode("Black", context).error().text(),
              "privacyButtonMode: kein Privat-Modus");
    EXPECT_EQ(decodePrivacyMode(3, context).error().text(), "privacyButtonMode: Zahl statt Text");
}

}  // namespace
}  // namespace tessora
