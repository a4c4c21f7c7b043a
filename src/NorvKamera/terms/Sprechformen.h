#pragma once
// Pronunciations for the voice: before a text is spoken, every whole-word occurrence of a
// term's spelling is replaced by the pronunciation the user entered for it. Keys and the
// matched texts are compared in one form, white space collapsed and case folded in full, so
// "New  York", "new york" and "NEW\tYORK" all find "New York", and "STRASSE" finds "Straße".
// Thread: any; an immutable value; the compiled expression is only read. Nothing fails.

#include <map>
#include <memory>
#include <string>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace tessora {

struct Sprechformen {
    std::map<std::string, std::string> ersatz;  // key form → pronunciation, never empty
    // Case-insensitive; none when there are no keys.
    std::shared_ptr<const icu::RegexPattern> ausdruck;

    // No replacements and no expression: what every direction starts with.
    static const Sprechformen& leer();

    // From spelling → pronunciation, set over the further replacements `weitere` (equal keys
    // take the pronunciation's value). Empty keys and empty values are dropped; the expression
    // finds any key as whole words, longer keys first, its blanks standing for any white space.
    static Sprechformen aus(const std::map<std::string, std::string>& aussprachen,
                            const std::map<std::string, std::string>& weitere = {});

    // Without `ausdruck` the text comes back unchanged.
    std::string anwenden(const std::string& text) const;
};

}  // namespace tessora
