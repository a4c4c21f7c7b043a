/*
 * Pins down the exact bytes the JSON writers produce and how the readers treat absent, mistyped
 * and malformed input. The stored form keeps insertion order and escapes slashes, the protocol
 * form sorts keys and leaves slashes alone, and each has an indented counterpart that sorts keys.
 * Writers and parser report failure through a result that must be tested before its value is used.
 * Further tests cover the typed getters, the fallback reader and the lenient list and map readers,
 * which drop bad entries instead of failing as a whole.
 */
#include "base/JsonCoding.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessora::base {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Uses EXPECT because ASSERT needs a function returning void. The error is read only when the
// check fails, since gtest evaluates the streamed message on that branch alone; the caller then
// compares against an empty string.
std::string stored(const ordered_json& value) {
    auto text = encodeStored(value);
    EXPECT_TRUE(text) << describe(text.error());
    return text ? *text : std::string();
}

// Takes an ordered_json so that keys reach the encoder in insertion order and any sorting seen in
// the result is the encoder's own work.
std::string protocol(const ordered_json& value) {
    auto text = encodeProtocol(value);
    EXPECT_TRUE(text) << describe(text.error());
    return text ? *text : std::string();
}

struct StoredCase {
    const char* name;
    ordered_json value;
    std::string expected;
};

