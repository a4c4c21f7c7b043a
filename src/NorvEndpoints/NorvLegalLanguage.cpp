/*
 * Converts the legal-page languages to and from their codes and picks one for a locale. Parsing
 * compares the text with rawValue() of each listed language, so the codes are spelled in one
 * place. The locale path takes ICU's language part and tests its prefix.
 */
#include "NorvEndpoints/NorvLegalLanguage.h"

#include <algorithm>
#include <string>

#include <unicode/uloc.h>

namespace tessora {

std::string_view rawValue(NorvLegalLanguage language) {
    switch (language) {
    case NorvLegalLanguage::german: return "de";
    case NorvLegalLanguage::english: return "en";
    }
    return "en";
}

std::optional<NorvLegalLanguage> legalLanguageFromRawValue(std::string_view text) {
    for (const NorvLegalLanguage language : allNorvLegalLanguages) {
        if (rawValue(language) == text) return language;
    }
    return std::nullopt;
}

NorvLegalLanguage legalLanguageForLocale(std::string_view localeIdentifier) {
    // ICU's C function needs a terminated string, which a view does not promise.
    const std::string identifier(localeIdentifier);
    char language[ULOC_LANG_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        uloc_getLanguage(identifier.c_str(), language, ULOC_LANG_CAPACITY, &status);
    // A warning such as a missing terminator counts as a failure too: only a whole code is used.
    std::string code = (status == U_ZERO_ERROR && length > 0)
                           ? std::string(language, static_cast<std::size_t>(length))
                           : identifier;
    // Shifts ASCII letters only, so the C locale has no say; "DE-at" taken whole becomes "de-at"
    // and still matches.
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return code.starts_with("de") ? NorvLegalLanguage::german : NorvLegalLanguage::english;
}

}  // namespace tessora
