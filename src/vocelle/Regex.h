#pragma once
// The three regular expressions of text preparation, compiled once. ICU's "\s" is
// [\t\n\f\r\p{Z}]. Thread: any (each call makes its own matcher).

#include <memory>

#include <unicode/regex.h>

namespace tessora::vocelle {

enum class Muster {
    absatz,    // "\n\s*\n": between paragraphs
    satzende,  // "([.!?])\s+": a sentence mark and the white space after it
    leerraum,  // "\s+"
};

// A matcher over `text`, which must outlive it. Throws std::runtime_error when ICU refuses.
std::unique_ptr<icu::RegexMatcher> matcher(Muster muster, const icu::UnicodeString& text);

}  // namespace tessora::vocelle
