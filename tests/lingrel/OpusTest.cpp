// The generator on the translation runtime with the echo model, whose greedy translation is its
// source token for token: what reaches the model, what stops decoding and which words return.
#include "lingrel/Lingrel.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "lingrel/Fixturen.h"
#include "lingrel/ScriptErzeuger.h"

namespace mt {
namespace {

using S = std::vector<std::string>;
using test::u32;
using test::utf8;

std::string echoModell() { return (test::fixturen() / "echo-modell").string(); }

std::unique_ptr<Erzeuger> lade(const std::string& marke = "", bool sperre = true) {
    return ladeOpus(echoModell(), test::tokenizerOrdner(), marke, 1, sperre);
}

std::string ladeFehler(const std::string& tokenizer, int threads = 1) {
    try {
        ladeOpus(echoModell(), tokenizer, "", threads, true);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(geladen)";
}

TEST(Opus, WordsAfterThePrefix) {
    const auto erzeuger = lade();
    struct Fall {
        const char* name;
        std::string quelle;
        S praefix;
        bool satzendeWeg;
        int anzahl;
        S woerter;
    };
    const std::vector<Fall> faelle = {
        {"complete continuation", "hallo welt", {}, false, 0, {"hallo", "welt"}},
        {"stops once a third word begins", "das ist ein test", {}, true, 2, {"das", "ist"}},
        {"after the committed words", "das ist ein test", {"das", "ist"}, false, 0, {"ein", "test"}},
        {"k words after the committed ones", "das ist ein test", {"das"}, true, 1, {"ist"}},
        // a decoder that reported only generated tokens would take this "das" for the forced one
        {"a new word equal to the prefix", "das das ist", {"das"}, true, 1, {"das"}},
        {"the model continues the last committed word", "dasist ein", {"das"}, false, 0, {"ein"}},
        {"sentence ends stripped", "ist das ein test?", {}, true, 0, {"ist", "das", "ein", "test"}},
        {"sentence ends kept", "ist das ein test?", {}, false, 0, {"ist", "das", "ein", "test?"}},
        {"only words with word characters", "hallo , welt", {}, false, 0, {"hallo", "welt"}},
        {"empty source", "", {}, false, 0, {}},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(utf8(erzeuger->erzeuge(zuU32(fall.quelle), u32(fall.praefix), fall.satzendeWeg,
                                         fall.anzahl, 256, fall.anzahl > 0)),
                  fall.woerter)
            << fall.name;
    }
}

TEST(Opus, MarkIsOneTokenBeforeTheSource) {
    // the mark is not in the echo vocabulary: it takes one position as the unknown token,
    // which decoding drops; split into pieces it would show up in the words
    const auto erzeuger = lade(">>deu<<");
    EXPECT_EQ(utf8(erzeuger->erzeuge(U"hallo welt", {}, false, 0, 256, false)), (S{"hallo", "welt"}));
}

TEST(Opus, CapOnTheLengthOfAContinuation) {
    const auto erzeuger = lade();
    EXPECT_EQ(utf8(erzeuger->erzeuge(U"das ist ein test", {}, false, 0, 3, false)), (S{"das", "ist"}))
        << "three tokens: ▁das ▁ ist";
}

TEST(Opus, LoadChecksTheTokenizerAgainstTheModel) {
    test::Ordner anders("anders");
    std::string vokabular = test::leseDatei(test::tokenizerOrdner() + "/vocab.json");
    const std::regex test10("\"▁test\": 10,");
    ASSERT_TRUE(std::regex_search(vokabular, test10)) << "the fixture's id 10 changed";
    anders.schreibe("vocab.json", std::regex_replace(vokabular, test10, "\"▁Test\": 10,"));
    EXPECT_EQ(ladeFehler(anders.pfad()),
              "Vokabular von Modell und Tokenizer passen nicht zusammen: Id 10 „▁test“ ≠ „▁Test“");

    anders.schreibe("vocab.json", R"({"</s>": 0, "<unk>": 1, "<pad>": 2})");
    EXPECT_TRUE(ladeFehler(anders.pfad()).starts_with(
        "Vokabular von Modell und Tokenizer passen nicht zusammen: Id 2 „▁“ "));

    EXPECT_EQ(ladeFehler("/nicht/da").rfind("SentencePiece /nicht/da/source.spm: ", 0), 0u);
    EXPECT_NE(ladeFehler(test::tokenizerOrdner(), -1), "(geladen)") << "negative thread count";
    EXPECT_EQ(ladeFehler(test::tokenizerOrdner()), "(geladen)")
        << "the tokenizer's extra <pad> beyond the model's vocabulary is fine";
}

}  // namespace
}  // namespace mt
