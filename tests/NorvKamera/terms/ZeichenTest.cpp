/*
 * Exercises the Unicode text helpers: counting characters, classifying code points, mapping case,
 * trimming and splitting, building literal search patterns, and converting between UTF-8 and ICU
 * strings. Nearly all tests pass UTF-8 literals through unicode() and read results back through
 * utf8(), so they rely on the conversion pair that the last test checks by itself. Tables of cases
 * hold the expected values, and a failing row names its text or code point.
 */
#include "NorvKamera/terms/Zeichen.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace tessora {
namespace {

using zeichen::unicode;
using zeichen::utf8;

// A carriage return directly followed by a line feed is one cluster, so "a\r\nb" counts 3. With a
// letter between them they count separately, so "a\rb\n" gives 4. The limit of 100 lies above
// every row, so it never cuts a count short.
TEST(ZeichenTest, CharactersAreGraphemeClusters) {
    const struct {
        const char* text;
        std::size_t zeichen;
    } faelle[] = {
        {"", 0},
        {"abc", 3},
        {"e\u0301te\u0301", 3},                   // e + combining acute, twice
        {"\U0001F469\u200D\U0001F4BB", 1},      // one emoji sequence
        {"\U0001F1E9\U0001F1EA!", 2},           // a flag and "!"
        {"\r\n", 1},
        {"a\r\nb", 3},
        {"a\rb\n", 4},
        {"x\tä", 3},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(zeichen::zeichenVon(unicode(fall.text)).size(), fall.zeichen) << fall.text;
        EXPECT_EQ(zeichen::zeichenzahl(fall.text, 100), fall.zeichen) << fall.text;
    }
    // Counting stops one past the limit.
    EXPECT_EQ(zeichen::zeichenzahl("abcdef", 2), 3u);
    // Four code points but two characters, which is exactly the limit and therefore not longer.
    EXPECT_FALSE(zeichen::laengerAls("e\u0301e\u0301", 2));
    EXPECT_TRUE(zeichen::laengerAls("e\u0301e\u0301e", 2));
}

// The two blank columns differ only for the line feed and the line separator. The Roman numeral is
// upper case and a number yet no letter, and 東 is a letter without case, so none of these
// properties can be derived from another.
TEST(ZeichenTest, PropertiesOfCodePoints) {
    const struct {
        UChar32 c;
        bool leer, leerOhneUmbruch, gross, buchstabe, zahl;
    } faelle[] = {
        {u' ', true, true, false, false, false},
        {u'\n', true, false, false, false, false},
        {0x2028, true, false, false, false, false},  // line separator
        {0x00A0, true, true, false, false, false},   // no-break space
        {0x3000, true, true, false, false, false},   // ideographic space
        {u'A', false, false, true, true, false},
        {u'ä', false, false, false, true, false},
        {0x6771, false, false, false, true, false},  // 東
        {u'7', false, false, false, false, true},
        {0x00BD, false, false, false, false, true},  // ½
        {0x216B, false, false, true, false, true},    // Roman numeral twelve
        {u'&', false, false, false, false, false},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.c);
        EXPECT_EQ(zeichen::istLeerraum(fall.c), fall.leer);
        EXPECT_EQ(zeichen::istLeerraumOhneUmbruch(fall.c), fall.leerOhneUmbruch);
        EXPECT_EQ(zeichen::istGross(fall.c), fall.gross);
        EXPECT_EQ(zeichen::istBuchstabe(fall.c), fall.buchstabe);
        EXPECT_EQ(zeichen::istZahl(fall.c), fall.zahl);
    }
}

TEST(ZeichenTest, CaseMapping) {
    EXPECT_EQ(zeichen::klein("ÄRZTE İstanbul"), "ärzte i̇stanbul");
    EXPECT_EQ(zeichen::klein("Straße"), "straße");
    EXPECT_EQ(zeichen::gefaltet("Straße"), "strasse");
    EXPECT_EQ(zeichen::gefaltet("STRASSE"), "strasse");
    // The last sigma of the lower-case word has a special final form. Folding maps both forms to
    // the same letter; plain lower-casing need not.
    EXPECT_EQ(zeichen::gefaltet("ΣΊΣΥΦΟΣ"), zeichen::gefaltet("σίσυφος"));
    // The test is for the absence of lower-case letters, not the presence of capitals: "4711" and
    // "東京" have no case and pass, while "ß" is lower case and fails.
    const struct {
        const char* text;
        bool gross;
    } faelle[] = {{"NASA", true}, {"AT&T", true}, {"4711", true}, {"Nasa", false}, {"ß", false},
                  {"東京", true}};
    for (const auto& fall : faelle) EXPECT_EQ(zeichen::alleGross(unicode(fall.text)), fall.gross) << fall.text;
}

