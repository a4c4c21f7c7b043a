/*
 * Holds the Marian tokenizer to two references: what the SentencePiece command-line programs give
 * for the same model, and literal expectations for special tokens, ids and load errors. Text goes
 * through tokenize to pieces and through zuIds to ids, and comes back through tokens or decode.
 * The reference programs get one batch of lines, so their output is matched to the input by line
 * position. Tests that need other or damaged files write them into a test::Ordner of their own.
 */
#include "lingrel/Marian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "lingrel/Extern.h"
#include "lingrel/Fixturen.h"
#include "lingrel/Text.h"

namespace mt {
namespace {

using S = std::vector<std::string>;

// Reduces a load to one string, so that a table of cases can compare it. Success gives
// "(geladen)", which matches no expected error, so a missing exception shows up as an ordinary
// mismatch.
std::string fehlerVon(const std::string& ordner) {
    try {
        Marian marian(ordner);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(geladen)";
}

std::string spm(const char* programm, const std::string& modell, const std::string& eingabe,
                const char* form) {
    return test::fuehreAus(programm, {"--model=" + modell, form}, eingabe);
}

class MarianTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(ordner)) << ordner << " fehlt; ctest erzeugt es";
    }

    std::string ordner = test::tokenizerOrdner();
    std::string modell = ordner + "/source.spm";
};

TEST_F(MarianTest, PiecesAgreeWithSpmEncode) {
    const Marian marian(ordner);
    const S saetze = {"das ist ein test", "Hallo Welt!", "this is a test.", "  viel   Raum  ",
                      "Acesta este un test.", "ünbekannte Zeichen 世界 ok", "x"};
    std::string eingabe;
    for (const auto& satz : saetze) eingabe += satz + "\n";
    const auto zeilen = test::zeilen(spm("spm_encode", modell, eingabe, "--output_format=piece"));
    ASSERT_EQ(zeilen.size(), saetze.size());
    for (std::size_t i = 0; i < saetze.size(); ++i) {
        // spm_encode separates the pieces of a line by spaces, and tr puts each on its own line:
        // "▁das ▁ ist" becomes ▁das, ▁ and ist. This works because a space of the text appears
        // inside pieces as ▁, not as a blank.
        const auto erwartet = test::zeilen(test::fuehreAus("/usr/bin/tr", {" ", "\n"}, zeilen[i]));
        EXPECT_EQ(marian.tokenize(saetze[i], Marian::Seite::quelle), erwartet) << saetze[i];
        EXPECT_EQ(marian.tokenize(saetze[i], Marian::Seite::ziel), erwartet) << saetze[i];
    }
}

TEST_F(MarianTest, SpecialTextsAndMarksStayWhole) {
    const Marian marian(ordner);
    const auto links = marian.tokenize("das ist", Marian::Seite::quelle);
    // The leading space belongs here: the text is cut exactly at the special token, and the rest
    // is tokenized untrimmed.
    const auto rechts = marian.tokenize(" ein test", Marian::Seite::quelle);
    S erwartet = links;
    erwartet.push_back("</s>");
    erwartet.insert(erwartet.end(), rechts.begin(), rechts.end());
    EXPECT_EQ(marian.tokenize("das ist</s> ein test", Marian::Seite::quelle), erwartet);

    const auto ids = marian.quelleIds("das ist</s> ein test");
    // The second argument of zuIds picks the table: false for the source, true for the target.
    const auto ende = marian.zuIds({"</s>"}, false).front();
    // quelleIds adds one end id that tokenize does not. The </s> written in the text sits at index
    // links.size(), right after the pieces of "das ist"; the added one is last.
    ASSERT_EQ(ids.size(), erwartet.size() + 1);
    EXPECT_EQ(ids[links.size()], ende);
    EXPECT_EQ(ids.back(), ende);
    EXPECT_EQ(marian.zielIds("das ist"), marian.zuIds(links, true)) << "no end id on the target";

    auto mitMarke = marian.tokenize(">>deu<< das ist", Marian::Seite::quelle);
    ASSERT_FALSE(mitMarke.empty());
    EXPECT_EQ(mitMarke.front(), ">>deu<<");
    mitMarke.erase(mitMarke.begin());
    EXPECT_EQ(mitMarke, marian.tokenize(" das ist", Marian::Seite::quelle));
    EXPECT_EQ(marian.tokenize("", Marian::Seite::quelle), S{});
    EXPECT_EQ(marian.tokenize("<unk><pad>", Marian::Seite::quelle), (S{"<unk>", "<pad>"}));
}

