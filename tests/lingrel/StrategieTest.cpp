/*
 * Drives Strategie through growing source texts and checks which translated words it commits and
 * what it asks of the generator. teil takes the whole segment so far and returns only the newly
 * committed words; final returns the rest. Committed words are kept and handed back to the
 * generator as the prefix, so the calls within a test depend on their order until neuesSegment
 * clears them. ScriptErzeuger records each request and answers from its script, or echoes the
 * source words after the prefix. The third constructor argument switches on the guard, which
 * removes loops, overlong pieces and unsupported tails and counts them by reason.
 */
#include "lingrel/Strategie.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "lingrel/ScriptErzeuger.h"

namespace mt {
namespace {

using test::Aufruf;
using test::ScriptErzeuger;
using test::u32;
using test::utf8;
using S = std::vector<std::string>;

Woerter worte(const std::string& text) { return trenne(zuU32(text)); }

TEST(Strategie, ModesFromNames) {
    ScriptErzeuger erzeuger;
    struct Fall {
        std::string name;
        std::optional<std::int32_t> k;
        std::optional<std::int32_t> teilsatz;
    };
    // The number may carry a sign and leading blanks. Only teilsatz has a default, 9; a name that
    // matches neither prefix leaves both values unset, which is the whole-sentence mode.
    const std::vector<Fall> faelle = {
        {"wait4", 4, std::nullopt},       {"wait0", 0, std::nullopt},
        {"wait-2", -2, std::nullopt},     {"wait +3", 3, std::nullopt},
        {"teilsatz", std::nullopt, 9},    {"teilsatz12", std::nullopt, 12},
        {"ganz", std::nullopt, std::nullopt}, {"egal", std::nullopt, std::nullopt},
        {"wai", std::nullopt, std::nullopt},  {"teilsat", std::nullopt, std::nullopt},
    };
    for (const auto& fall : faelle) {
        const Strategie strategie(fall.name, erzeuger, true, "de");
        EXPECT_EQ(strategie.k(), fall.k) << fall.name;
        EXPECT_EQ(strategie.teilsatzLaenge(), fall.teilsatz) << fall.name;
    }

    struct Fehler {
        std::string name;
        std::string text;
    };
    // Characters left over after the number are quoted in the message, even a trailing blank. A
    // missing number and one too large for 32 bits both end in the same stoi text.
    const std::vector<Fehler> fehler = {
        {"wait4x", "ValueError: invalid literal for int(): '4x'"},
        {"teilsatz3 ", "ValueError: invalid literal for int(): '3 '"},
        {"waitx", "stoi"},
        {"wait", "stoi"},
        {"teilsatzx", "stoi"},
        {"wait99999999999", "stoi"},
    };
    for (const auto& fall : fehler) {
        try {
            Strategie strategie(fall.name, erzeuger, true, "");
            ADD_FAILURE() << fall.name << " was accepted";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), fall.text) << fall.name;
        }
    }
    EXPECT_TRUE(erzeuger.aufrufe.empty());
}

TEST(Strategie, WaitKAsksForTheLag) {
    ScriptErzeuger erzeuger;
    Strategie strategie("wait4", erzeuger, false, "de");
    EXPECT_TRUE(strategie.teil(worte("a b c")).empty());
    EXPECT_TRUE(erzeuger.aufrufe.empty()) << "three words under wait4 ask nothing";

    // With n source words, wait k may have n - k + 1 words committed: here 4 - 4 + 1 = 1. Six
    // words allow 3, and as one is already committed, the next request asks for 2.
    EXPECT_EQ(utf8(strategie.teil(worte("a b c d"))), S{"a"});
    EXPECT_EQ(erzeuger.aufrufe.back(), (Aufruf{"a b c d", {}, true, 1, 256, true}));

    EXPECT_EQ(utf8(strategie.teil(worte("a b c d e f."))), (S{"b", "c"}));
    EXPECT_EQ(erzeuger.aufrufe.back(), (Aufruf{"a b c d e f.", {"a"}, true, 2, 256, true}));

    EXPECT_TRUE(strategie.teil(worte("a b c d e f.")).empty()) << "nothing more to commit";
    EXPECT_EQ(erzeuger.aufrufe.size(), 2u);

    // The final asks without a word count (0) and keeps sentence ends, so f. retains the full stop
    // that the partial requests have stripped.
    EXPECT_EQ(utf8(strategie.final(worte("a b c d e f."))), (S{"d", "e", "f."}));
    EXPECT_EQ(erzeuger.aufrufe.back(), (Aufruf{"a b c d e f.", {"a", "b", "c"}, false, 0, 256, false}));
    EXPECT_EQ(utf8(strategie.festgelegt()), (S{"a", "b", "c", "d", "e", "f."}));

    strategie.neuesSegment();
    EXPECT_TRUE(strategie.festgelegt().empty());
    EXPECT_TRUE(strategie.final({}).empty());
    EXPECT_EQ(erzeuger.aufrufe.size(), 3u) << "an empty final asks nothing";
}

