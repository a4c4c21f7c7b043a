// The terms in effect: their spelling rules per language, the terms a language takes and the
// pronunciations, built with a meeting's names.

#include "NorvKamera/terms/Vokabular.h"

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/terms/EinfacherBegriff.h"

namespace tessora {
namespace {

using test::begriff;

// An empty sprache means that no language is given, which differs from a code such as "-" that is
// given but has no usable piece.
struct Fall {
    const char* text;
    std::optional<std::string> sprache;
    const char* erwartet;
};

// EXPECT lets the remaining rows run after a mismatch. The text and language in the message tell
// the rows apart, since they all fail at the same place.
void pruefe(const Vokabular& vokabular, const std::vector<Fall>& faelle) {
    for (const Fall& fall : faelle) {
        EXPECT_EQ(vokabular.anwenden(fall.text, fall.sprache), fall.erwartet)
            << fall.text << " / " << fall.sprache.value_or("-");
    }
}

// Without names the result holds the given terms alone, so a test about rules needs no meeting.
Vokabular aus(const std::vector<Begriff>& begriffe, const std::vector<std::string>& namen = {}) {
    return Begriff::mitTeilnehmern(begriffe, namen);
}

TEST(VokabularAnwenden, AliasesAndDistinctiveSpellingsAsWholeWords) {
    // Whether a spelling yields a rule of its own depends on its shape: an inner capital (iPhone),
    // a longer run of capitals (NASA) or several words (New York) do, while Tesla and the
    // two-letter EU do not. An alias adds a rule in any case, as for Kubernetes.
    const Vokabular vokabular = aus({
        begriff("Kubernetes", {"cuber netes"}),
        begriff("Tesla"),
        begriff("iPhone"),
        begriff("NASA"),
        begriff("EU"),
        begriff("New York"),
        begriff("B.Sc.", {"b.sc."}),
        begriff("4711"),
    });
    // Between the words of a key, blanks, a line break, a hyphen or a hyphen with blanks around it
    // count alike, but something must stand there: "new - york" becomes "New York" and "newyork"
    // stays.
    pruefe(vokabular, {
                          {"we use cuber-netes daily", std::nullopt, "we use Kubernetes daily"},
                          {"we use Cuber Netes daily", std::nullopt, "we use Kubernetes daily"},
                          {"we use cubernetes daily", std::nullopt, "we use cubernetes daily"},
                          // A single ordinary word adds no rule.
                          {"a tesla drove by", std::nullopt, "a tesla drove by"},
                          {"my iphone broke", std::nullopt, "my iPhone broke"},
                          {"two iphones", std::nullopt, "two iphones"},
                          {"xiphone", std::nullopt, "xiphone"},
                          {"iphone2", std::nullopt, "iphone2"},
                          {"the nasa launch", std::nullopt, "the NASA launch"},
                          {"the eu rules", std::nullopt, "the eu rules"},
                          {"new-york", std::nullopt, "New York"},
                          {"NEW  YORK", std::nullopt, "New York"},
                          {"new\nyork", std::nullopt, "New York"},
                          {"new - york", std::nullopt, "New York"},
                          {"newyork", std::nullopt, "newyork"},
                          {"a b.sc. degree", std::nullopt, "a B.Sc. degree"},
                          {"a bxscx degree", std::nullopt, "a bxscx degree"},
                          {"code 4711 here", std::nullopt, "code 4711 here"},
                          {"nasa, nasa; (nasa)", std::nullopt, "NASA, NASA; (NASA)"},
                          {"", std::nullopt, ""},
                          {"nothing to see", std::nullopt, "nothing to see"},
                      });
}

TEST(VokabularAnwenden, TheLongestKeyWinsAndTheFirstTermKeepsASharedForm) {
    // "new york" is the beginning of "new york city". Were the shorter key tried first, the text
    // would end up as "New York city". The aliases "ny" and "NY" fold to one key, which two terms
    // claim.
    const Vokabular vokabular = aus({
        begriff("New York", {"ny"}),
        begriff("New York City", {"new york city", "nyc"}),
        begriff("Nord", {"NY"}),
        begriff("Müller-Lüdenscheidt", {"mueller luedenscheidt"}),
    });
    pruefe(vokabular, {
                          {"in new york city now", std::nullopt, "in New York City now"},
                          {"in new york now", std::nullopt, "in New York now"},
                          // "ny" belongs to the earlier term.
                          {"ny and nyc", std::nullopt, "New York and New York City"},
                          {"MÜLLER LÜDENSCHEIDT", std::nullopt, "Müller-Lüdenscheidt"},
                          {"Mueller-Luedenscheidt!", std::nullopt, "Müller-Lüdenscheidt!"},
                      });
    // This checks the stored target itself, under its folded key. The reference points into
    // vokabular and is valid as long as that lives.
    const Vokabular::Abgleich& ohne = vokabular.regeln.at(std::nullopt);
    EXPECT_EQ(ohne.ziel.at("ny"), "New York");
}

TEST(VokabularAnwenden, RulesPerLanguageGroup) {
    // The fourth argument is the term's language, the third its pronunciation. "FR_ca" is filed
    // under its base "fr", so a plain "fr" finds it.
    const Vokabular vokabular = aus({
        begriff("Ahoi", {"a hoi"}, std::nullopt, "de"),
        begriff("Cheers", {"chiers"}),
        begriff("Bonjour", {"bon schur"}, std::nullopt, "FR_ca"),
    });
    // A term without language works in each group, hence "Cheers" beside "Ahoi" for "de-AT". A
    // language with no group of its own, here "en", falls back to the rules without language, and
    // so does "-", whose base is empty.
    pruefe(vokabular, {
                          {"a hoi und chiers", "de-AT", "Ahoi und Cheers"},
                          {"a hoi und chiers", "DE", "Ahoi und Cheers"},
                          {"a hoi und chiers", "en", "a hoi und Cheers"},
                          {"a hoi und chiers", std::nullopt, "a hoi und Cheers"},
                          {"bon schur chiers a hoi", "fr", "Bonjour Cheers a hoi"},
                          {"bon schur", "-", "bon schur"},
                      });
    // "en" was asked for above but must not appear here: groups come from the terms, not from
    // lookups. The expected order starts with the empty optional, which sorts before any value.
    std::vector<std::optional<std::string>> gruppen;
    for (const auto& [sprache, regel] : vokabular.regeln) gruppen.push_back(sprache);
    EXPECT_EQ(gruppen, (std::vector<std::optional<std::string>>{std::nullopt, "de", "fr"}));
}

TEST(VokabularAnwenden, EmptyVocabularyChangesNothing) {
    // Even the empty vocabulary keeps the group without language, since that is where lookups fall
    // back to. Its expression is null, which applying has to accept.
    ASSERT_EQ(Vokabular::leer.regeln.size(), 1u);
    EXPECT_FALSE(Vokabular::leer.regeln.at(std::nullopt).ausdruck);
    EXPECT_EQ(Vokabular::leer, aus({}));
    for (const char* text : {"", "we use cuber-netes", "ä\nö"}) {
        EXPECT_EQ(Vokabular::leer.anwenden(text, std::nullopt), text);
        EXPECT_EQ(Vokabular::leer.anwenden(text, "de"), text);
    }
    // Terms without any rule form: no pattern, the text as it is.
    const Vokabular ohneRegeln = aus({begriff("Tesla"), begriff("EU")});
    EXPECT_FALSE(ohneRegeln.regeln.at(std::nullopt).ausdruck);
    EXPECT_EQ(ohneRegeln.anwenden("tesla eu", std::nullopt), "tesla eu");
}

TEST(VokabularAnwenden, MeetingNamesJoinAfterTheTerms) {
    // Four names shrink to two. "anna  schmidt" folds to the spelling of the existing term, and
    // "hans peter paul" equals "Hans-Peter Paul" once the hyphen counts as a blank; the entry that
    // came first keeps its spelling.
    const Vokabular vokabular =
        aus({begriff("Anna Schmidt", {"anna schmit"}, std::nullopt, "de")},
            {"anna  schmidt", "Hans-Peter Paul", "hans peter paul", "Maria Pop"});
    std::vector<std::string> schreibungen;
    for (const Begriff& b : vokabular.begriffe) schreibungen.push_back(b.schreibung);
    EXPECT_EQ(schreibungen, (std::vector<std::string>{"Anna Schmidt", "Hans-Peter Paul", "Maria Pop"}));
    // The profile's term keeps its language, so its rules are the German group's only.
    pruefe(vokabular, {
                          {"mit hans peter paul und maria pop", std::nullopt,
                           "mit Hans-Peter Paul und Maria Pop"},
                          {"anna schmit", std::nullopt, "anna schmit"},
                          {"anna schmit", "de", "Anna Schmidt"},
                      });
}

// One vocabulary serves the transcript writer's queue and the interpreter at once.
TEST(VokabularAnwenden, SeveralThreadsApplyOneVocabulary) {
    // The threads share this one object without a lock, so applying must not change state kept in
    // it, such as a matcher reused between calls.
    const Vokabular vokabular =
        aus({begriff("Kubernetes", {"cuber netes"}), begriff("New York"), begriff("NASA")});
    const std::string text = "cuber netes in new-york and nasa";
    const std::string erwartet = "Kubernetes in New York and NASA";
    // The size is fixed before the threads start. Each thread holds a reference to its own
    // element, which a later growth of the vector would leave dangling.
    std::vector<std::string> ergebnisse(4);
    std::vector<std::thread> threads;
    for (std::string& ergebnis : ergebnisse) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                ergebnis = vokabular.anwenden(text, std::nullopt);
                // Stopping at the first wrong result keeps it in the slot for the check below;
                // another round could overwrite it with a correct one.
                if (ergebnis != erwartet) return;
            }
        });
    }
    // Joining comes before reading the results, as it makes the threads' writes visible here. A
    // thread destroyed while still joinable would also end the program.
    for (std::thread& t : threads) t.join();
    for (const std::string& ergebnis : ergebnisse) EXPECT_EQ(ergebnis, erwartet);
}