TEST(JsonStoredForm, WritesTheCompactPlatformForm) {
    // Inner braces become an object when every element is a pair starting with a string, otherwise
    // an array, so empty containers are spelled out with array() and object(). Invalid UTF-8 is
    // replaced byte by byte: the two bytes left of a truncated three-byte sequence give two
    // U+FFFD, an encoded surrogate gives three. The control character string is built with
    // explicit lengths so that its NUL survives.
    const std::vector<StoredCase> cases = {
        {"slash escaped", {{"url", "https://a.example/b"}}, R"({"url":"https:\/\/a.example\/b"})"},
        {"insertion order kept", {{"zeta", 1}, {"alpha", 2}, {"mid", 3}},
         R"({"zeta":1,"alpha":2,"mid":3})"},
        {"whole real", 2.0, "2"},
        {"negative whole real", -3.0, "-3"},
        {"zero", 0.0, "0"},
        {"negative zero keeps its sign", -0.0, "-0"},
        {"whole real below 2^53 not in exponent form", 1e15, "1000000000000000"},
        {"largest exact whole real", 9007199254740991.0, "9007199254740991"},
        {"whole real at 2^53 as to_chars gives it", 9007199254740992.0, "9007199254740992"},
        {"large real as to_chars gives it", 1e21, "1e+21"},
        {"0.1", 0.1, "0.1"},
        {"1.5", 1.5, "1.5"},
        {"small real", 1e-7, "1e-07"},
        {"real with many digits", 123456789.125, "123456789.125"},
        {"0.1 + 0.2 keeps every digit it needs", 0.1 + 0.2, "0.30000000000000004"},
        {"int64 min", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {"uint64 max", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {"literals", ordered_json::array({true, false, nullptr}), "[true,false,null]"},
        {"nested",
         {{"a", {1, {{"b", ordered_json::array()}}, ordered_json::object()}}, {"c", {{"d", "e"}}}},
         R"({"a":[1,{"b":[]},{}],"c":{"d":"e"}})"},
        {"empty string", "", R"("")"},
        {"non-ASCII stays UTF-8", "Grüße ✓ 😀", "\"Grüße ✓ 😀\""},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"named control escapes", "\n\t\r\b\f", R"("\n\t\r\b\f")"},
        {"other controls as lower-case \\u00xx",
         std::string("\x01\x1f\x1b", 3) + std::string(1, '\0'), R"("\u0001\u001f\u001b\u0000")"},
        {"DEL stays raw", "\x7f", "\"\x7f\""},
        {"keys are escaped too", {{"a/b\n", 1}}, R"({"a\/b\n":1})"},
        {"bad UTF-8 becomes U+FFFD per byte", "a\xff\xc0\x80z",
         "\"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\""},
        {"encoded surrogate becomes U+FFFD", "\xed\xa0\x80",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"truncated sequence at the end", "x\xe2\x9c", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stored(c.value), c.expected) << c.name;
    }
}

// Every real we write must read back to the very same double.
TEST(JsonStoredForm, RealsReadBackBitExact) {
    // The values sit at the edges of double: the smallest subnormal, the smallest normal, the
    // largest finite and the neighbour of 1.0. The literal 9007199254740993.0 is 2^53 + 1, which a
    // double cannot hold, so it is already 9007199254740992 before it is written.
    const double reals[] = {0.1, 1.0 / 3.0, 1e-7, 5e-324, 2.2250738585072014e-308,
                            1.7976931348623157e308, -123456.789e100, 9007199254740993.0, 0.0001,
                            std::nextafter(1.0, 2.0)};
    for (const double real : reals) {
        const std::string text = stored(ordered_json::array({real}));
        const auto parsed = parseJson(text);
        ASSERT_TRUE(parsed) << text;
        // A whole real is written without a fraction and may parse as an integer, so get<double>
        // converts it back.
        const double back = (*parsed)[0].get<double>();
        // Comparing the bytes is stricter than ==, which treats 0.0 and -0.0 as equal.
        EXPECT_EQ(std::memcmp(&back, &real, sizeof real), 0) << text;
    }
}

TEST(JsonStoredForm, RefusesNonFiniteNumbersAnywhere) {
    const double nonFinite[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
    for (const double bad : nonFinite) {
        // The bad number lies two objects and an array deep, so a check of the top level alone
        // would not find it.
        const ordered_json value = {{"ok", 1}, {"deep", {{"list", {1.5, bad}}}}};
        const auto storedText = encodeStored(value);
        ASSERT_FALSE(storedText);
        EXPECT_EQ(storedText.error(), JsonWriteError::nonFiniteNumber);
        const auto protocolText = encodeProtocol(json(value));
        ASSERT_FALSE(protocolText);
        EXPECT_EQ(protocolText.error(), JsonWriteError::nonFiniteNumber);
    }
    // Binary values have no JSON text form, so they are refused too.
    EXPECT_FALSE(encodeStored(ordered_json::binary({1, 2})));
}

TEST(JsonStoredForm, FiniteOrNullLetsTheRecordWriteNull) {
    // NaN and the infinities turn into null before encoding, so one unusable reading does not make
    // the whole record fail; 1.5 passes through unchanged.
    const ordered_json value = {{"gain", finiteOrNull(std::nan(""))},
                                {"level", finiteOrNull(-std::numeric_limits<double>::infinity())},
                                {"rate", finiteOrNull(1.5)}};
    EXPECT_EQ(stored(value), R"({"gain":null,"level":null,"rate":1.5})");
}

TEST(JsonProtocolForm, SortsKeysAtEveryLevelAndLeavesSlashes) {
    // The explicit ordered_json makes the value of "a" an array holding one object, which shows
    // that sorting also reaches objects inside arrays.
    const ordered_json value = {
        {"path", "/tmp/a b"},
        {"b", {{"z", 1}, {"a", {{"y", 2}, {"x", 3}}}}},
        {"a", {ordered_json{{"d", 1}, {"c", 2.0}}}},
    };
    const std::string expected =
        R"({"a":[{"c":2,"d":1}],"b":{"a":{"x":3,"y":2},"z":1},"path":"/tmp/a b"})";
    EXPECT_EQ(protocol(value), expected);
    // the same value held sorted already gives the same bytes
    const auto fromJson = encodeProtocol(json(value));
    ASSERT_TRUE(fromJson);
    EXPECT_EQ(*fromJson, expected);
}

TEST(JsonProtocolForm, SortsByBytesAndStaysOnOneLine) {
    // Byte order puts B (0x42) before _ (0x5F), a (0x61) and t (0x74), and ä last because its
    // UTF-8 form starts with 0xC3. A locale-aware order would place ä next to a.
    const ordered_json value = {
        {"ä", 1}, {"a", 2}, {"_", 3}, {"B", 4}, {"text", "zwei\nZeilen\r\n"}};
    const std::string text = protocol(value);
    EXPECT_EQ(text, R"({"B":4,"_":3,"a":2,"text":"zwei\nZeilen\r\n","ä":1})");
    // A raw line feed would split the text in two for a reader that takes one line at a time.
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(JsonPrettyForm, IndentsByTwoWithTheProtocolFormsKeysNumbersAndStrings) {
    const ordered_json value = {
        {"z", {{"b", 412.0}, {"a", "Zürich/Genf"}}},
        {"leer", ordered_json::array()},
        {"nichts", ordered_json::object()},
        {"liste", {1, 0.5}},
    };
    const auto text = encodeProtocolPretty(value);
    ASSERT_TRUE(text);
    // Empty containers stay closed up on one line, and 412.0 loses its fraction as in the compact
    // form.
    EXPECT_EQ(*text, "{\n"
                     "  \"leer\": [],\n"
                     "  \"liste\": [\n"
                     "    1,\n"
                     "    0.5\n"
                     "  ],\n"
                     "  \"nichts\": {},\n"
                     "  \"z\": {\n"
                     "    \"a\": \"Zürich/Genf\",\n"
                     "    \"b\": 412\n"
                     "  }\n"
                     "}");
    // Reads back to the value, and a string's line feed stays escaped.
    EXPECT_EQ(json::parse(*text), json(value));
    // A bare string is a complete document and gets no indentation.
    EXPECT_EQ(*encodeProtocolPretty(json("a\nb")), R"("a\nb")");
    EXPECT_FALSE(encodeProtocolPretty(json{{"x", {std::nan("")}}}));
}

TEST(JsonWriterTest, PrettyStoredFormSortsKeysAndEscapesSlashes) {
    ordered_json value;
    value["version"] = 2;
    // The outer braces make an array with one object. Its keys come out as ID, then body, because
    // capitals precede small letters in byte order.
    value["entries"] = {{{"body", "Kamera/Bild"}, {"ID", "A"}}};
    const auto text = encodePretty(value);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\n"
                     "  \"entries\": [\n"
                     "    {\n"
                     "      \"ID\": \"A\",\n"
                     "      \"body\": \"Kamera\\/Bild\"\n"
                     "    }\n"
                     "  ],\n"
                     "  \"version\": 2\n"
                     "}");
    EXPECT_EQ(json::parse(*text), json(value));
    EXPECT_FALSE(encodePretty(json{{"x", std::nan("")}}));
}

class JsonReadingTest : public ::testing::Test {
protected:
    // Number kinds matter here: 3.0 is held as a real although it is whole, 1e19 is whole but
    // above the int64 maximum of about 9.22e18, and the uint64 maximum is an integer that does not
    // fit either.
    const json doc = {
        {"text", "hallo"},  {"int", 3},         {"whole", 3.0},        {"half", 3.5},
        {"flag", true},     {"none", nullptr},  {"obj", {{"k", 1}}},   {"list", {1, 2}},
        {"huge", 1e19},     {"unsigned", std::numeric_limits<std::uint64_t>::max()},
        {"min", std::numeric_limits<std::int64_t>::min()},
    };
};

// ASSERT leaves only this helper, so the calling test goes on with its next check; it also keeps
// error() from being read on a success. The label names the case, because a failure is reported at
// a line in here.
template <class T>
void expectFailure(const Expected<T, JsonReadError>& result, JsonReadError error,
                   const char* what) {
    ASSERT_FALSE(result) << what;
    EXPECT_EQ(result.error(), error) << what;
}

TEST_F(JsonReadingTest, GettersTellMissingFromWrongKind) {
    constexpr auto missing = JsonReadError::missing;
    constexpr auto wrongKind = JsonReadError::wrongKind;

    EXPECT_EQ(*getString(doc, "text"), "hallo");
    expectFailure(getString(doc, "int"), wrongKind, "string from int");
    expectFailure(getString(doc, "absent"), missing, "absent string");
    // A key that is present with null counts as missing, not as the wrong kind.
    expectFailure(getString(doc, "none"), missing, "null string");

    EXPECT_EQ(*getInt(doc, "int"), 3);
    // A whole real is accepted as an integer; 3.5 below is refused rather than rounded.
    EXPECT_EQ(*getInt(doc, "whole"), 3);
    EXPECT_EQ(*getInt(doc, "min"), std::numeric_limits<std::int64_t>::min());
    expectFailure(getInt(doc, "half"), wrongKind, "int from 3.5");
    expectFailure(getInt(doc, "huge"), wrongKind, "int from 1e19");
    expectFailure(getInt(doc, "unsigned"), wrongKind, "int from uint64 max");
    expectFailure(getInt(doc, "flag"), wrongKind, "int from bool");
    expectFailure(getInt(doc, "text"), wrongKind, "int from string");
    expectFailure(getInt(doc, "absent"), missing, "absent int");

    EXPECT_EQ(*getDouble(doc, "half"), 3.5);
    EXPECT_EQ(*getDouble(doc, "int"), 3.0);
    expectFailure(getDouble(doc, "flag"), wrongKind, "double from bool");
    expectFailure(getDouble(doc, "none"), missing, "null double");

    EXPECT_TRUE(*getBool(doc, "flag"));
    expectFailure(getBool(doc, "int"), wrongKind, "bool from int");

    EXPECT_EQ(*getObject(doc, "obj"), json({{"k", 1}}));
    expectFailure(getObject(doc, "list"), wrongKind, "object from array");
    EXPECT_EQ(*getArray(doc, "list"), json({1, 2}));
    expectFailure(getArray(doc, "obj"), wrongKind, "array from object");
    expectFailure(getArray(doc, "absent"), missing, "absent array");

    // The array does contain "text", but only an object has keys, so the lookup reports missing.
    expectFailure(getString(json::array({"text"}), "text"), missing, "container is no object");
}

// The type of the fallback decides how the value is read: the same "int" entry gives 3 for the
// fallback 7, but the fallback itself when that is a string or a bool.
TEST_F(JsonReadingTest, ValueOrTakesTheFallbackWhenMissingOrUnreadable) {
    EXPECT_EQ(valueOr(doc, "text", "vorgabe"), "hallo");
    EXPECT_EQ(valueOr(doc, "int", "vorgabe"), "vorgabe");
    EXPECT_EQ(valueOr(doc, "absent", std::string("vorgabe")), "vorgabe");
    EXPECT_EQ(valueOr(doc, "int", 7), 3);
    // 3.5 is not cut down to 3; the fallback wins.
    EXPECT_EQ(valueOr(doc, "half", 7), 7);
    EXPECT_EQ(valueOr(doc, "min", 7), 7) << "does not fit an int";
    EXPECT_EQ(valueOr(doc, "int", std::uint8_t{9}), 3);
    // A plain conversion would wrap -1 around to a huge unsigned number.
    EXPECT_EQ(valueOr(json{{"n", -1}}, "n", 5u), 5u) << "negative into unsigned";
    EXPECT_EQ(valueOr(doc, "half", 1.0), 3.5);
    EXPECT_EQ(valueOr(doc, "none", 1.0), 1.0);
    EXPECT_EQ(valueOr(doc, "flag", false), true);
    EXPECT_EQ(valueOr(doc, "int", false), false);
}

// The defaulted comparison lets whole vectors of entries be compared in one check.
struct Named {
    std::string name;
    bool operator==(const Named&) const = default;
};

// Only "name" is looked at, so extra keys do no harm. A value that is no object has no name and is
// turned down the same way.
std::optional<Named> readNamed(const json& value) {
    auto name = getString(value, "name");
    if (!name) {
        return std::nullopt;
    }
    return Named{*name};
}

TEST(JsonLenient, ListDropsEntriesThatDoNotRead) {
    // Two of the five entries survive, in their original order: 5, the numeric name and null are
    // dropped, while the unknown key "neu" does not cost its entry.
    const auto doc = json::parse(R"([{"name":"a"},5,{"name":2},null,{"name":"b","neu":true}])");
    EXPECT_EQ(readLenientList(doc, readNamed), (std::vector<Named>{{"a"}, {"b"}}));

    // readers returning Expected work the same way
    const auto numbers = readLenientList(json::parse(R"([1,"2",3.0,3.5,null])"), asInt);
    // 3.0 reads as 3, while "2", 3.5 and null are dropped.
    EXPECT_EQ(numbers, (std::vector<std::int64_t>{1, 3}));

    // The object would read as an entry by itself, but the container has to be an array.
    EXPECT_TRUE(readLenientList(json::parse(R"({"name":"a"})"), readNamed).empty());
}

TEST(JsonLenient, MapDropsEntriesThatDoNotRead) {
    const auto doc = json::parse(R"({"x":{"name":"eins"},"y":"kaputt","z":{"name":"zwei"}})");
    const auto map = readLenientMap(doc, readNamed);
    // ASSERT stops the test here on a wrong size, before at() could throw for an absent key.
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("x").name, "eins");
    EXPECT_EQ(map.at("z").name, "zwei");
    EXPECT_TRUE(readLenientMap(json::array({1}), asInt).empty());
}

TEST(JsonParse, ReportsErrorsWithoutThrowing) {
    // Besides broken structure, the list holds input a looser parser might accept: a number too
    // large for a double, a leading zero, a lone surrogate escape, a raw invalid byte and a
    // trailing comment.
    const std::string bad[] = {
        "",
        "   ",
        "{",
        "[1,]",
        R"({"a":1}x)",
        R"({"a":1}{"b":2})",
        "NaN",
        "1e400",
        "'text'",
        R"({"a":01})",
        R"("\ud800")",
        "\"\xff\"",
        "[1] // comment",
    };
    for (const auto& text : bad) {
        // Starts out holding a value, so the check for failure passes only if parseJson really
        // replaced it with an error.
        Expected<json, JsonParseError> result = json();
        EXPECT_NO_THROW(result = parseJson(text)) << text;
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error(), JsonParseError::syntax) << text;
    }
}

TEST(JsonParse, ReadsOneValueWithSurroundingWhitespace) {
    // The trailing CRLF is plain whitespace to the parser, and the escaped slash reads back as a
    // bare one.
    const auto line = parseJson(" {\"a\":[1,2.5,\"x\\/y\"]}\r\n");
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, json({{"a", {1, 2.5, "x/y"}}}));
}

// Guards the recursive writer and nlohmann's recursive copies against hostile nesting.
TEST(JsonParse, RefusesNestingDeeperThanTheLimit) {
    // Builds balanced brackets, so depth 3 gives [[[]]] and the nesting limit is the sole reason
    // for a refusal.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The limit itself is still allowed; one level more is the first to fail.
    EXPECT_TRUE(parseJson(nested(maxJsonDepth)));
    const auto tooDeep = parseJson(nested(maxJsonDepth + 1));
    ASSERT_FALSE(tooDeep);
    EXPECT_EQ(tooDeep.error(), JsonParseError::tooDeep);
    // brackets inside strings do not count
    EXPECT_TRUE(parseJson("[\"" + std::string(2000, '[') + "\\\"\"]"));
}

}  // namespace
}  // namespace tessora::base
