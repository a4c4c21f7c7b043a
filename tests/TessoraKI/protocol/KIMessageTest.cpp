/*
 * Pins the one-line text form of KIMessage from both sides: encode must give an exact string, and
 * decodeKIMessage must give back an equal message or nothing. The exact strings fix the prefix,
 * the member order and the closing line feed, while the round trip ties the two functions
 * together. The last table adds lines that encode does not write itself, such as reordered
 * members, nulls and foreign text.
 */
#include "TessoraKI/protocol/KIMessage.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessora::ki {
namespace {

using Kind = KIMessage::Kind;

TEST(KIMessageTest, EncodesEachKindInItsOneLineShape) {
    struct Case {
        Kind kind;
        std::optional<double> fraction;
        const char* text;  // none when null
        std::optional<bool> ready;
        std::string line;
    };
    // A member without a value is left out of the line altogether, while ready set to false is
    // still written, so the two stay distinct.
    const std::vector<Case> cases = {
        {Kind::status, {}, nullptr, false, "TSKI {\"kind\":\"status\",\"ready\":false}\n"},
        {Kind::progress, 0.02, nullptr, {}, "TSKI {\"kind\":\"progress\",\"fraction\":0.02}\n"},
        {Kind::progress, 1.0, nullptr, {}, "TSKI {\"kind\":\"progress\",\"fraction\":1}\n"},
        {Kind::done, {}, nullptr, {}, "TSKI {\"kind\":\"done\"}\n"},
        {Kind::failed, {}, "Modelle unvollständig", {},
         "TSKI {\"kind\":\"failed\",\"text\":\"Modelle unvollständig\"}\n"},
        // members keep their order whatever the kind; a break or quote in the text stays escaped
        {Kind::failed, 0.5, "zwei\nZeilen \"hier\"", true,
         "TSKI {\"kind\":\"failed\",\"fraction\":0.5,\"text\":\"zwei\\nZeilen \\\"hier\\\"\",\"ready\":true}\n"},
        // no JSON form: the bare prefix, which no reader takes for a message
        {Kind::progress, std::numeric_limits<double>::quiet_NaN(), nullptr, {}, "TSKI \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        KIMessage message{.kind = c.kind, .fraction = c.fraction, .ready = c.ready};
        // A null pointer leaves text untouched, so the expected line then has no text member.
        if (c.text) message.text = c.text;
        EXPECT_EQ(encode(message), c.line);
    }
}

TEST(KIMessageTest, WhatIsEncodedDecodesToTheSameMessage) {
    // The comparison is exact, so 0.123456789 must be written with enough digits to read back as
    // the same double. The CR LF in the text is escaped within the JSON, which leaves the closing
    // line feed as the only raw one.
    const KIMessage messages[] = {
        {.kind = Kind::status, .ready = true},
        {.kind = Kind::progress, .fraction = 0.123456789},
        {.kind = Kind::done},
        {.kind = Kind::failed, .text = "HTTP 404: vocab.json\r\n/pfad/ü"},
    };
    for (const KIMessage& message : messages) {
        std::string line = encode(message);
        line.pop_back();  // the reader gets lines without their line feed
        EXPECT_EQ(decodeKIMessage(line), message) << line;
    }
}

TEST(KIMessageTest, DecodesByKeyAndRefusesWhatIsNoStatusLine) {
    struct Case {
        std::string line;
        std::optional<KIMessage> message;
    };
    // Key order, spaces, unknown members and null members do no harm. A missing or unknown kind, a
    // member of the wrong type or text after the object refuses the whole line, even where the
    // rest is readable.
    const std::vector<Case> cases = {
        {R"(TSKI {"ready":true,"kind":"status"})", KIMessage{.kind = Kind::status, .ready = true}},
        {R"(TSKI {"kind":"progress","fraction":1})", KIMessage{.kind = Kind::progress, .fraction = 1.0}},
        {R"(TSKI {"kind":"failed","text":null,"fraction":null,"ready":null})",
         KIMessage{.kind = Kind::failed}},
        {R"(TSKI  { "kind" : "done", "extra": [1, 2] } )", KIMessage{.kind = Kind::done}},
        {R"({"kind":"done"})", std::nullopt},
        {R"(TSKI{"kind":"done"})", std::nullopt},
        {R"(tski {"kind":"done"})", std::nullopt},
        {R"(TSKI {"kind":"Done"})", std::nullopt},
        {R"(TSKI {"kind":"warning","text":"x"})", std::nullopt},
        {R"(TSKI {"kind":null})", std::nullopt},
        {R"(TSKI {"fraction":0.5})", std::nullopt},
        {R"(TSKI {"kind":"progress","fraction":"0.5"})", std::nullopt},
        {R"(TSKI {"kind":"failed","text":7})", std::nullopt},
        {R"(TSKI {"kind":"status","ready":1})", std::nullopt},
        {R"(TSKI ["kind","done"])", std::nullopt},
        {R"(TSKI {"kind":"done"} x)", std::nullopt},
        {"TSKI ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(decodeKIMessage(c.line), c.message);
    }
}

}  // namespace
}  // namespace tessora::ki
