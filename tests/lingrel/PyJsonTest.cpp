/*
 * Checks that pyFloat and pyDumps write numbers and JSON as Python's json.dumps does. Fixed
 * examples pin the edge cases, and larger sets, partly random but with fixed seeds, go to a real
 * Python process that prints one line per value. kBeispiele feeds both kinds of test, and its
 * values are all finite, which the JSON comparison depends on.
 */
#include "lingrel/PyJson.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lingrel/Extern.h"

namespace mt {
namespace {

using nlohmann::ordered_json;

constexpr const char* kPython = "/usr/bin/python3";

struct Beispiel {
    double wert;
    const char* text;
};

// The digits are the fewest that read back as the same double, so 0.1 + 0.2 needs seventeen. The
// layout changes at both ends: 0.0001 is written out but 0.00001 becomes 1e-05, and 1e15 is
// written out with .0 but 1e16 becomes 1e+16.
const std::vector<Beispiel> kBeispiele = {
    {0.0, "0.0"},
    {-0.0, "-0.0"},
    {1.0, "1.0"},
    {100.0, "100.0"},
    {-2.5, "-2.5"},
    {0.1, "0.1"},
    {0.1 + 0.2, "0.30000000000000004"},
    {1.0 / 3.0, "0.3333333333333333"},
    {0.0001, "0.0001"},
    {0.00001, "1e-05"},
    {0.000095, "9.5e-05"},
    {-0.00001234, "-1.234e-05"},
    {123456.789, "123456.789"},
    {1e15, "1000000000000000.0"},
    {9007199254740992.0, "9007199254740992.0"},
    {1e16, "1e+16"},
    {1.2345e16, "1.2345e+16"},
    {1e100, "1e+100"},
    {std::numeric_limits<double>::denorm_min(), "5e-324"},
    {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
};

TEST(PyFloat, WorkedExamplesAndNonFinite) {
    for (const auto& beispiel : kBeispiele) {
        EXPECT_EQ(pyFloat(beispiel.wert), beispiel.text);
    }
    EXPECT_EQ(pyFloat(std::nan("")), "NaN");
    // The sign of a NaN is not shown, unlike that of zero or infinity.
    EXPECT_EQ(pyFloat(-std::nan("")), "NaN");
    EXPECT_EQ(pyFloat(std::numeric_limits<double>::infinity()), "Infinity");
    EXPECT_EQ(pyFloat(-std::numeric_limits<double>::infinity()), "-Infinity");
}

// Python reads each line as the hex bits of a double and prints json.dumps of it, which is
// repr for finite values and NaN/Infinity/-Infinity otherwise.
TEST(PyFloat, AgreesWithPythonOnExamplesAndRandomBits) {
    std::vector<double> werte;
    for (const auto& beispiel : kBeispiele) werte.push_back(beispiel.wert);
    std::mt19937_64 zufall(20240611);
    // Any bit pattern will do, NaN and infinities included, because json.dumps prints those as
    // well.
    for (int i = 0; i < 4000; ++i) werte.push_back(std::bit_cast<double>(zufall()));
    // values near the layout changes and with few digits, which random bits rarely give
    std::uniform_int_distribution<int> exponent(-8, 20);
    std::uniform_int_distribution<int> ziffern(1, 99999);
    for (int i = 0; i < 2000; ++i) {
        // Ranges from 1e-11 (1 * 10^-8 / 1000) to about 1e22 (99999 * 10^20 / 1000), and so spans
        // both layout changes.
        werte.push_back(ziffern(zufall) * std::pow(10.0, exponent(zufall)) / 1000.0);
    }

    std::string eingabe;
    for (const double wert : werte) {
        char zeile[24];
        // Sixteen digits, a newline and the closing null take 18 of the 24 bytes. Without the zero
        // padding, small bit patterns would not give unpack its eight bytes. 1.0 is sent as
        // 3ff0000000000000, highest byte first, as '>d' expects.
        std::snprintf(zeile, sizeof zeile, "%016llx\n",
                      static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(wert)));
        eingabe += zeile;
    }
    const auto ausgabe = test::zeilen(test::fuehreAus(
        kPython,
        {"-c", "import sys, json, struct\n"
               "for z in sys.stdin:\n"
               "    print(json.dumps(struct.unpack('>d', bytes.fromhex(z.strip()))[0]))\n"},
        eingabe));
    ASSERT_EQ(ausgabe.size(), werte.size());
    for (std::size_t i = 0; i < werte.size(); ++i) {
        ASSERT_EQ(pyFloat(werte[i]), ausgabe[i]) << std::bit_cast<std::uint64_t>(werte[i]);
    }
}

ordered_json worked() {
    ordered_json nachricht;
    nachricht["typ"] = "stueck";
    nachricht["satz"] = 4;
    nachricht["t_mt"] = 12.5;
    // A list of plain strings becomes a JSON array; a list of pairs that each begin with a string
    // would become an object.
    nachricht["woerter"] = {"Hallo", "Welt"};
    return nachricht;
}

TEST(PyDumps, EdgeCases) {
    ordered_json verschachtelt;
    verschachtelt["a"] = ordered_json::array();
    ordered_json reihenfolge;
    reihenfolge["typ"] = "x";
    reihenfolge["id"] = 1;
    struct Fall {
        ordered_json wert;
        std::string text;
    };
    const std::vector<Fall> faelle = {
        {worked(), R"({"typ": "stueck", "satz": 4, "t_mt": 12.5, "woerter": ["Hallo", "Welt"]})"},
        {ordered_json::object(), "{}"},
        {ordered_json::array(), "[]"},
        {verschachtelt, R"({"a": []})"},
        {reihenfolge, R"({"typ": "x", "id": 1})"},
        {"\t\n\x01\x1b\b\f\r", R"("\t\n\u0001\u001b\b\f\r")"},
        {"ä€/\x7f\"\\", "\"ä€/\x7f\\\"\\\\\""},
        {"\xff\xfe", "\"\xff\xfe\""},  // bytes are not checked
        {3, "3"},
        {3.0, "3.0"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {{std::nan(""), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), -0.0},
         "[NaN, Infinity, -Infinity, -0.0]"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {{nullptr, true, false}, "[null, true, false]"},
        {ordered_json::binary({1, 2}), "null"},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(pyDumps(fall.wert), fall.text);
    }
}

// The same values handed to Python as JSON text: json.dumps(obj, ensure_ascii=False) must give
// our text byte for byte.
TEST(PyDumps, AgreesWithPython) {
    std::vector<ordered_json> werte = {worked()};
    ordered_json tief;
    // Builds {"y": [1, 2.5, {"x": null}], "a": {}}; with y before a, sorted keys would show up as
    // a difference.
    tief["z"] = {{"y", {1, 2.5, {{"x", nullptr}}}}, {"a", ordered_json::object()}};
    tief["leer"] = "";
    tief["ünï"] = "Grüße 世界 \U0001F600 \u2028 /\\\"";
    tief["steuer"] = std::string("\x01\x02\x1f\x7f\t\r\n\b\f", 9);
    werte.push_back(tief);
    ordered_json zahlen = ordered_json::array();
    for (const auto& beispiel : kBeispiele) zahlen.push_back(beispiel.wert);
    zahlen.push_back(std::numeric_limits<std::uint64_t>::max());
    zahlen.push_back(std::numeric_limits<std::int64_t>::min());
    zahlen.push_back(0);
    zahlen.push_back(-17);
    werte.push_back(zahlen);
    std::mt19937_64 zufall(7);
    for (int i = 0; i < 200; ++i) {
        ordered_json nachricht;
        nachricht["typ"] = "segende";
        nachricht["n"] = static_cast<std::int64_t>(zufall());
        double wert = std::bit_cast<double>(zufall());
        // dump() writes NaN and infinities as null, so Python would read back null where pyDumps
        // writes NaN or Infinity.
        if (!std::isfinite(wert)) wert = 0.5;
        nachricht["f"] = wert;
        // 0x20 plus 0 to 0x5e gives the printable ASCII characters, among them the quote and the
        // backslash, which need escaping.
        nachricht["w"] = std::string(1, static_cast<char>(0x20 + zufall() % 0x5f));
        werte.push_back(nachricht);
    }

    std::string eingabe;
    // dump() without an indent escapes newlines in strings, so each value stays on one line. It
    // throws on invalid UTF-8, so bytes such as \xff cannot be used in this test.
    for (const auto& wert : werte) eingabe += wert.dump() + "\n";
    const auto ausgabe = test::zeilen(test::fuehreAus(
        kPython,
        {"-c", "import sys, json\n"
               "for z in sys.stdin:\n"
               "    sys.stdout.buffer.write((json.dumps(json.loads(z), ensure_ascii=False)"
               " + '\\n').encode('utf-8', 'surrogatepass'))\n"},
        eingabe));
    ASSERT_EQ(ausgabe.size(), werte.size());
    for (std::size_t i = 0; i < werte.size(); ++i) {
        EXPECT_EQ(pyDumps(werte[i]), ausgabe[i]);
    }
}

}  // namespace
}  // namespace mt
