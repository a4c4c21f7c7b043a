// Text preparation: sentences, chunks, normalisation, token ids, masks and the character rules
// they rest on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vocelle/Chunks.h"
#include "vocelle/Unicode.h"
#include "vocelle/UnicodeProcessor.h"

namespace tessora::vocelle {
namespace {

using Liste = std::vector<std::string>;

TEST(Saetze, AbkuerzungenUndLeerraum) {
    const struct {
        std::string text;
        Liste saetze;
    } faelle[] = {
        {"Dr. Smith arrived. He sat down.", {"Dr. Smith arrived. ", "He sat down."}},
        {"I like it etc. and more. Fine.", {"I like it etc. and more. ", "Fine."}},
        {"Kein Satzende", {"Kein Satzende"}},
        {"Ende.", {"Ende."}},
        {"", {""}},
        // white space after the mark stays with the sentence, line breaks included
        {"Eins!\n\tZwei? Drei.", {"Eins!\n\t", "Zwei? ", "Drei."}},
        // only the abbreviation's exact spelling keeps a sentence open
        {"Ask dr. Who. Then go.", {"Ask dr. ", "Who. ", "Then go."}},
        {"It was Ph.D. work. Yes.", {"It was Ph.D. work. ", "Yes."}},
        // the candidate is trimmed of blanks before the check, not of line breaks
        {"See Mr. \u00a0Bean. Ok.", {"See Mr. \u00a0Bean. ", "Ok."}},
        // an abbreviation at the very end: nothing is emitted, the whole text is the sentence
        {"Call Dr. ", {"Call Dr. "}},
    };
    for (const auto& fall : faelle) EXPECT_EQ(splitSentences(fall.text), fall.saetze) << fall.text;
}

TEST(Chunks, AbsaetzeSaetzeKommasWoerter) {
    const struct {
        std::string text;
        int grenze;
        Liste chunks;
    } faelle[] = {
        {"", 300, {""}},
        {" \n\t\u2028 ", 300, {""}},
        // a short paragraph stays whole even with several sentences
        {"Eins. Zwei. Drei.", 300, {"Eins. Zwei. Drei."}},
        // a blank line separates, also with white space on it; paragraphs never share a chunk
        {"Eins.\n \t\nZwei.", 300, {"Eins.", "Zwei."}},
        {"a\n\n\n\nb", 300, {"a", "b"}},
        // one line feed is no paragraph break
        {"a\nb", 300, {"a\nb"}},
        {"aaaa, bbbbbbbbbbbbbbbbbbbb, cc.", 10, {"aaaa", "bbbbbbbbbbbbbbbbbbbb", "cc."}},
        // sentences are packed while pending + n + 1 stays within the limit
        {"Aaa. Bbb. Ccc. Ddd.", 9, {"Aaa. Bbb.", "Ccc. Ddd."}},
        {"Aaa. Bbb. Ccc. Ddd.", 8, {"Aaa.", "Bbb.", "Ccc.", "Ddd."}},
        // comma parts join with ", " but the test counts 1: 4 + 2 + 4 = 10 > 9 still joins
        {"aaaa, bbbb, cccccccccccc.", 9, {"aaaa, bbbb", "cccccccccccc."}},
        // words of an over-long part: one word longer than the limit stays whole
        {"aa bb cc dd, xxxxxxxxxxxxxxx", 5, {"aa bb", "cc dd", "xxxxxxxxxxxxxxx"}},
        // a limit below 1 is 300
        {std::string(301, 'a'), 0, {std::string(301, 'a')}},
        {std::string(150, 'a') + " " + std::string(150, 'b'), -4, {std::string(150, 'a'), std::string(150, 'b')}},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(splitTextIntoChunks(fall.text, fall.grenze), fall.chunks) << fall.text << " / " << fall.grenze;
    }
}

TEST(Chunks, ZaehlenZeichenNichtSkalare) {
    // "é" decomposed is two scalars but one character: 6 characters fit a limit of 6
    const std::string zerlegt = "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301";
    EXPECT_EQ(splitTextIntoChunks(zerlegt, 6), Liste{zerlegt});
    EXPECT_EQ(splitTextIntoChunks(zerlegt + " ab", 6), (Liste{zerlegt, "ab"}));
}

TEST(Chunks, KoreanischUndJapanischBei120) {
    // the request side passes 120 for ko and ja; with it a 121-character text is cut
    std::string woerter;
    for (int i = 0; i < 40; ++i) woerter += (i ? " " : "") + std::string("한글");
    ASSERT_EQ(zeichenLaenge(ausUtf8(woerter)), 119);
    EXPECT_EQ(splitTextIntoChunks(woerter, 120).size(), 1u);
    EXPECT_EQ(splitTextIntoChunks(woerter + " 가나", 120).size(), 2u);
}

TEST(Normalisierung, Tabelle) {
    const struct {
        std::string text, sprache, ergebnis;
    } faelle[] = {
        {"Tom & Jerry 😀 – ok", "en", "<en>Tom & Jerry - ok.</en>"},
        {"a , b", "en", "<en>a, b.</en>"},
        {"a  , b", "en", "<en>a , b.</en>"},
        {"Hallo.", "de", "<de>Hallo.</de>"},
        {"", "de", "<de></de>"},
        {"   ", "de", "<de></de>"},
        {"Ende »", "de", "<de>Ende »</de>"},
        {"Liste [1]", "de", "<de>Liste 1.</de>"},
        // NFKD: compatibility forms and precomposed letters come apart
        {"ﬁ ½ é", "fr", "<fr>fi 1⁄2 e\u0301.</fr>"},
        // the space before an apostrophe goes, then the doubled apostrophe collapses
        {"“quoted” ‘x’ `y`", "en", "<en>\"quoted\"'x'y'</en>"},
        {"a_b|c/d#e→f←g", "en", "<en>a b c d e f g.</en>"},
        {"© back\\slash", "en", "<en>backslash.</en>"},
        {"me@home e.g., this i.e., that", "en", "<en>me at home for example, this that is, that.</en>"},
        {"Wait ! Really ? Yes ; no : ok 'x'", "en", "<en>Wait! Really? Yes; no: ok'x'</en>"},
        {"say \"\"\"hi\"\" ''''", "en", "<en>say \"hi\"'</en>"},
        {"a\t\n\u00a0\u3000b", "ja", "<ja>a b.</ja>"},
        // ICU's \s is Unicode white space: the vertical tab and U+0085 count as well
        {"a\vb\u0085c", "en", "<en>a b c.</en>"},
        {"Stop。", "ja", "<ja>Stop。</ja>"},
        {"🇩🇪 ☀ ✂ 🚀 🫠", "de", "<de></de>"},
        {"x)", "en", "<en>x)</en>"},
    };
    for (const auto& fall : faelle) EXPECT_EQ(preprocessText(fall.text, fall.sprache), fall.ergebnis) << fall.text;
}

TEST(NormalisierungDeathTest, UnbekannteSpracheEndetDenProzess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(preprocessText("x", "DE"),
                 "Invalid language: DE\\. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, "
                 "hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na");
}

TEST(Masken, Tabelle) {
    using Zeilen = std::vector<std::vector<float>>;
    EXPECT_EQ(lengthToMask({}), Zeilen{});
    EXPECT_EQ(lengthToMask({2, 0, 3}), (Zeilen{{1, 1, 0}, {0, 0, 0}, {1, 1, 1}}));
    EXPECT_EQ(lengthToMask({5, 1}, 3), (Zeilen{{1, 1, 1}, {1, 0, 0}}));
    EXPECT_EQ(lengthToMask({0}, 0), (Zeilen{{}}));
}

TEST(Indexierung, IdsMaskenUndAusserhalbDerTabelle) {
    std::vector<std::int64_t> tabelle(128);
    for (std::size_t i = 0; i < tabelle.size(); ++i) tabelle[i] = static_cast<std::int64_t>(i) + 1000;
    tabelle['x'] = -1;  // a character the model set does not know keeps its -1
    const UnicodeProcessor processor(tabelle);

    const TextIds eins = processor.process({"Hallo."}, {"de"});
    ASSERT_EQ(eins.laenge, 15);
    EXPECT_EQ(eins.maske, (std::vector<std::vector<float>>{std::vector<float>(15, 1.0f)}));
    EXPECT_EQ(eins.ids[0][0], 1000 + '<');
    EXPECT_EQ(eins.ids[0][4], 1000 + 'H');

    const TextIds zwei = processor.process({"ä x", ""}, {"de", "de", "en"});
    // "ä" decomposes to a and U+0308, which lies beyond the table
    ASSERT_EQ(zwei.laenge, 4 + 5 + 5);
    const std::vector<std::int64_t> erste = {1000 + '<', 1000 + 'd', 1000 + 'e', 1000 + '>', 1000 + 'a', -1,
                                             1000 + ' ', -1, 1000 + '.', 1000 + '<', 1000 + '/', 1000 + 'd',
                                             1000 + 'e', 1000 + '>'};
    EXPECT_EQ(zwei.ids[0], erste);
    // the empty text is the bare tag pair of 9 scalars, then zeros
    EXPECT_EQ(zwei.ids[1][8], 1000 + '>');
    EXPECT_EQ(zwei.ids[1][9], 0);
    EXPECT_EQ(zwei.maske[1][8], 1.0f);
    EXPECT_EQ(zwei.maske[1][9], 0.0f);
}

TEST(Zeichen, TrimmenLaengeAnfangUndStimmennamen) {
    EXPECT_EQ(trimmeText(" \t\n\r\v\f\u0085\u00a0\u2028\u2029x y\u3000"), "x y");
    EXPECT_EQ(trimmeText("\u200bx"), "\u200bx");  // a zero-width space is Cf, not white space

    EXPECT_EQ(ersteZeichen("abc", 2), "ab");
    EXPECT_EQ(ersteZeichen("abc", 5), "abc");
    // a cut never splits a cluster: the decomposed 40th character stays whole
    const std::string text = std::string(39, 'a') + "e\u0301" + "z";
    EXPECT_EQ(ersteZeichen(text, 40), std::string(39, 'a') + "e\u0301");
    EXPECT_EQ(ersteZeichen("👩‍👩‍👧x", 1), "👩‍👩‍👧");

    const struct {
        std::string name;
        bool gueltig;
    } namen[] = {
        {"F2", true},      {"M1", true},       {"Émile", true},   {"E\u0301mile", true},
        {"名前", true},     {"Ⅻ", true},         {"٣", true},       {"", false},
        {" ", false},      {"F 2", false},     {"../F2", false},  {".", false},
        {"a/b", false},    {"a-b", false},     {"a_b", false},    {"\u0301a", false},
        {"a\u200d", false}, {"\xff", false},    {std::string("a\0b", 3), false},
    };
    for (const auto& [name, gueltig] : namen) EXPECT_EQ(istStimmenname(name), gueltig) << name;
}

}  // namespace
}  // namespace tessora::vocelle
