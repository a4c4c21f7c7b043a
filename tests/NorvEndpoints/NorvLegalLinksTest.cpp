/*
 * Checks how a locale identifier is reduced to one of two legal languages and how that language
 * decides the addresses of the legal pages. Parameterized suites pair an input with its whole
 * expected result, so a new locale or language is added as a row. The remaining tests tie the
 * built-in records to the same constructor: they must equal what a caller gets by passing the
 * configured main address. The configured address itself is never spelled out, so the suite holds
 * for different hosts.
 */
#include "NorvEndpoints/NorvLegalLinks.h"

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NorvEndpoints/NorvHosts.h"

namespace tessora {
namespace {

struct LocaleCase {
    const char* identifier;
    NorvLegalLanguage expected;
};

// The cases fall into two groups: spellings whose language code is German in some form, and the
// rest, which fall back to English rather than fail. An empty identifier belongs to the second
// group.
class NorvLegalLanguageLocaleTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(NorvLegalLanguageLocaleTest, GermanOnlyForGermanLanguageCodes) {
    EXPECT_EQ(legalLanguageForLocale(GetParam().identifier), GetParam().expected);
}

// Only the part before the first separator decides, and letter case does not matter: "DE_de" is
// German, while "en_DE" is English although its region is Germany. The separator may be an
// underscore, a hyphen or the "@" of a keyword, so a check for "de_" alone would miss three of
// these rows.
INSTANTIATE_TEST_SUITE_P(
    Locales, NorvLegalLanguageLocaleTest,
    ::testing::Values(LocaleCase{"de", NorvLegalLanguage::german},
                      LocaleCase{"de_AT", NorvLegalLanguage::german},
                      LocaleCase{"de-CH", NorvLegalLanguage::german},
                      LocaleCase{"DE_de", NorvLegalLanguage::german},
                      LocaleCase{"de_DE.UTF-8", NorvLegalLanguage::german},
                      LocaleCase{"de@collation=phonebook", NorvLegalLanguage::german},
                      LocaleCase{"en", NorvLegalLanguage::english},
                      LocaleCase{"fr", NorvLegalLanguage::english},
                      LocaleCase{"it", NorvLegalLanguage::english},
                      LocaleCase{"en_DE", NorvLegalLanguage::english},
                      LocaleCase{"", NorvLegalLanguage::english},
                      // no language code: the whole identifier counts
                      LocaleCase{"_DE", NorvLegalLanguage::english}));

// ElementsAre compares the order as well as the contents, so swapping the two languages in the
// list fails here.
TEST(NorvLegalLanguageTest, RawValuesInOrder) {
    EXPECT_THAT(allNorvLegalLanguages,
                ::testing::ElementsAre(NorvLegalLanguage::german, NorvLegalLanguage::english));
    EXPECT_EQ(rawValue(NorvLegalLanguage::german), "de");
    EXPECT_EQ(rawValue(NorvLegalLanguage::english), "en");
}

TEST(NorvLegalLanguageTest, FromRawValueTakesExactlyTheTwoCodes) {
    EXPECT_EQ(legalLanguageFromRawValue("de"), NorvLegalLanguage::german);
    EXPECT_EQ(legalLanguageFromRawValue("en"), NorvLegalLanguage::english);
    // Raw values are matched exactly, unlike locale identifiers: "DE" and "de_AT" are German as
    // locales but give no language here, and the leading blank in " en" is not trimmed away.
    for (const char* other : {"DE", "de_AT", "fr", "", " en"}) {
        EXPECT_EQ(legalLanguageFromRawValue(other), std::nullopt) << other;
    }
}

// One row holds the language and base address to construct with, followed by the complete
// addresses expected from them.
struct PagesCase {
    NorvLegalLanguage language;
    const char* mainURL;
    const char* privacy;
    const char* imprint;
    const char* terms;
    const char* termsOfUse;
    const char* accessibility;
    const char* website;
};

class NorvLegalLinksPagesTest : public ::testing::TestWithParam<PagesCase> {};

TEST_P(NorvLegalLinksPagesTest, PagesUnderTheWebSite) {
    const PagesCase& c = GetParam();
    // The base address is passed with its closing slash, and the port in the English row has to
    // survive in the results.
    const NorvLegalLinks links(c.language, c.mainURL);
    EXPECT_EQ(links.language, c.language);
    EXPECT_EQ(links.privacy, c.privacy);
    EXPECT_EQ(links.imprint, c.imprint);
    EXPECT_EQ(links.terms, c.terms);
    EXPECT_EQ(links.termsOfUse, c.termsOfUse);
    EXPECT_EQ(links.accessibility, c.accessibility);
    EXPECT_EQ(links.website, c.website);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, NorvLegalLinksPagesTest,
    ::testing::Values(
        // German pages lie directly under the web site
        PagesCase{NorvLegalLanguage::german, "https://web.example.net/",
                  "https://web.example.net/datenschutz.html", "https://web.example.net/impressum.html",
                  "https://web.example.net/agb.html",
                  "https://web.example.net/nutzungsbedingungen.html",
                  "https://web.example.net/barrierefreiheit.html", "https://web.example.net/"},
        // English ones in its folder "en"
        PagesCase{NorvLegalLanguage::english, "https://web.example.net:8443/",
                  "https://web.example.net:8443/en/privacy.html",
                  "https://web.example.net:8443/en/imprint.html",
                  "https://web.example.net:8443/en/terms.html",
                  "https://web.example.net:8443/en/terms-of-use.html",
                  "https://web.example.net:8443/en/accessibility.html",
                  "https://web.example.net:8443/en/"}));

TEST(NorvLegalLinksTest, EqualWhenAllFieldsAre) {
    const NorvLegalLinks german(NorvLegalLanguage::german, "https://a.example/");
    EXPECT_EQ(german, NorvLegalLinks(NorvLegalLanguage::german, "https://a.example/"));
    EXPECT_NE(german, NorvLegalLinks(NorvLegalLanguage::english, "https://a.example/"));
    EXPECT_NE(german, NorvLegalLinks(NorvLegalLanguage::german, "https://b.example/"));
    // A copy that differs in one page address must compare unequal, so equality cannot rest on the
    // language and the web site alone.
    NorvLegalLinks changed = german;
    changed.accessibility = "https://a.example/x.html";
    EXPECT_NE(german, changed);
}

TEST(NorvLegalLinksTest, BuiltInRecordsAreOnTheMainHost) {
    EXPECT_EQ(NorvLegalLinks::german(),
              NorvLegalLinks(NorvLegalLanguage::german, NorvHosts::mainURL()));
    EXPECT_EQ(NorvLegalLinks::english(),
              NorvLegalLinks(NorvLegalLanguage::english, NorvHosts::mainURL()));
    // Leaving out the address means the configured main host, which makes this the same value as
    // the built-in record.
    EXPECT_EQ(NorvLegalLinks(NorvLegalLanguage::english), NorvLegalLinks::english());
    // Comparing addresses shows that repeated calls hand out one and the same object, not a fresh
    // copy per call.
    EXPECT_EQ(&NorvLegalLinks::german(), &NorvLegalLinks::german());
    EXPECT_EQ(NorvLegalLinks::forLocale("de_AT"), NorvLegalLinks::german());
    EXPECT_EQ(NorvLegalLinks::forLocale("fr_FR"), NorvLegalLinks::english());
    // Only the end of the address is compared, because the host in front of it comes from the
    // configuration.
    EXPECT_TRUE(NorvLegalLinks::english().privacy.ends_with("/en/privacy.html"));
}

TEST(NorvLegalLinksTest, SettingsArriveAsConfigured) {
    // the configure check lets only these shapes through
    EXPECT_TRUE(NorvLegalLinks::standardEULA().starts_with("https://"));
    const std::string_view mail = NorvLegalLinks::supportEmail();
    const std::size_t at = mail.rfind('@');
    // This has to stop the test when there is no "@": npos is the largest size_t, so it would pass
    // the check for being above 0, and adding 1 would wrap it to 0 and pass the last check too.
    ASSERT_NE(at, std::string_view::npos);
    // Both sides of the "@" must have text. For "a@b" the position is 1 and the size 3, so 1 > 0
    // and 2 < 3 hold; "@b" fails the first check and "a@" the second.
    EXPECT_GT(at, 0u);
    EXPECT_LT(at + 1, mail.size());
}

}  // namespace
}  // namespace tessora