TEST_F(MarianTest, DecodeAgreesWithSpmDecode) {
    const Marian marian(ordner);
    std::vector<std::int32_t> kandidaten;
    for (const auto& [id, text] : marian.idTabelle()) {
        if (!marian.sonder(id)) kandidaten.push_back(id);
    }
    // Fixes the order, so the seeded generator below picks the same sequences however the table
    // happens to be iterated.
    std::sort(kandidaten.begin(), kandidaten.end());
    ASSERT_GT(kandidaten.size(), 10u);
    std::mt19937 zufall(11);
    std::vector<std::vector<std::int32_t>> folgen;
    std::string eingabe;
    for (int i = 0; i < 50; ++i) {
        std::vector<std::int32_t> folge;
        S stuecke;
        // Gives 1 to 12 pieces: remainder 0 makes 1, remainder 11 makes 12.
        const int laenge = 1 + static_cast<int>(zufall() % 12);
        for (int k = 0; k < laenge; ++k) {
            folge.push_back(kandidaten[zufall() % kandidaten.size()]);
            stuecke.push_back(marian.idTabelle().at(folge.back()));
        }
        folgen.push_back(folge);
        for (std::size_t k = 0; k < stuecke.size(); ++k) eingabe += (k ? " " : "") + stuecke[k];
        eingabe += "\n";
    }
    const auto zeilen = test::zeilen(spm("spm_decode", modell, eingabe, "--input_format=piece"));
    ASSERT_EQ(zeilen.size(), folgen.size());
    for (std::size_t i = 0; i < folgen.size(); ++i) {
        std::string erwartet;
        // Brings the program's line into the form decode returns. A ▁ still in it becomes a space,
        // compared by code point because it takes three bytes in UTF-8. Such a space may end up at
        // either end, where the first strip saw a ▁, so the result is stripped again below.
        for (const char32_t c : strip(zuU32(zeilen[i]))) {
            erwartet += c == U'\u2581' ? std::string(" ") : zuUtf8(std::u32string(1, c));
        }
        EXPECT_EQ(marian.decode(folgen[i]), zuUtf8(strip(zuU32(erwartet))));
    }
}

TEST_F(MarianTest, DecodeDropsSpecialAndUnknownIds) {
    const Marian marian(ordner);
    const auto sonder = marian.zuIds({"</s>", "<unk>", "<pad>"}, false);
    EXPECT_EQ(marian.decode(sonder), "");
    EXPECT_EQ(marian.decode({987654, -5}), "") << "ids outside the table";
    EXPECT_EQ(marian.tokens({987654}), S{"<unk>"});
    EXPECT_EQ(marian.tokens(sonder), (S{"</s>", "<unk>", "<pad>"}));
    for (const auto id : sonder) EXPECT_TRUE(marian.sonder(id));
    const auto hallo = marian.zielIds("hallo welt");
    EXPECT_EQ(marian.decode(hallo), "hallo welt");
    auto mitSonder = sonder;
    // Gives </s>, the ids of "hallo welt", then <unk> and <pad>: ids dropped at either end must
    // leave no space behind.
    mitSonder.insert(mitSonder.begin() + 1, hallo.begin(), hallo.end());
    EXPECT_EQ(marian.decode(mitSonder), "hallo welt");
    EXPECT_EQ(marian.tokens(marian.zuIds({"gibtsnicht"}, false)), S{"<unk>"});
}

TEST_F(MarianTest, FolderWithOrWithoutSlashAndConfiguration) {
    const Marian ohne(ordner);
    const Marian mit(ordner + "/");
    EXPECT_EQ(ohne.quelleIds("das ist ein test"), mit.quelleIds("das ist ein test"));

    // the unknown text from an object's "content"; another id table from target_vocab.json
    test::Ordner getrennt("getrennt");
    getrennt.schreibe("tokenizer_config.json",
                      R"({"unk_token": {"content": "<unk>", "lstrip": false}, "eos_token": null,)"
                      R"( "separate_vocabs": true})");
    // Two texts share id 5. ▁hallo still maps to 5, but the table from id to text has room for one
    // and ends with ▁haus. ▁welt is absent and falls back to <unk>, id 1. The target table loads
    // without a <pad>.
    getrennt.schreibe("target_vocab.json", R"({"</s>": 0, "<unk>": 1, "▁hallo": 5, "▁haus": 5})");
    const Marian marian(getrennt.pfad());
    EXPECT_EQ(marian.idTabelle().at(5), "▁haus") << "the later pair of an id wins";
    EXPECT_EQ(marian.zuIds({"▁hallo", "▁welt"}, true), (std::vector<std::int32_t>{5, 1}));
    EXPECT_EQ(marian.zuIds({"▁hallo"}, false), ohne.zuIds({"▁hallo"}, false));

    getrennt.schreibe("target_vocab.json", R"({"</s>": 0})");
    // Loading accepts a target table without <unk>; the lookup fails later, when a piece missing
    // from the table needs the fallback.
    const Marian ohneUnbekannt(getrennt.pfad());
    // EXPECT_THROW checks the type but not the text, so the inner handler compares the message and
    // rethrows.
    EXPECT_THROW(
        {
            try {
                ohneUnbekannt.zielIds("hallo");
            } catch (const std::out_of_range& e) {
                EXPECT_STREQ(e.what(), "unordered_map::at: key not found");
                throw;
            }
        },
        std::out_of_range);
}

