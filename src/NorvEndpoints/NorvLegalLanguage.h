#pragma once
// The languages of the maker's legal pages. Thread: any; pure functions.

#include <array>
#include <optional>
#include <string_view>

namespace tessora {

enum class NorvLegalLanguage { german, english };

// In this order.
inline constexpr std::array<NorvLegalLanguage, 2> allNorvLegalLanguages{
    NorvLegalLanguage::german, NorvLegalLanguage::english};

// "de" or "en".
std::string_view rawValue(NorvLegalLanguage language);
// Exactly "de" or "en"; none for anything else.
std::optional<NorvLegalLanguage> legalLanguageFromRawValue(std::string_view text);
// ICU's language of the locale identifier ("de_AT" -> "de"; the whole identifier when ICU finds
// none), lower-cased: german when it begins with "de", else english.
NorvLegalLanguage legalLanguageForLocale(std::string_view localeIdentifier);

}  // namespace tessora