TEST(ZeichenTest, TrimmingAndSplitting) {
    EXPECT_EQ(zeichen::satzzeichen.size(), 19u);
    EXPECT_EQ(utf8(zeichen::ohneSatzzeichen(unicode("„(Jean-Luc)“,…"))), "Jean-Luc");
    EXPECT_EQ(utf8(zeichen::ohneSatzzeichen(unicode("…"))), "");
    // The hyphen is not in the trimmed set, so it survives at the ends as well as inside
    // "Jean-Luc".
    EXPECT_EQ(utf8(zeichen::ohneSatzzeichen(unicode("-a-"))), "-a-");
    EXPECT_EQ(utf8(zeichen::ohneLeerraum(unicode("\n\u00A0a b\t"))), "a b");
    // Trimming stops at the first line break from either end. The blank and tab before the final
    // break therefore stay, being shielded by it.
    EXPECT_EQ(utf8(zeichen::ohneLeerraumAusserUmbruch(unicode("\n a b \t\n"))), "\n a b \t\n");
    EXPECT_EQ(utf8(zeichen::ohneLeerraumAusserUmbruch(unicode(" \ta b \t"))), "a b");
    EXPECT_EQ(utf8(zeichen::zusammengezogen(unicode("  New \t\n York  "))), "New York");
    std::vector<std::string> woerter;
    // The ideographic blank separates words too, and the doubled line feed yields no empty word.
    for (const auto& wort : zeichen::woerter(unicode(" a\u3000b\n\nc "))) woerter.push_back(utf8(wort));
    EXPECT_EQ(woerter, (std::vector<std::string>{"a", "b", "c"}));
}

// The "\\E" rows matter because that sequence would end a quoted section in a regular expression;
// the ".*" after it must still be taken literally. "Straße" against "STRASSE" needs full case
// folding, where one letter matches two.
TEST(ZeichenTest, LiteralPatternsMatchOnlyThemselves) {
    const struct {
        const char* literal;
        const char* text;
        bool passt;
    } faelle[] = {
        {"C++", "c++", true},
        {"C++", "cc", false},
        {"Dr. No", "dr. no", true},
        {"Dr. No", "Dr5 No", false},
        {"a\\E.*", "A\\E.*", true},
        {"a\\E.*", "a\\Ebc", false},
        {"(x|y)", "(x|y)", true},
        {"(x|y)", "x", false},
        {"$½[€]", "$½[€]", true},
        {"Straße", "STRASSE", true},
    };
    for (const auto& fall : faelle) {
        const auto muster = zeichen::musterOhneGross(zeichen::regexLiteral(unicode(fall.literal)));
        ASSERT_TRUE(muster) << fall.literal;
        UErrorCode status = U_ZERO_ERROR;
        // A named variable, because the matcher refers to the input string without copying it. A
        // temporary would be gone before matches() runs. The pattern in muster must outlive the
        // matcher for the same reason.
        const icu::UnicodeString text = unicode(fall.text);
        std::unique_ptr<icu::RegexMatcher> matcher(muster->matcher(text, status));
        ASSERT_TRUE(U_SUCCESS(status));
        EXPECT_EQ(matcher->matches(status), fall.passt) << fall.literal << " / " << fall.text;
    }
    // A pattern that does not compile gives an empty result.
    EXPECT_FALSE(zeichen::musterOhneGross(unicode("(")));
    EXPECT_EQ(utf8(zeichen::regexLiteral(unicode("a.b c"))), "a\\.b c");
}

TEST(ZeichenTest, Utf8RoundTrip) {
    const std::string text = "Müller \U0001F600 日本";
    EXPECT_EQ(utf8(unicode(text)), text);
    // The byte FF occurs nowhere in UTF-8 and becomes the replacement character, so such input
    // does not round-trip. The literal is split because "b" would otherwise be read as part of the
    // hex escape.
    EXPECT_EQ(utf8(unicode("a\xFF" "b")), "a\uFFFDb");
}

}  // namespace
}  // namespace tessora