TEST_F(MarianTest, LoadErrors) {
    struct Fall {
        const char* name;
        std::string datei;
        std::string inhalt;
        std::string fehler;  // a prefix of the error text
    };
    const std::string nurPaare = "vocab.json: nur {Zeichenfolge: Zahl} erwartet";
    // Each case replaces one file. "no unk nor end" lacks two tokens and the text names <unk>, so
    // that one is looked up before </s>. In "text after the brace" the object itself is complete,
    // yet the stray x makes the load fail.
    const std::vector<Fall> faelle = {
        {"nested object", "vocab.json", R"({"a": 1, "b": {"c": 2}, "d": 3})", nurPaare},
        {"float", "vocab.json", R"({"<unk>": 1.5})", nurPaare},
        {"string", "vocab.json", R"({"<unk>": "1"})", nurPaare},
        {"null", "vocab.json", R"({"<unk>": null})", nurPaare},
        {"array", "vocab.json", R"(["<unk>"])", nurPaare},
        {"text after the brace", "vocab.json", R"({"<unk>": 1, "<pad>": 2, "</s>": 0} x)",
         "vocab.json: [json.exception.parse_error.101]"},
        {"empty", "vocab.json", "", "vocab.json: [json.exception.parse_error.101]"},
        {"no pad", "vocab.json", R"({"<unk>": 1, "</s>": 0})", "<pad> fehlt im Vokabular"},
        {"no unk nor end", "vocab.json", R"({"<pad>": 1})", "<unk> fehlt im Vokabular"},
        {"no end", "vocab.json", R"({"<pad>": 1, "<unk>": 2})", "</s> fehlt im Vokabular"},
        {"separate flag not boolean", "tokenizer_config.json", R"({"separate_vocabs": "ja"})",
         "[json.exception.type_error.302]"},
        {"configuration not an object", "tokenizer_config.json", "[1]",
         "[json.exception.type_error.306]"},
        {"configuration broken", "tokenizer_config.json", "{/* nein */}",
         "[json.exception.parse_error.101]"},
        {"content not a string", "tokenizer_config.json", R"({"pad_token": {"content": 3}})",
         "[json.exception.type_error.302]"},
        {"separate vocabularies without their file", "tokenizer_config.json", R"({"separate_vocabs": true})",
         "Datei fehlt: "},
    };
    for (const auto& fall : faelle) {
        // A fresh folder per case keeps one broken file from influencing the next case.
        test::Ordner ordner("fehler");
        ordner.schreibe(fall.datei, fall.inhalt);
        EXPECT_TRUE(fehlerVon(ordner.pfad()).starts_with(fall.fehler))
            << fall.name << ": " << fehlerVon(ordner.pfad());
    }

    test::Ordner ohneVokabular("ohne", false);
    EXPECT_EQ(fehlerVon(ohneVokabular.pfad()), "Datei fehlt: " + ohneVokabular.pfad() + "/vocab.json");
    // This folder has neither file, so the text also shows that source.spm is opened before
    // vocab.json is looked for.
    EXPECT_TRUE(fehlerVon("/nicht/da").starts_with("SentencePiece /nicht/da/source.spm: "))
        << fehlerVon("/nicht/da");

    test::Ordner verschachtelt("ziel");
    verschachtelt.schreibe("tokenizer_config.json", R"({"separate_vocabs": true})");
    verschachtelt.schreibe("target_vocab.json", R"({"a": {"b": 1}})");
    EXPECT_EQ(fehlerVon(verschachtelt.pfad()), nurPaare) << "the same text for the target side";
}

TEST_F(MarianTest, VocabularyIdsAndDuplicates) {
    test::Ordner ordner("ids");
    // 4294967298 is 2^32 + 2, so its low 32 bits are 2. ▁hallo appears twice, and its 9 replaces
    // the 7.
    ordner.schreibe("vocab.json",
                    R"({"</s>": 0, "<unk>": 1, "▁hallo": 7, "▁hallo": 9, "<pad>": 4294967298})");
    const Marian marian(ordner.pfad());
    EXPECT_EQ(marian.zuIds({"▁hallo", "<pad>"}, false), (std::vector<std::int32_t>{9, 2}))
        << "the later id wins; ids keep their low 32 bits";
}

}  // namespace
}  // namespace mt