TEST(VokabularPassende, TermsWithoutLanguageAndThoseOfTheBaseLanguage) {
    // The flag is switched off for this one term so that the list from eigene shows both values;
    // the terms left as built carry true.
    Begriff ahoi = begriff("Ahoi", {"a hoi"}, "a heu", "de");
    ahoi.nichtUebersetzen = false;
    const Vokabular vokabular = aus({
        ahoi,
        begriff("Cheers", {"chiers"}, "tschiers"),
        begriff("Colour", {}, "kalla", "en-GB"),
        begriff("Plain"),
    });
    // Without a language passende filters nothing and returns "Ahoi" and "Colour" too. The rules
    // differ here: their group without language leaves out terms bound to one.
    const auto schreibungen = [&](const std::optional<std::string>& sprache) {
        std::vector<std::string> texte;
        for (const Begriff& b : vokabular.passende(sprache)) texte.push_back(b.schreibung);
        return texte;
    };
    using Liste = std::vector<std::string>;
    EXPECT_EQ(schreibungen(std::nullopt), (Liste{"Ahoi", "Cheers", "Colour", "Plain"}));
    // Both sides are reduced to the base language, so the "en-GB" term fits "en" as well as
    // "EN_us".
    EXPECT_EQ(schreibungen("en"), (Liste{"Cheers", "Colour", "Plain"}));
    EXPECT_EQ(schreibungen("EN_us"), (Liste{"Cheers", "Colour", "Plain"}));
    EXPECT_EQ(schreibungen("de-CH"), (Liste{"Ahoi", "Cheers", "Plain"}));
    EXPECT_EQ(schreibungen("ro"), (Liste{"Cheers", "Plain"}));

    EXPECT_EQ(vokabular.eigene("de"),
              (std::vector<Begriffsschutz::Eigener>{{"Ahoi", {"a hoi"}, false},
                                                    {"Cheers", {"chiers"}, true},
                                                    {"Plain", {}, true}}));
    // "Plain" fits the language but has no pronunciation, so it gets no entry rather than an empty
    // one.
    EXPECT_EQ(vokabular.aussprachen("en"),
              (std::map<std::string, std::string>{{"Cheers", "tschiers"}, {"Colour", "kalla"}}));
    EXPECT_EQ(vokabular.aussprachen(std::nullopt),
              (std::map<std::string, std::string>{
                  {"Ahoi", "a heu"}, {"Cheers", "tschiers"}, {"Colour", "kalla"}}));
}

// Both "-" and "_" separate pieces, and empty pieces are skipped: "__EN-" gives "en", while "-"
// has nothing left and gives an empty string. "ÄB-x" shows that lower-casing goes beyond ASCII.
TEST(VokabularBasisSprache, LowerCasedFirstNonEmptyPiece) {
    const struct {
        const char* code;
        const char* basis;
    } rows[] = {
        {"de-AT", "de"}, {"DE_at", "de"}, {"de", "de"}, {"-de", "de"},
        {"__EN-", "en"}, {"-", ""},       {"", ""},     {"ÄB-x", "äb"},
    };
    for (const auto& row : rows) EXPECT_EQ(Vokabular::basisSprache(row.code), row.basis) << row.code;
}

}  // namespace
}  // namespace tessora
