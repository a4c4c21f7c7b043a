#include "NorvKamera/terms/Sprechformen.h"

#include <algorithm>
#include <vector>

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tessora {

namespace {

// Lower case, white-space runs as one blank, no blanks at the ends: the form of ersatz's keys.
std::string schluesselVon(icu::UnicodeString text) {
    text.toLower(icu::Locale::getRoot());
    icu::UnicodeString result;
    bool luecke = false;
    for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        if (u_isUWhiteSpace(c)) {
            luecke = !result.isEmpty();
            continue;
        }
        if (luecke) result.append(static_cast<UChar>(u' '));
        luecke = false;
        result.append(c);
    }
    std::string utf8;
    result.toUTF8String(utf8);
    return utf8;
}

}  // namespace

const Sprechformen& Sprechformen::leer() {
    static const Sprechformen leer;
    return leer;
}

std::string Sprechformen::wendeAn(const std::string& text) const {
    if (!ausdruck) return text;
    const icu::UnicodeString eingabe = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(ausdruck->matcher(eingabe, status));
    if (U_FAILURE(status) || !matcher) return text;
    icu::UnicodeString result;
    std::int32_t bisher = 0;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const std::int32_t anfang = matcher->start(status);
        const std::int32_t ende = matcher->end(status);
        if (U_FAILURE(status)) return text;
        result.append(eingabe, bisher, anfang - bisher);
        const icu::UnicodeString treffer(eingabe, anfang, ende - anfang);
        const auto eintrag = ersatz.find(schluesselVon(treffer));
        if (eintrag != ersatz.end()) {
            result.append(icu::UnicodeString::fromUTF8(eintrag->second));
        } else {
            result.append(treffer);
        }
        bisher = ende;
    }
    if (U_FAILURE(status)) return text;
    result.append(eingabe, bisher, eingabe.length() - bisher);
    std::string utf8;
    result.toUTF8String(utf8);
    return utf8;
}

Sprechformen Sprechformen::aus(const std::map<std::string, std::string>& aussprachen) {
    Sprechformen formen;
    for (const auto& [schreibung, aussprache] : aussprachen) {
        std::string schluessel = schluesselVon(icu::UnicodeString::fromUTF8(schreibung));
        if (!schluessel.empty()) formen.ersatz.emplace(std::move(schluessel), aussprache);
    }
    if (formen.ersatz.empty()) return formen;
    std::vector<std::string> schluessel;
    for (const auto& [key, wert] : formen.ersatz) schluessel.push_back(key);
    std::stable_sort(schluessel.begin(), schluessel.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    // Each key literal, its blanks standing for any run of white space.
    icu::UnicodeString muster(u"(?<![\\p{L}\\p{N}])(?:");
    for (std::size_t i = 0; i < schluessel.size(); ++i) {
        if (i > 0) muster.append(u'|');
        icu::UnicodeString teil = icu::UnicodeString::fromUTF8(schluessel[i]);
        teil.findAndReplace(u"\\E", u"\\E\\\\E\\Q");
        teil.findAndReplace(u" ", u"\\E\\s+\\Q");
        muster.append(u"\\Q").append(teil).append(u"\\E");
    }
    muster.append(u")(?![\\p{L}\\p{N}])");
    UErrorCode status = U_ZERO_ERROR;
    UParseError fehler;
    std::shared_ptr<icu::RegexPattern> ausdruck(
        icu::RegexPattern::compile(muster, UREGEX_CASE_INSENSITIVE, fehler, status));
    if (U_SUCCESS(status)) formen.ausdruck = std::move(ausdruck);
    return formen;
}

}  // namespace tessora
