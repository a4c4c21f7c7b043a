/*
 * Wraps ICU in small text functions for splitting, counting, trimming, case changes and patterns.
 * Splitting and counting both rest on one boundary search, which takes a short way for ASCII and
 * otherwise uses a break iterator kept per thread, the one piece of state here. The trimming
 * functions share one template and differ in the test they pass. The std::string forms convert to
 * UTF-16, call the UnicodeString form and convert back.
 */
#include "NorvKamera/terms/Zeichen.h"

#include <algorithm>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tessora::zeichen {

namespace {

// Moves both ends inward by whole code points, so a surrogate pair is not cut in half. For
// "(Haus)." anfang goes to 1 and ende from 7 to 5, which leaves the four units of "Haus". A text
// that matches throughout ends with anfang at its end and gives an empty result.
template <typename Passt>
icu::UnicodeString getrimmt(const icu::UnicodeString& text, Passt passt) {
    std::int32_t anfang = 0;
    std::int32_t ende = text.length();
    while (anfang < ende && passt(text.char32At(anfang))) anfang = text.moveIndex32(anfang, 1);
    while (ende > anfang) {
        const std::int32_t vorher = text.moveIndex32(ende, -1);
        if (!passt(text.char32At(vorher))) break;
        ende = vorher;
    }
    return icu::UnicodeString(text, anfang, ende - anfang);
}

// One character iterator per thread: creating one costs far more than a short word's breaks,
// and an iterator must not be shared between threads.
icu::BreakIterator* zeichenIterator() {
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> neu(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // A failure is kept too: the initialiser runs once per thread, so that thread then stays
        // with the code point fallback in grenzenVon.
        return U_SUCCESS(status) ? std::move(neu) : nullptr;
    }();
    return iterator.get();
}

// Plain ASCII without CR LF: every code unit is a character of its own.
bool einfach(const icu::UnicodeString& text) {
    for (std::int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        if (c >= 0x80 || (c == u'\r' && i + 1 < text.length() && text.charAt(i + 1) == u'\n')) {
            return false;
        }
    }
    return true;
}

// The character boundaries of a text, from 0 to its end, at most `hoechstens` characters' worth
// (the last boundary then lies before the end).
std::vector<std::int32_t> grenzenVon(const icu::UnicodeString& text, std::int32_t hoechstens) {
    std::vector<std::int32_t> grenzen;
    if (text.isEmpty()) return grenzen;
    grenzen.push_back(0);
    if (einfach(text)) {
        // The leading 0 is a boundary but no character, so up to hoechstens + 1 entries result:
        // "Hallo" with a limit of 3 gives 0, 1, 2, 3. The loops below compare with <= for the same
        // reason.
        const std::int32_t ende = std::min(text.length(), hoechstens);
        for (std::int32_t i = 1; i <= ende; ++i) grenzen.push_back(i);
        return grenzen;
    }
    icu::BreakIterator* iterator = zeichenIterator();
    if (!iterator) {
        // Without break data every code point stands alone.
        for (std::int32_t i = text.moveIndex32(0, 1);
             static_cast<std::int32_t>(grenzen.size()) <= hoechstens; i = text.moveIndex32(i, 1)) {
            grenzen.push_back(i);
            if (i >= text.length()) break;
        }
        return grenzen;
    }
    // The iterator keeps referring to this text after the function returns, so each use has to set
    // its own text before it moves.
    iterator->setText(text);
    iterator->first();
    for (std::int32_t ende = iterator->next();
         ende != icu::BreakIterator::DONE && static_cast<std::int32_t>(grenzen.size()) <= hoechstens;
         ende = iterator->next()) {
        grenzen.push_back(ende);
    }
    return grenzen;
}

}  // namespace

bool istSatzzeichen(UChar32 c) {
    return std::find(satzzeichen.begin(), satzzeichen.end(), c) != satzzeichen.end();
}

