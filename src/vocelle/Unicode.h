#pragma once
// The character rules of vocelle's texts, on ICU: UTF-8 in and out, lengths in user-perceived
// characters (extended grapheme clusters), the two white-space classes and the voice-name check.
// Thread: any; each thread keeps its own break iterator. An ICU failure (missing data) throws
// std::runtime_error.

#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/unistr.h>

namespace tessora::vocelle {

// Invalid UTF-8 becomes U+FFFD.
icu::UnicodeString ausUtf8(std::string_view text);
std::string zuUtf8(const icu::UnicodeString& text);

// "White space and line breaks": Zs, Zl, Zp, U+0009 to U+000D and U+0085.
bool istLeerraumOderUmbruch(UChar32 c);
// "Space separators and tabs": Zs and U+0009.
bool istLeerzeichenOderTab(UChar32 c);

// Compatibility decomposition, the first step of the text preparation.
icu::UnicodeString nfkd(const icu::UnicodeString& text);

icu::UnicodeString trimme(const icu::UnicodeString& text, bool (*gehoertDazu)(UChar32) = istLeerraumOderUmbruch);
std::string trimmeText(std::string_view text);

// Number of extended grapheme clusters.
std::int64_t zeichenLaenge(const icu::UnicodeString& text);
// The first `anzahl` characters, whole clusters only (all of the text when shorter).
std::string ersteZeichen(std::string_view text, std::int64_t anzahl);

// A voice name that may become a file name: not empty, and every character a letter or a
// number, that is a cluster whose first code point is L* or N* and whose others are marks.
bool istStimmenname(std::string_view name);

}  // namespace tessora::vocelle
