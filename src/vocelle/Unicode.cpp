/*
 * Wraps ICU for trimming, normalizing, counting and cutting text, and for checking voice names.
 * Strings are walked by code point or by grapheme cluster, never by single UTF-16 unit, so
 * surrogate pairs stay whole. The cluster functions share one break iterator per thread, which
 * each call points at its own text, so a walk must be finished before the next one starts on that
 * thread.
 */
#include "vocelle/Unicode.h"

#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace tessora::vocelle {

namespace {

// Creating a break iterator loads rules; one per thread is kept.
icu::BreakIterator& zeichenGrenzen(const icu::UnicodeString& text) {
    thread_local std::unique_ptr<icu::BreakIterator> iterator;
    if (!iterator) {
        UErrorCode status = U_ZERO_ERROR;
        iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // The iterator is cleared before the throw, so the next call on this thread tries again
        // instead of using a half-made one.
        if (U_FAILURE(status) || !iterator) {
            iterator.reset();
            throw std::runtime_error(std::string("ICU: Zeichengrenzen nicht verfügbar: ") +
                                     u_errorName(status));
        }
    }
    // The iterator keeps a reference to `text`, which must therefore stay alive and unchanged
    // while the caller walks the boundaries.
    iterator->setText(text);
    return *iterator;
}

bool istTrenner(UChar32 c) {
    const std::int8_t art = u_charType(c);
    return art == U_SPACE_SEPARATOR || art == U_LINE_SEPARATOR || art == U_PARAGRAPH_SEPARATOR;
}

}  // namespace

icu::UnicodeString ausUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string zuUtf8(const icu::UnicodeString& text) {
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

bool istLeerraumOderUmbruch(UChar32 c) {
    return istTrenner(c) || (c >= 0x09 && c <= 0x0D) || c == 0x85;
}

bool istLeerzeichenOderTab(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }

// For "  ab " the start moves to 2 and the end to 4, which leaves "ab". If every character belongs
// to the class, the start reaches the end, the second loop does not run and the result is empty.
icu::UnicodeString trimme(const icu::UnicodeString& text, bool (*gehoertDazu)(UChar32)) {
    std::int32_t anfang = 0;
    std::int32_t ende = text.length();
    while (anfang < ende && gehoertDazu(text.char32At(anfang))) anfang = text.moveIndex32(anfang, 1);
    while (ende > anfang) {
        const std::int32_t davor = text.moveIndex32(ende, -1);
        if (!gehoertDazu(text.char32At(davor))) break;
        ende = davor;
    }
    return icu::UnicodeString(text, anfang, ende - anfang);
}

icu::UnicodeString nfkd(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance; it must not be deleted.
    const icu::Normalizer2* normalisierer = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU: NFKD nicht verfügbar: ") + u_errorName(status));
    icu::UnicodeString ergebnis = normalisierer->normalize(text, status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU: NFKD fehlgeschlagen: ") + u_errorName(status));
    return ergebnis;
}

std::string trimmeText(std::string_view text) { return zuUtf8(trimme(ausUtf8(text))); }

std::int64_t zeichenLaenge(const icu::UnicodeString& text) {
    if (text.isEmpty()) return 0;
    icu::BreakIterator& grenzen = zeichenGrenzen(text);
    std::int64_t anzahl = 0;
    // The boundary at 0 is not counted, so each further one closes a cluster: "e" followed by
    // U+0301 counts as 1.
    grenzen.first();
    while (grenzen.next() != icu::BreakIterator::DONE) ++anzahl;
    return anzahl;
}

std::string ersteZeichen(std::string_view text, std::int64_t anzahl) {
    const icu::UnicodeString unicode = ausUtf8(text);
    icu::BreakIterator& grenzen = zeichenGrenzen(unicode);
    // `ende` starts at 0, so a count of zero or less gives an empty string.
    std::int32_t ende = grenzen.first();
    for (std::int64_t i = 0; i < anzahl; ++i) {
        const std::int32_t naechste = grenzen.next();
        // The text is shorter than asked for; `ende` already stands at its end.
        if (naechste == icu::BreakIterator::DONE) break;
        ende = naechste;
    }
    return zuUtf8(unicode.tempSubString(0, ende));
}

bool istStimmenname(std::string_view name) {
    const icu::UnicodeString unicode = ausUtf8(name);
    if (unicode.isEmpty()) return false;
    icu::BreakIterator& grenzen = zeichenGrenzen(unicode);
    std::int32_t anfang = grenzen.first();
    // Each pass looks at one cluster, from `anfang` up to but not including `ende`.
    for (std::int32_t ende = grenzen.next(); ende != icu::BreakIterator::DONE;
         anfang = ende, ende = grenzen.next()) {
        const UChar32 erstes = unicode.char32At(anfang);
        // "a b" fails here at the space and "a_b" at the underscore. Bytes that were not valid
        // UTF-8 fail as well, since U+FFFD is a symbol.
        if ((U_GET_GC_MASK(erstes) & (U_GC_L_MASK | U_GC_N_MASK)) == 0) return false;
        // Checks the rest of the cluster: "e" with a combining accent passes, while a joiner such
        // as U+200D is refused because it is a format character.
        for (std::int32_t i = unicode.moveIndex32(anfang, 1); i < ende; i = unicode.moveIndex32(i, 1)) {
            if ((U_GET_GC_MASK(unicode.char32At(i)) & U_GC_M_MASK) == 0) return false;
        }
    }
    return true;
}

}  // namespace tessora::vocelle