// ICU counts in 32 bits, so the text has to be shorter than 2^31 bytes.
icu::UnicodeString unicode(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

bool istUmbruch(UChar32 c) {
    // The mandatory breaks of UAX #14: LF, VT, FF, CR, NEL, LINE and PARAGRAPH SEPARATOR.
    switch (c) {
    case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0085: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

bool istLeerraum(UChar32 c) { return u_isUWhiteSpace(c); }
bool istLeerraumOhneUmbruch(UChar32 c) { return u_isUWhiteSpace(c) && !istUmbruch(c); }
// This is wider than upper-case letters: the Roman numeral Ⅷ and the circled Ⓐ have the property
// too, though istBuchstabe refuses them.
bool istGross(UChar32 c) { return u_isUUppercase(c); }
bool istBuchstabe(UChar32 c) { return u_isalpha(c); }
bool istZahl(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

std::vector<icu::UnicodeString> zeichenVon(const icu::UnicodeString& text) {
    std::vector<icu::UnicodeString> result;
    const std::vector<std::int32_t> grenzen = grenzenVon(text, text.length());
    for (std::size_t i = 1; i < grenzen.size(); ++i) {
        result.emplace_back(text, grenzen[i - 1], grenzen[i] - grenzen[i - 1]);
    }
    return result;
}

// Looks for one character more than the limit, so the caller can tell "exactly at" from "over".
// "Straßen" with a limit of 5 searches for 6 characters, gets 7 boundaries and returns 6. Taking
// the minimum first keeps the + 1 from wrapping when grenze is the largest size_t.
std::size_t zeichenzahl(std::string_view text, std::size_t grenze) {
    // A UTF-16 text never has more characters than code units.
    const auto hoechstens =
        static_cast<std::int32_t>(std::min<std::size_t>(grenze, text.size()) + 1);
    const std::vector<std::int32_t> grenzen = grenzenVon(unicode(text), hoechstens);
    return grenzen.empty() ? 0 : grenzen.size() - 1;
}

bool laengerAls(std::string_view text, std::size_t grenze) {
    if (text.size() <= grenze) return false;  // never more characters than bytes
    return zeichenzahl(text, grenze) > grenze;
}

// The root locale keeps the result independent of the system's language: under Turkish rules "I"
// would become a dotless i.
icu::UnicodeString klein(icu::UnicodeString text) {
    text.toLower(icu::Locale::getRoot());
    return text;
}

std::string klein(std::string_view text) { return utf8(klein(unicode(text))); }
std::string klein(const char* text) { return klein(std::string_view(text)); }

// Folding can lengthen a text, as ß becomes "ss", so positions in the result do not fit the
// original.
icu::UnicodeString gefaltet(icu::UnicodeString text) {
    text.foldCase(U_FOLD_CASE_DEFAULT);
    return text;
}

std::string gefaltet(std::string_view text) { return utf8(gefaltet(unicode(text))); }
std::string gefaltet(const char* text) { return gefaltet(std::string_view(text)); }

// A text with ß is not all capitals, since upper-casing turns "GROß" into "GROSS".
bool alleGross(const icu::UnicodeString& text) {
    icu::UnicodeString gross(text);
    gross.toUpper(icu::Locale::getRoot());
    return gross == text;
}

icu::UnicodeString ohneSatzzeichen(const icu::UnicodeString& text) {
    return getrimmt(text, istSatzzeichen);
}

icu::UnicodeString ohneLeerraum(const icu::UnicodeString& text) {
    return getrimmt(text, istLeerraum);
}

icu::UnicodeString ohneLeerraumAusserUmbruch(const icu::UnicodeString& text) {
    return getrimmt(text, istLeerraumOhneUmbruch);
}

icu::UnicodeString zusammengezogen(const icu::UnicodeString& text) {
    icu::UnicodeString result;
    bool luecke = false;
    for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        if (istLeerraum(c)) {
            // A gap is just noted here and written before the next visible character. Leading
            // white space finds the result still empty and trailing white space finds no
            // successor, so neither leaves a blank.
            luecke = !result.isEmpty();
            continue;
        }
        if (luecke) result.append(static_cast<UChar>(u' '));
        luecke = false;
        result.append(c);
    }
    return result;
}

std::vector<icu::UnicodeString> woerter(const icu::UnicodeString& text) {
    std::vector<icu::UnicodeString> result;
    std::int32_t anfang = -1;
    for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        if (istLeerraum(text.char32At(i))) {
            if (anfang >= 0) result.emplace_back(text, anfang, i - anfang);
            anfang = -1;
        } else if (anfang < 0) {
            anfang = i;
        }
    }
    // The last word has no white space after it to close it in the loop.
    if (anfang >= 0) result.emplace_back(text, anfang, text.length() - anfang);
    return result;
}

icu::UnicodeString regexLiteral(const icu::UnicodeString& text) {
    icu::UnicodeString result;
    for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        // Letters and digits stay bare because a backslash would give many of them a meaning, such
        // as \b or \d. White space stays bare too, which holds as long as the pattern is compiled
        // without the flag that ignores it, as in musterOhneGross. "C++" becomes "C\+\+".
        if (!u_isalpha(c) && !u_isdigit(c) && !istLeerraum(c)) result.append(static_cast<UChar>(u'\\'));
        result.append(c);
    }
    return result;
}

std::shared_ptr<const icu::RegexPattern> musterOhneGross(const icu::UnicodeString& muster) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError fehler;
    std::shared_ptr<const icu::RegexPattern> result(
        icu::RegexPattern::compile(muster, UREGEX_CASE_INSENSITIVE, fehler, status));
    if (U_FAILURE(status)) return nullptr;
    return result;
}

}  // namespace tessora::zeichen
