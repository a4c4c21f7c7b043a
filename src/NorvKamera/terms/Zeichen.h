#pragma once
// The Unicode rules every terms component shares, on ICU, so that protection, spoken forms,
// known names, word lists, vocabulary and the term record agree on what a character, a blank,
// a capital or a letter is:
// - a character is an extended grapheme cluster; its letter, capital and number properties are
//   those of its first code point;
// - white space is u_isUWhiteSpace, line breaks included unless a function says otherwise;
// - lower-casing is the root locale's, folding is ICU's full case folding;
// - texts cross interfaces as UTF-8 std::string; the UnicodeString forms are for the inside.
// Callers that pass or take icu::UnicodeString include <unicode/unistr.h> themselves.
// Thread: any; pure functions (compiled patterns are read-only and may be shared).

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/umachine.h>
#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class UnicodeString;
class RegexPattern;
U_NAMESPACE_END

namespace tessora::zeichen {

// Trimmed from both ends of words: , ; : " ' « » “ ” „ ( ) ! ? . … ‚ ‘ ’
inline constexpr std::array<UChar32, 19> satzzeichen{
    0x002C, 0x003B, 0x003A, 0x0022, 0x0027, 0x00AB, 0x00BB, 0x201C, 0x201D, 0x201E,
    0x0028, 0x0029, 0x0021, 0x003F, 0x002E, 0x2026, 0x201A, 0x2018, 0x2019};

bool istSatzzeichen(UChar32 c);

// UTF-8 <-> UTF-16. Invalid UTF-8 sequences become U+FFFD.
icu::UnicodeString unicode(std::string_view utf8);
std::string utf8(const icu::UnicodeString& text);

// Code point properties.
bool istLeerraum(UChar32 c);               // any white space, line breaks included
bool istLeerraumOhneUmbruch(UChar32 c);    // white space other than line breaks
bool istUmbruch(UChar32 c);                // a line break: LF, VT, FF, CR, NEL, LS, PS
bool istGross(UChar32 c);                  // the Unicode upper-case property
bool istBuchstabe(UChar32 c);              // general category L
bool istZahl(UChar32 c);                   // has a numeric value (digits, fractions, numerals …)

// The characters (grapheme clusters) of a text, in order.
std::vector<icu::UnicodeString> zeichenVon(const icu::UnicodeString& text);
// How many characters a text has; counting stops once `grenze` is passed, so the answer is
// exact up to grenze + 1.
std::size_t zeichenzahl(std::string_view text, std::size_t grenze);
// Whether a text has more than `grenze` characters.
bool laengerAls(std::string_view text, std::size_t grenze);

// Root-locale lower case.
icu::UnicodeString klein(icu::UnicodeString text);
std::string klein(std::string_view text);
std::string klein(const char* text);  // UTF-8, like the string_view form
// Full case folding ("Straße" and "STRASSE" both become "strasse").
icu::UnicodeString gefaltet(icu::UnicodeString text);
std::string gefaltet(std::string_view text);
std::string gefaltet(const char* text);  // UTF-8, like the string_view form
// True when upper-casing changes nothing (also for a text without letters).
bool alleGross(const icu::UnicodeString& text);

// Trimming.
icu::UnicodeString ohneSatzzeichen(const icu::UnicodeString& text);  // satzzeichen at both ends
icu::UnicodeString ohneLeerraum(const icu::UnicodeString& text);     // white space at both ends
icu::UnicodeString ohneLeerraumAusserUmbruch(const icu::UnicodeString& text);
// Trimmed of white space, every inner run of white space one blank.
icu::UnicodeString zusammengezogen(const icu::UnicodeString& text);
// The text split at white space (runs count as one), empty parts dropped.
std::vector<icu::UnicodeString> woerter(const icu::UnicodeString& text);

// Regular expressions.
// `text` to match literally: a backslash before every character that is not a letter, a digit
// or white space.
icu::UnicodeString regexLiteral(const icu::UnicodeString& text);
// The pattern compiled case-insensitively, once, to share read-only; none when it is invalid.
// Each use takes a fresh matcher (RegexPattern::matcher), as matchers are not thread-safe.
std::shared_ptr<const icu::RegexPattern> musterOhneGross(const icu::UnicodeString& muster);

}  // namespace tessora::zeichen
