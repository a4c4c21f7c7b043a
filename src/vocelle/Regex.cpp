/*
 * Hands out a matcher for one of three fixed patterns, compiling each on first use and keeping it
 * for the life of the process. The matcher refers to both the pattern and the text, so the caller
 * must keep the text alive and unchanged while using it.
 */
#include "vocelle/Regex.h"

#include <array>
#include <mutex>
#include <stdexcept>
#include <string>

namespace tessora::vocelle {

namespace {

// Indexed by the value of Muster, so the order is fixed.
constexpr std::array<const char16_t*, 3> texte = {u"\\n\\s*\\n", u"([.!?])\\s+", u"\\s+"};

}  // namespace

std::unique_ptr<icu::RegexMatcher> matcher(Muster muster, const icu::UnicodeString& text) {
    static std::mutex sperre;
    static std::array<std::unique_ptr<icu::RegexPattern>, texte.size()> kompiliert;
    const auto index = static_cast<std::size_t>(muster);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> ergebnis;
    {
        std::lock_guard lock(sperre);
        if (!kompiliert[index]) {
            UParseError stelle;
            kompiliert[index].reset(
                icu::RegexPattern::compile(icu::UnicodeString(texte[index]), 0, stelle, status));
            // An empty slot lets the next call try to compile again.
            if (U_FAILURE(status)) kompiliert[index].reset();
        }
        if (kompiliert[index]) ergebnis.reset(kompiliert[index]->matcher(text, status));
    }
    if (U_FAILURE(status) || !ergebnis) {
        throw std::runtime_error(std::string("ICU: regulärer Ausdruck nicht verfügbar: ") +
                                 u_errorName(status));
    }
    return ergebnis;
}

}  // namespace tessora::vocelle
