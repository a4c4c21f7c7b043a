/*
 * Builds the legal page addresses of one language from a base URL. The two-argument constructor
 * picks a table of page names and a root folder and appends each name to that root; the other
 * constructor, forLocale() and the two shared records all end in it. The licence and support
 * addresses come straight from build constants and do not vary by language.
 */
#include "NorvEndpoints/NorvLegalLinks.h"

#include "NorvEndpoints/EndpointSettings.h"
#include "NorvEndpoints/NorvHosts.h"
#include "NorvEndpoints/UrlText.h"

namespace tessora {

namespace {

// The tables below fill these members by position, so a changed order would link the wrong pages
// without a compile error.
struct PageNames {
    std::string_view privacy, imprint, terms, termsOfUse, accessibility;
};

constexpr PageNames germanPages{"datenschutz.html", "impressum.html", "agb.html",
                                "nutzungsbedingungen.html", "barrierefreiheit.html"};
constexpr PageNames englishPages{"privacy.html", "imprint.html", "terms.html",
                                 "terms-of-use.html", "accessibility.html"};

}  // namespace

NorvLegalLinks::NorvLegalLinks(NorvLegalLanguage language, std::string_view mainURL)
    : language(language) {
    const bool isGerman = language == NorvLegalLanguage::german;
    const PageNames& pages = isGerman ? germanPages : englishPages;
    website = isGerman ? std::string(mainURL) : appendingPathComponent(mainURL, "en", true);
    privacy = appendingPathComponent(website, pages.privacy);
    imprint = appendingPathComponent(website, pages.imprint);
    terms = appendingPathComponent(website, pages.terms);
    termsOfUse = appendingPathComponent(website, pages.termsOfUse);
    accessibility = appendingPathComponent(website, pages.accessibility);
}

NorvLegalLinks::NorvLegalLinks(NorvLegalLanguage language)
    : NorvLegalLinks(language, NorvHosts::mainURL()) {}

NorvLegalLinks NorvLegalLinks::forLocale(std::string_view localeIdentifier) {
    return NorvLegalLinks(legalLanguageForLocale(localeIdentifier));
}

const NorvLegalLinks& NorvLegalLinks::german() {
    static const NorvLegalLinks links(NorvLegalLanguage::german);
    return links;
}

const NorvLegalLinks& NorvLegalLinks::english() {
    static const NorvLegalLinks links(NorvLegalLanguage::english);
    return links;
}

std::string_view NorvLegalLinks::standardEULA() { return endpoint_settings::standardEULA; }

std::string_view NorvLegalLinks::supportEmail() { return endpoint_settings::supportEmail; }

}  // namespace tessora
