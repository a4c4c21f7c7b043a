/*
 * Checks how written words are replaced by their spoken form, which rests on a map of folded keys
 * and one compiled expression. The expression finds whole words, and each match is looked up in
 * the map, so both parts must share one key form. The first test fills the two parts by hand to
 * check applying by itself; the others build them from pronunciation maps.
 */
#include "NorvKamera/terms/Sprechformen.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/regex.h>

namespace tessora {
namespace {

using Aussprachen = std::map<std::string, std::string>;

TEST(SprechformenTest, WithoutExpressionTheTextStaysAndWithOneKeysAreReplaced) {
    EXPECT_EQ(Sprechformen::leer().anwenden("New York"), "New York");

    UErrorCode status = U_ZERO_ERROR;
    // The lookarounds refuse a letter or digit on either side, and \s+ accepts a run of white
    // space: "new   york" matches, "New Yorker" fails on the "e" after "york".
    const icu::UnicodeString muster =
        icu::UnicodeString::fromUTF8(R"((?<![\p{L}\p{N}])(?:new\s+york)(?![\p{L}\p{N}]))");
    Sprechformen formen;
    // The key must be lower case with one blank, because the match "new   york" is brought to that
    // form before the lookup.
    formen.ersatz["new york"] = "Nju Jork";
    formen.ausdruck.reset(icu::RegexPattern::compile(muster, UREGEX_CASE_INSENSITIVE, status));
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_EQ(formen.anwenden("in new   york today"), "in Nju Jork today");
    EXPECT_EQ(formen.anwenden("New Yorker und NewYork"), "New Yorker und NewYork");
}

TEST(SprechformenTest, BuiltFromPronunciationsTheyReplaceWholeWordsLongerKeysFirst) {
    const Sprechformen formen = Sprechformen::aus({{"New  York", "Nju Jork"},
                                                   {"York", "Jork"},
                                                   {"C++ \\E", "Zeh plus plus"},
                                                   {"   ", "nichts"}});
    // Four entries become three: the key of blanks collapses to nothing and is dropped. The \E in
    // the third key would end a \Q...\E quotation, so wrapping keys that way could not keep it
    // literal.
    EXPECT_EQ(formen.ersatz, (Aussprachen{{"c++ \\e", "Zeh plus plus"},
                                          {"new york", "Nju Jork"},
                                          {"york", "Jork"}}));
    ASSERT_TRUE(formen.ausdruck);
    EXPECT_EQ(formen.anwenden("NEW york und York, nicht Yorker"),
              "Nju Jork und Jork, nicht Yorker");
    // Expression characters in a key count literally.
    EXPECT_EQ(formen.anwenden("mit c++ \\E heute"), "mit Zeh plus plus heute");
    EXPECT_FALSE(Sprechformen::aus({}).ausdruck);
}

TEST(SprechformenTest, ReplacesWholeWordsOnly) {
    // An empty pronunciation leaves the word standing instead of deleting it from the text.
    const struct {
        const char* name;
        Aussprachen aussprachen;
        const char* text;
        const char* gesprochen;
    } faelle[] = {
        {"runs of blanks", {{"New York", "Nju Jork"}}, "in new   york today", "in Nju Jork today"},
        {"line break inside", {{"New York", "Nju Jork"}}, "new\nyork", "Nju Jork"},
        {"a longer word", {{"New York", "Nju Jork"}}, "New Yorker", "New Yorker"},
        {"no blank", {{"New York", "Nju Jork"}}, "NewYork", "NewYork"},
        {"inside a word", {{"kat", "Katze"}}, "Kathrin", "Kathrin"},
        {"digit after", {{"kat", "Katze"}}, "kat5", "kat5"},
        {"longer key first", {{"AI", "ei ai"}, {"AI Act", "ei ai äct"}}, "the AI Act", "the ei ai äct"},
        {"shorter key alone", {{"AI", "ei ai"}, {"AI Act", "ei ai äct"}}, "AI is", "ei ai is"},
        {"literal full stop", {{"Dr. No", "Doktor No"}}, "Dr. No", "Doktor No"},
        {"no wildcard", {{"Dr. No", "Doktor No"}}, "Dr5 No", "Dr5 No"},
        {"punctuation around", {{"Tessora", "Tesora"}}, "(Tessora),", "(Tesora),"},
        {"empty pronunciation", {{"Tessora", ""}}, "Tessora", "Tessora"},
        {"nothing to say", {}, "Tessora", "Tessora"},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(Sprechformen::aus(fall.aussprachen).anwenden(fall.text), fall.gesprochen)
            << fall.name;
    }
}

// Keys and looked-up matches share one form: white space collapsed, case folded in full.
TEST(SprechformenTest, KeysAndMatchesAreCollapsedAndFolded) {
    // Full folding turns "ß" into "ss", so "Straße" and "STRASSE" both become "strasse"; plain
    // lower-casing would keep them apart and the lookup would miss.
    const struct {
        const char* schreibung;
        const char* text;
        const char* gesprochen;
    } faelle[] = {
        {"New  York", "in new york", "in Nju"},
        {"New\tYork", "in NEW   YORK", "in Nju"},
        {" New York\n", "in new\tyork", "in Nju"},
        {"Straße", "die STRASSE", "die Nju"},
        {"Straße", "die straße", "die Nju"},
        {"Straße", "die Strasse", "die Nju"},
        {"STRASSE", "die Straße", "die Nju"},
    };
    for (const auto& fall : faelle) {
        const Sprechformen formen = Sprechformen::aus({{fall.schreibung, "Nju"}});
        EXPECT_EQ(formen.ersatz.size(), 1u) << fall.schreibung;
        EXPECT_EQ(formen.anwenden(fall.text), fall.gesprochen) << fall.schreibung << " / " << fall.text;
    }
}

TEST(SprechformenTest, PronunciationsWinOverFurtherReplacements) {
    // "NASA" and "nasa" fold to one key, and the first map's value holds it; "ESA" has no rival,
    // so the second map supplies it.
    const Sprechformen formen =
        Sprechformen::aus({{"NASA", "Nasa"}}, {{"nasa", "Enn A Ess A"}, {"ESA", "E S A"}});
    EXPECT_EQ(formen.ersatz, (Aussprachen{{"esa", "E S A"}, {"nasa", "Nasa"}}));
    EXPECT_EQ(formen.anwenden("NASA und ESA"), "Nasa und E S A");
}

}  // namespace
}  // namespace tessora