TEST(Strategie, AgreementCommitsWhatTwoHypothesesShare) {
    ScriptErzeuger erzeuger;
    Strategie strategie("wait0", erzeuger, false, "");
    erzeuger.skript = {{"the", "cat"}, {"the", "cat", "sat"}, {"the", "cat", "sat", "down"}};
    EXPECT_TRUE(strategie.teil(worte("die Katze")).empty()) << "no previous hypothesis yet";
    EXPECT_EQ(erzeuger.aufrufe.back(), (Aufruf{"die Katze", {}, true, 0, 24, false}));
    EXPECT_TRUE(strategie.teil(worte("die Katze")).empty());
    EXPECT_EQ(erzeuger.aufrufe.size(), 1u) << "the same words again ask nothing";

    // The previous hypothesis was the cat and the new one is the cat sat, so the shared beginning
    // of two words is committed. In the next step the prefix plus sat down is compared with the
    // cat sat, which adds just sat.
    EXPECT_EQ(utf8(strategie.teil(worte("die Katze sitzt"))), (S{"the", "cat"}));
    // the generator continues the committed words; the hypothesis is both together
    erzeuger.skript = {{"sat", "down"}};
    EXPECT_EQ(utf8(strategie.teil(worte("die Katze sitzt unten"))), S{"sat"});
    EXPECT_EQ(erzeuger.aufrufe.back(),
              (Aufruf{"die Katze sitzt unten", {"the", "cat"}, true, 0, 24, false}));
}

TEST(Strategie, ClausesEndAtBoundaries) {
    ScriptErzeuger erzeuger;
    Strategie strategie("teilsatz", erzeuger, false, "");
    // The source is cut behind the boundary before it reaches the generator, so e f is not
    // translated yet. The comma stays on d, because only sentence ends are stripped.
    EXPECT_EQ(utf8(strategie.teil(worte("a b c d, e f"))), (S{"a", "b", "c", "d,"}));
    EXPECT_EQ(erzeuger.aufrufe.back(), (Aufruf{"a b c d,", {}, true, 0, 256, false}));
    EXPECT_TRUE(strategie.teil(worte("a b c d, e f g,")).empty()) << "boundary at 7 < 4 + 4";
    EXPECT_EQ(erzeuger.aufrufe.size(), 1u);
    // The clause ending at 8 has the four words it needs after the first four. The request still
    // carries the source from the start of the segment, since the prefix covers the earlier
    // clause.
    EXPECT_EQ(utf8(strategie.teil(worte("a b c d, e f g h. i"))), (S{"e", "f", "g", "h"}));
    EXPECT_EQ(erzeuger.aufrufe.back().quelle, "a b c d, e f g h.");

    EXPECT_EQ(teilsatzGrenze(worte("a b c d e f g h i"), 0, 9), 9u) << "long enough unbroken";
    EXPECT_EQ(teilsatzGrenze(worte("a b c d e f g h"), 0, 9), std::nullopt);
    EXPECT_EQ(teilsatzGrenze(worte("a b, c d e; f"), 0, 9), 5u) << "the last boundary counts";
    EXPECT_EQ(teilsatzGrenze(worte("a, b c"), 0, 9), std::nullopt) << "at least four words";
}

TEST(Strategie, WholeSentenceCommitsOnlyAtTheFinal) {
    ScriptErzeuger erzeuger;
    Strategie strategie("ganz", erzeuger, true, "");
    EXPECT_TRUE(strategie.teil(worte("a b c d e f g")).empty());
    EXPECT_TRUE(erzeuger.aufrufe.empty());
    EXPECT_EQ(utf8(strategie.final(worte("a b c d"))), (S{"a", "b", "c", "d"}));
}

TEST(Strategie, GuardCapsPartialPiecesAtTheLengthLimit) {
    ScriptErzeuger erzeuger;
    Strategie strategie("wait1", erzeuger, true, "de");
    EXPECT_EQ(strategie.grenze(5), 9) << "ceil(1.2 * 5) + 3";
    // The script ignores the requested count and gives 12 words. The limit leaves 9, the comma
    // brings that back to 5, and the 12 - 5 = 7 lost words are booked under deckel. All words
    // differ, so the loop check stays out of it.
    erzeuger.skript = {{"1", "2", "3", "4", "5,", "6", "7", "8", "9", "10", "11", "12"}};
    EXPECT_EQ(utf8(strategie.teil(worte("a b c d e"))), (S{"1", "2", "3", "4", "5,"}))
        << "cut at the comma, which keeps at least half of the nine allowed";
    EXPECT_EQ(strategie.gesperrt(), (std::vector<std::pair<std::string, std::int32_t>>{{"deckel", 7}}));
}

