// The hand-weighted echo model through the whole path (reader, encoder, decoder, prefix forcing,
// callback and stop rules): position t of the target scores the t-th source token highest, so
// the greedy translation copies the source and ends with its "</s>".
#include <gtest/gtest.h>

#include "inference/seq2seq/Fixtures.h"
#include "inference/seq2seq/Uebersetzer.h"

namespace tessora::seq2seq {
namespace {

using Texte = std::vector<std::string>;
using Spur = std::vector<std::pair<std::size_t, std::string>>;

struct Lauf {
    Ergebnis ergebnis;
    Spur spur;  // every callback, in order
};

Lauf uebersetze(Uebersetzer& uebersetzer, const Texte& quelle, const Texte& praefix,
                Optionen optionen, std::optional<std::size_t> haltBei = std::nullopt) {
    Lauf lauf;
    const auto& vokabular = uebersetzer.zielVokabular();
    lauf.ergebnis = uebersetzer
                        .uebersetzeAsync(quelle, praefix, optionen,
                                         [&](std::size_t schritt, std::uint32_t id) {
                                             lauf.spur.emplace_back(schritt, vokabular.at(id));
                                             return haltBei && schritt == *haltBei;
                                         })
                        .get();
    return lauf;
}

Optionen laengen(std::size_t maxLaenge, std::size_t minLaenge = 1, std::size_t maxEingabe = 1024) {
    Optionen optionen;
    optionen.maxLaenge = maxLaenge;
    optionen.minLaenge = minLaenge;
    optionen.maxEingabeLaenge = maxEingabe;
    return optionen;
}

class EchoModellTest : public testing::Test {
protected:
    EchoModellTest() : uebersetzer(test::fixture("echo-modell"), {.threads = 2}) {
        const auto& v = uebersetzer.zielVokabular();
        a = v.at(5), b = v.at(9), c = v.at(12), d = v.at(20), e = v.at(30);
    }

    Uebersetzer uebersetzer;
    std::string a, b, c, d, e;
    const std::string ende = "</s>";
};

TEST_F(EchoModellTest, PrefixCallbackAndStopRules) {
    struct Fall {
        const char* was;
        Texte quelle;
        Texte praefix;
        Optionen optionen;
        std::optional<std::size_t> haltBei;
        Texte erwartet;
        Spur spur;
    };
    const Fall faelle[] = {
        {"copies up to the end token, which the callback sees too", {a, b, c, ende}, {}, laengen(20), {},
         {a, b, c}, {{0, a}, {1, b}, {2, c}, {3, ende}}},
        // guards the generator's prefix matching: a new token equal to the prefix's first one
        // must be reported after the forced one, not instead of it
        {"forced token first, then an equal generated one", {a, a, b, ende}, {a}, laengen(20), {},
         {a, a, b}, {{0, a}, {1, a}, {2, b}, {3, ende}}},
        {"a prefix the model would not choose is kept", {a, b, c, ende}, {d, e}, laengen(20), {},
         {d, e, c}, {{0, d}, {1, e}, {2, c}, {3, ende}}},
        {"the callback stops after its step", {a, b, c, ende}, {}, laengen(20), 1, {a, b}, {{0, a}, {1, b}}},
        {"the callback may stop inside the prefix", {a, b, c, ende}, {d, e}, laengen(20), 0, {d}, {{0, d}}},
        {"maximum length", {a, b, c, d, ende}, {}, laengen(2), {}, {a, b}, {{0, a}, {1, b}}},
        {"the maximum length counts the prefix", {a, b, c, ende}, {d, e, a}, laengen(2), {}, {d, e}, {{0, d}, {1, e}}},
        // the end token is masked until five tokens exist; then the fed token scores highest
        {"minimum length", {a, b, ende}, {}, laengen(5, 5), {}, {a, b, b, b, b},
         {{0, a}, {1, b}, {2, b}, {3, b}, {4, b}}},
        {"unknown source texts become <unk>", {"gibt es nicht", ende}, {}, laengen(20), {}, {"<unk>"},
         {{0, "<unk>"}, {1, ende}}},
        // with the source cut to three ids, position 3 finds no source token of its own
        {"maximum input length", {a, b, c, d, e, ende}, {}, laengen(4, 1, 3), {}, {a, b, c, c},
         {{0, a}, {1, b}, {2, c}, {3, c}}},
        {"maximum length 0", {a, ende}, {}, laengen(0), {}, {}, {}},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.was);
        const Lauf lauf = uebersetze(uebersetzer, fall.quelle, fall.praefix, fall.optionen, fall.haltBei);
        EXPECT_EQ(lauf.ergebnis.tokens, fall.erwartet);
        EXPECT_EQ(lauf.spur, fall.spur);
        ASSERT_EQ(lauf.ergebnis.ids.size(), lauf.ergebnis.tokens.size());
        for (std::size_t i = 0; i < lauf.ergebnis.ids.size(); ++i) {
            EXPECT_EQ(uebersetzer.zielVokabular().at(lauf.ergebnis.ids[i]), lauf.ergebnis.tokens[i]);
        }
    }
}

// The model's position tables have 32 rows: the source is cut to them, and decoding ends at the
// last row without an end token.
TEST_F(EchoModellTest, DecodingEndsAtThePositionTablesLastRow) {
    Texte quelle;
    const auto& v = uebersetzer.zielVokabular();
    for (std::size_t i = 0; i < 40; ++i) quelle.push_back(v.at(2 + (i * 7) % (v.size() - 2)));
    quelle.push_back(ende);
    const Lauf lauf = uebersetze(uebersetzer, quelle, {}, laengen(256));
    EXPECT_EQ(lauf.ergebnis.tokens, Texte(quelle.begin(), quelle.begin() + 32));
    EXPECT_EQ(lauf.spur.size(), 32u);
}

// The int8 file, with its weights kept as int8 or expanded at load, translates as float32 does.
TEST_F(EchoModellTest, Int8WeightsGiveTheSameGreedyIds) {
    Uebersetzer int8(test::fixture("echo-modell-int8"), {.threads = 2, .rechentyp = Rechentyp::int8});
    Uebersetzer ausgepackt(test::fixture("echo-modell-int8"), {.threads = 1, .rechentyp = Rechentyp::float32});
    const auto& v = uebersetzer.zielVokabular();
    for (std::size_t laenge : {1u, 3u, 17u, 31u}) {
        Texte quelle;
        for (std::size_t i = 0; i < laenge; ++i) quelle.push_back(v.at(2 + (i * 11 + laenge) % (v.size() - 2)));
        quelle.push_back(ende);
        const auto erwartet = uebersetzer.uebersetzeAsync(quelle, {}, laengen(64)).get().ids;
        ASSERT_EQ(erwartet.size(), laenge);
        EXPECT_EQ(int8.uebersetzeAsync(quelle, {}, laengen(64)).get().ids, erwartet);
        EXPECT_EQ(ausgepackt.uebersetzeAsync(quelle, {}, laengen(64)).get().ids, erwartet);
    }
}

}  // namespace
}  // namespace tessora::seq2seq
