// The listen code: its forms, its links and the readers of links and pasted texts.

#include "NorvKamera/sharing/TeilenCode.h"

#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

namespace tessora {
namespace {

// Pins how a six-digit listen code is written out and read back. One fixed code supplies the
// expected display form, digits, password, links and chat text, and the two table tests then
// compare whatever a reader finds with that same code. ausText searches loose input such as typed
// digits or a whole chat message, while ausLink takes one link and is stricter about its shape.
const TeilenCode code{"482", "913"};

TEST(TeilenCodeTest, HasItsFormsAndLinks) {
    EXPECT_EQ(code.anzeige(), "482 913");
    EXPECT_EQ(code.ziffern(), "482913");
    EXPECT_EQ(base::toString(code.passwort()), "482913");
    EXPECT_EQ(code.webLink(), "https://" + TeilenCode::hoerenHost() + "/tessora/h#482913");
    EXPECT_EQ(code.appLink(), "tessora://hoeren?code=482913");
    EXPECT_EQ(code.chatText(), "KI-Übersetzung mithören mit Tessora, Code 482 913:\nhttps://" +
                                   TeilenCode::hoerenHost() + "/tessora/h#482913\ntessora://hoeren?code=482913");
    // Equal codes have to hash and compare alike: three codes go in, two of them are the same pair
    // of halves, so two remain.
    std::unordered_set<TeilenCode> menge{code, TeilenCode{"482", "913"}, TeilenCode{"000", "001"}};
    EXPECT_EQ(menge.size(), 2u);
}

TEST(TeilenCodeTest, ThreeDigitsAreThreeAsciiDigits) {
    EXPECT_TRUE(TeilenCode::dreiZiffern("000"));
    EXPECT_TRUE(TeilenCode::dreiZiffern("999"));
    EXPECT_FALSE(TeilenCode::dreiZiffern("99"));
    EXPECT_FALSE(TeilenCode::dreiZiffern("9999"));
    EXPECT_FALSE(TeilenCode::dreiZiffern("9a9"));
    // Two full-width digits of three UTF-8 bytes each; none of the six bytes lies in '0' to '9'.
    EXPECT_FALSE(TeilenCode::dreiZiffern("\xEF\xBC\x91\xEF\xBC\x92"));
}

struct Fall {
    std::string text;
    bool gefunden;
};

std::string host() { return TeilenCode::hoerenHost(); }

TEST(TeilenCodeTest, ReadsTypedAndPastedTexts) {
    // Exactly six ASCII digits must remain once spaces, dashes, dots and their Unicode relatives
    // are dropped, wherever these stand: "48 29 13" passes, five or seven digits do not. A colon,
    // slash or line break between the digits refuses the text, although line breaks around them
    // are fine. Inside prose a link counts even without its scheme, but "#4829134" is refused
    // rather than cut to six digits.
    const std::vector<Fall> faelle{
        {"482913", true},
        {"482 913", true},
        {"482-913", true},
        {"482\u2013913", true},
        {"482\u00A0913", true},
        {"482\u202F913", true},
        {"482.913", true},
        {"482\u00B7913", true},
        {"48 29 13", true},
        {" - 4 8 2 9 1 3 . ", true},
        {"\n\t 482 913 \u3000\n", true},
        {"48291", false},
        {"4829134", false},
        {"48291a", false},
        {"482:913", false},
        {"482/913", false},
        {"482\n913", false},
        {"\xEF\xBC\x94\xEF\xBC\x98\xEF\xBC\x92\xEF\xBC\x99\xEF\xBC\x91\xEF\xBC\x93", false},
        {"", false},
        {"KI-Übersetzung mithören mit Tessora, Code 482 913:\nhttps://www." + host() +
             "/tessora/h#482913\ntessora://hoeren?code=482913",
         true},
        {code.chatText(), true},
        {"https://" + host() + "/tessora/h#482913", true},
        {"https://www." + host() + "/tessora/h#482913", true},
        {"https://" + host() + "/tessora/h/#482913", true},
        {"https://" + host() + "/tessora/h.html#482913", true},
        {"https://" + host() + "/tessora/h#482%20913", true},
        {"https://" + host() + "/tessora/x#482913", false},
        {"https://" + host() + "/tessora/h", false},
        {"http://elsewhere.invalid/tessora/h#482913", false},
        {"tessora://hoeren?code=482913", true},
        {"tessora://hoeren?code=482%20913", true},
        {"tessora://hoeren?code=482 913", true},
        {"tessora://hoeren?code=482-913", true},
        {"tessora://sprechen?code=482913", false},
        {"tessora://hoeren?kode=482913", false},
        {"tessora://hoeren", false},
        {"Schau mal: tessora://hoeren?code=482913 bis gleich", true},
        {"siehe " + host() + "/tessora/h#482-913.", true},
        {"siehe " + host() + "/tessora/h#4829134", false},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.text);
        const auto c = TeilenCode::ausText(f.text);
        // The ASSERT ends the whole test at the first wrong row, and the trace above names the
        // text concerned.
        ASSERT_EQ(c.has_value(), f.gefunden);
        if (c) {
            EXPECT_EQ(*c, code);
        }
    }
}

TEST(TeilenCodeTest, ReadsOnlyTheTwoLinkForms) {
    // The first code parameter wins, so "code=482913&code=111111" yields 482913, and other
    // parameters may precede it. The web form needs https, the exact host and the exact path: a
    // host with a prefix, http, or "/tessora/hx" gives no code.
    const std::vector<Fall> faelle{
        {"tessora://hoeren?code=482913", true},
        {"tessora://hoeren?sprache=de&code=482913", true},
        {"tessora://hoeren?code=482913&code=111111", true},
        {"tessora://hoeren?code=482%20913", true},
        {"tessora://hoeren?code=", false},
        {"tessora://hoeren?code", false},
        {"tessora://hoeren", false},
        {"tessora://andere?code=482913", false},
        {"https://" + host() + "/tessora/h#482913", true},
        {"https://" + host() + "/tessora/h#", false},
        {"https://" + host() + "/tessora/hx#482913", false},
        {"https://evil" + host() + "/tessora/h#482913", false},
        {"http://" + host() + "/tessora/h#482913", false},
        {"", false},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.text);
        const auto c = TeilenCode::ausLink(f.text);
        ASSERT_EQ(c.has_value(), f.gefunden);
        if (c) {
            EXPECT_EQ(*c, code);
        }
    }
}

}  // namespace
}  // namespace tessora