TEST(Strategie, GuardCutsLoopsButNeverCommittedWords) {
    ScriptErzeuger erzeuger;
    Strategie strategie("wait1", erzeuger, true, "en");
    // Ten words are within ceil(1.2 * 10) + 3 = 15, so only the loop check can cut. The second la
    // le lu begins at 3, which removes 10 - 3 = 7 words.
    erzeuger.skript = {{"la", "le", "lu", "la", "le", "lu", "la", "le", "lu", "la"}};
    EXPECT_EQ(utf8(strategie.teil(worte("a b c d e f g h i j"))), (S{"la", "le", "lu"}));
    EXPECT_EQ(strategie.gesperrt(), (std::vector<std::pair<std::string, std::int32_t>>{{"schleife", 7}}));

    // a loop the speaker made is no loop of the model
    strategie.neuesSegment();
    erzeuger.skript = {{"ja", "ja", "ja", "ja", "ja", "ja"}};
    EXPECT_EQ(strategie.teil(worte("ja ja ja ja ja ja")).size(), 6u);
    // Also shows that neuesSegment dropped the schleife entry of the segment before.
    EXPECT_TRUE(strategie.gesperrt().empty());
}

TEST(Strategie, RemovalsAddUpPerReason) {
    ScriptErzeuger erzeuger;
    Strategie strategie("wait4", erzeuger, true, "");
    // Calls with true do not add to each other: 3 and then 2 count as 3. A call with false is
    // added on top, giving 3 + 1 = 4 for schleife. Reasons keep the order in which they first
    // appeared.
    strategie.weg("schleife", 3, true);
    strategie.weg("deckel", 0, true);  // nothing removed, no reason
    strategie.weg("schleife", 2, true);
    strategie.weg("anhang", 2, false);
    strategie.weg("schleife", 1, false);
    EXPECT_EQ(strategie.gesperrt(),
              (std::vector<std::pair<std::string, std::int32_t>>{{"schleife", 4}, {"anhang", 2}}));
    strategie.neuesSegment();
    EXPECT_TRUE(strategie.gesperrt().empty());
}

TEST(Strategie, FinalGuardChecksTheTailAgainstAFreshTranslation) {
    ScriptErzeuger erzeuger;
    Strategie strategie("wait2", erzeuger, true, "en");
    const Woerter quelle = worte("Wir treffen uns morgen in Berlin");
    erzeuger.skript = {{"We", "meet"}};
    EXPECT_EQ(strategie.teil(worte("Wir treffen uns morgen")).size(), 2u);
    // 2 committed and 10 new words exceed ceil(1.2 * 6) + 3 = 11
    erzeuger.skript = {{"tomorrow", "in", "Berlin", "with", "friends", "again", "and", "then",
                        "some", "more"},
                       {"We", "meet", "tomorrow", "in", "Berlin"}};
    // Too many words make the final ask a second time, without a prefix, and compare its own piece
    // with that answer. Berlin is the last word both share, so the cut is at 3 and 10 - 3 = 7
    // words go to anhang.
    EXPECT_EQ(utf8(strategie.final(quelle)), (S{"tomorrow", "in", "Berlin"}));
    ASSERT_EQ(erzeuger.aufrufe.size(), 3u);
    EXPECT_EQ(erzeuger.aufrufe[2], (Aufruf{"Wir treffen uns morgen in Berlin", {}, false, 0, 256, false}));
    EXPECT_EQ(strategie.gesperrt(), (std::vector<std::pair<std::string, std::int32_t>>{{"anhang", 7}}));

    // nothing committed before the final: no fresh translation
    strategie.neuesSegment();
    // Thirteen words exceed the limit of 11 as well, yet they are all kept: the call count rises
    // by one, for the final itself.
    erzeuger.skript = {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m"}};
    EXPECT_EQ(strategie.final(quelle).size(), 13u);
    EXPECT_EQ(erzeuger.aufrufe.size(), 4u);
}

TEST(Strategie, GeneratorErrorsPassThrough) {
    ScriptErzeuger erzeuger;
    // wait1 is needed here: a single word already allows 1 - 1 + 1 = 1 committed word, so the
    // generator is really called.
    Strategie strategie("wait1", erzeuger, true, "");
    erzeuger.fehler = "SentencePiece: kaputt";
    EXPECT_THROW(strategie.teil(worte("a")), std::runtime_error);
}

}  // namespace
}  // namespace mt
