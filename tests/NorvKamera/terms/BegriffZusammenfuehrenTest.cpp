// The comparison form, the cleaning of a term, the merge of new terms into a list and the terms
// in effect with a meeting's names.

#include "NorvKamera/terms/Begriff.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/terms/EinfacherBegriff.h"
#include "NorvKamera/terms/Vokabular.h"

namespace tessora {
namespace {

using test::begriff;

// Reduces a list to its spellings in order, for tests where ids are random or don't matter.
std::vector<std::string> schreibungen(const std::vector<Begriff>& begriffe) {
    std::vector<std::string> texte;
    for (const Begriff& b : begriffe) texte.push_back(b.schreibung);
    return texte;
}

// Outer blanks go, and a run of white space or hyphens inside becomes one space, so "E-Mail" and
// "e  mail" meet in "e mail". A text of hyphens alone has an empty form. The underscore is not a
// separator here. Case folding has to reach beyond ASCII, as "ÄRZTE" shows.
TEST(BegriffVergleichsform, FoldsCaseWhiteSpaceAndHyphens) {
    const struct {
        const char* text;
        const char* form;
    } rows[] = {
        {"E-Mail", "e mail"},
        {"e  mail", "e mail"},
        {" E MAIL ", "e mail"},
        {"ÄRZTE-Kammer", "ärzte kammer"},
        // No-break space, line break, ideographic space: all white space.
        {"New\u00a0York\n\u3000City", "new york city"},
        {"--", ""},
        {"", ""},
        {"Hans_Peter", "hans_peter"},
    };
    for (const auto& row : rows) EXPECT_EQ(Begriff::vergleichsform(row.text), row.form) << row.text;
}

// Aliases are compared by their form, both with the spelling and with one another.
// "müller-lüdenscheidt" has the form of the spelling and goes, " mueller " repeats "Mueller" and
// goes, and "" has no form. The first way of writing an alias is the one kept. Id and
// nichtUebersetzen pass through untouched.
TEST(BegriffBereinigt, CollapsesAndDropsRepeatedAliases) {
    Begriff roh = begriff("  Müller  Lüdenscheidt ",
                          {"müller-lüdenscheidt", "Mueller", " mueller ", ""}, "  mül  la ", "de-AT");
    roh.nichtUebersetzen = false;
    const Begriff sauber = roh.bereinigt();
    EXPECT_EQ(sauber.id, roh.id);
    EXPECT_FALSE(sauber.nichtUebersetzen);
    EXPECT_EQ(sauber.schreibung, "Müller Lüdenscheidt");
    EXPECT_EQ(sauber.aliase, std::vector<std::string>{"Mueller"});
    EXPECT_EQ(sauber.aussprache, "mül la");
    EXPECT_EQ(sauber.sprache, "de");
}

// The base code is the first non-empty piece between hyphens or underscores, in lower case: "
// EN_us " gives "en", and "_-fr" skips its leading separators and gives "fr". When no piece is
// left, the language becomes absent, not an empty string.
TEST(BegriffBereinigt, LanguageKeepsItsBaseCode) {
    const struct {
        std::optional<std::string> sprache;
        std::optional<std::string> sauber;
    } rows[] = {
        {"  EN_us ", "en"}, {"DE_at", "de"}, {"-", std::nullopt}, {"_-fr", "fr"},
        {"  ", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        const Begriff b = begriff("Acme", {}, std::nullopt, row.sprache).bereinigt();
        EXPECT_EQ(b.sprache, row.sauber) << row.sprache.value_or("(none)");
    }
    // Unlike reading from JSON, which keeps an empty pronunciation, cleaning turns a blank one
    // into an absent one.
    EXPECT_FALSE(begriff("Acme", {}, " \t").bereinigt().aussprache) << "an empty pronunciation";
}

// Terms match by comparison form, and the existing term keeps its id and spelling. The incoming
// spelling "e-mail" is not added as an alias, since its form equals that of "E Mail"; the alias
// "Email" has the form "email" and is new.
TEST(BegriffZusammenfuehren, AliasJoinsTheTermOfTheSameForm) {
    const std::vector<Begriff> vorhanden{begriff("E Mail")};
    const auto erste = Begriff::zusammenfuehren(vorhanden, {begriff("e-mail", {"Email"})});
    ASSERT_EQ(erste.begriffe.size(), 1u);
    EXPECT_EQ(erste.begriffe[0].schreibung, "E Mail");
    EXPECT_EQ(erste.begriffe[0].id, vorhanden[0].id);
    EXPECT_EQ(erste.begriffe[0].aliase, std::vector<std::string>{"Email"});
    EXPECT_EQ(erste.neu, 0);
    EXPECT_EQ(erste.ergaenzt, 1);

    // Merging the same term again changes nothing and counts nothing, so ergaenzt counts real
    // changes and not mere matches.
    const auto zweite = Begriff::zusammenfuehren(erste.begriffe, {begriff("e-mail", {"Email"})});
    EXPECT_EQ(zweite.begriffe, erste.begriffe);
    EXPECT_EQ(zweite.neu, 0);
    EXPECT_EQ(zweite.ergaenzt, 0);
}

// "ACME" meets the "Acme" added a moment before in the same call. It brings nothing of its own, so
// the call counts one new term and no extended one.
TEST(BegriffZusammenfuehren, DuplicatesAmongTheNewFoldIntoTheFirst) {
    const auto ergebnis = Begriff::zusammenfuehren({}, {begriff("Acme"), begriff("ACME")});
    EXPECT_EQ(schreibungen(ergebnis.begriffe), std::vector<std::string>{"Acme"});
    EXPECT_EQ(ergebnis.neu, 1);
    EXPECT_EQ(ergebnis.ergaenzt, 0);
}

TEST(BegriffZusammenfuehren, PronunciationAndLanguageOnlyWhereMissing) {
    // This term has a pronunciation but no language, so one optional is already taken and the
    // other is free to be filled.
    const Begriff alt = begriff("Tessora", {}, "tesora", std::nullopt);
    const struct {
        const char* name;
        Begriff neu;
        bool ergaenzt;
        std::vector<std::string> aliase;
        std::optional<std::string> sprache;
    } rows[] = {
        {"only another pronunciation", begriff("tessora", {}, "tessoora"), false, {}, {}},
        {"with a new alias", begriff("tessora", {"Tesora"}, "tessoora"), true, {"Tesora"}, {}},
        {"with a language", begriff("tessora", {}, "tessoora", "IT-it"), true, {}, "it"},
    };
    // In all three rows the incoming "tessoora" has to lose against the existing "tesora", even
    // where an alias or a language from the same incoming term is accepted. The language arrives
    // cleaned: "IT-it" is stored as "it".
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto ergebnis = Begriff::zusammenfuehren({alt}, {row.neu});
        ASSERT_EQ(ergebnis.begriffe.size(), 1u);
        EXPECT_EQ(ergebnis.ergaenzt, row.ergaenzt ? 1 : 0);
        EXPECT_EQ(ergebnis.begriffe[0].aussprache, "tesora");
        EXPECT_EQ(ergebnis.begriffe[0].aliase, row.aliase);
        EXPECT_EQ(ergebnis.begriffe[0].sprache, row.sprache);
        EXPECT_EQ(ergebnis.begriffe[0].schreibung, "Tessora");
    }
}

// Characters as the user sees them: "é" written as e + combining accent counts once.
TEST(BegriffZusammenfuehren, SpellingsUpTo120CharactersAreTaken) {
    // One visible character made of two code points, three bytes in UTF-8. 120 of them take 360
    // bytes and still fit, so a limit counted in bytes or code points would fail this row.
    const std::string e = "e\u0301";
    std::string lang120;
    for (int i = 0; i < 120; ++i) lang120 += e;
    // The length counts after cleaning: 120 letters with two blanks on either side are 124
    // characters raw and are still taken. Spellings that are too long or blank are left out
    // silently, without being cut and without being counted as new.
    const struct {
        std::string schreibung;
        bool genommen;
    } rows[] = {
        {std::string(120, 'a'), true},
        {std::string(121, 'a'), false},
        {"  " + std::string(120, 'b') + "  ", true},
        {lang120, true},
        {lang120 + "x", false},
        {"  ", false},
    };
    for (const auto& row : rows) {
        // Starting from an empty list means nothing can match, so the size of the result is just
        // whether the term was taken.
        const auto ergebnis = Begriff::zusammenfuehren({}, {begriff(row.schreibung)});
        EXPECT_EQ(ergebnis.begriffe.size(), row.genommen ? 1u : 0u) << row.schreibung.size();
        EXPECT_EQ(ergebnis.neu, row.genommen ? 1 : 0);
    }
}

// Own terms come first and claim their forms, then the names follow in order. "anna schmidt" falls
// to the own term, "hans peter paul" to the "Hans-Peter  Paul" before it, and the blank term and
// the empty name drop out.
TEST(BegriffMitTeilnehmern, OwnTermsFirstAndOneTermPerComparisonForm) {
    Begriff eigener = begriff(" Anna  Schmidt", {"A. Schmidt"}, std::nullopt, "de");
    eigener.nichtUebersetzen = false;
    const Vokabular vokabular = Begriff::mitTeilnehmern(
        {eigener, begriff(" ")},
        {"anna schmidt", "Hans-Peter  Paul", "hans peter paul", "", "Zoë"});
    EXPECT_EQ(schreibungen(vokabular.begriffe),
              (std::vector<std::string>{"Anna Schmidt", "Hans-Peter Paul", "Zoë"}));
    // The own term keeps its settings, cleaned.
    EXPECT_EQ(vokabular.begriffe[0].id, eigener.id);
    // The own term's false has to win here: the plain term made from the name "anna schmidt" would
    // have brought true.
    EXPECT_FALSE(vokabular.begriffe[0].nichtUebersetzen);
    EXPECT_EQ(vokabular.begriffe[0].sprache, "de");
    // A name is a plain term.
    const Begriff& name = vokabular.begriffe[1];
    EXPECT_TRUE(name.aliase.empty());
    EXPECT_FALSE(name.aussprache);
    EXPECT_TRUE(name.nichtUebersetzen);
    EXPECT_FALSE(name.sprache);
    // Terms made from names each draw their own id, so they can be told apart like stored terms.
    EXPECT_NE(name.id, vokabular.begriffe[2].id);
}

}  // namespace
}  // namespace tessora
