#pragma once
// The maker's legal pages in one language, and the contact and licence addresses. A value
// record; the built-in records are built once on first use. Thread: any; immutable.

#include <string>
#include <string_view>

#include "NorvEndpoints/NorvLegalLanguage.h"

namespace tessora {

struct NorvLegalLinks {
    // The pages under mainURL (a URL ending in "/"); the English ones in its folder "en/".
    NorvLegalLinks(NorvLegalLanguage language, std::string_view mainURL);
    // The same under NorvHosts::mainURL().
    explicit NorvLegalLinks(NorvLegalLanguage language);
    // The record of legalLanguageForLocale(localeIdentifier) under NorvHosts::mainURL().
    static NorvLegalLinks forLocale(std::string_view localeIdentifier);

    static const NorvLegalLinks& german();
    static const NorvLegalLinks& english();

    // The licence agreement shown for the program (TESSORA_STANDARD_EULA_URL, an https page).
    static std::string_view standardEULA();
    // The support e-mail address, set when the program is built (TESSORA_SUPPORT_EMAIL).
    static std::string_view supportEmail();

    bool operator==(const NorvLegalLinks&) const = default;

    NorvLegalLanguage language;
    std::string privacy;
    std::string imprint;
    std::string terms;
    std::string termsOfUse;
    std::string accessibility;
    std::string website;
};

}  // namespace tessora
