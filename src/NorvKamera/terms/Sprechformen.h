#pragma once
// Pronunciations for the voice: every whole-word match of `ausdruck` whose lower-cased text,
// white space collapsed, is a key of `ersatz` is replaced by its value before a text is
// spoken. This is the least layer until the terms subsystem arrives: the value and applying
// it; building the expression from the user's terms is that subsystem's.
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
    std::map<std::string, std::string> ersatz;
    // Case-insensitive; none when there are no keys.
    std::shared_ptr<const icu::RegexPattern> ausdruck;

    // No replacements and no expression: what every direction starts with.
    static const Sprechformen& leer();

    // From spelling → pronunciation: keys in their lower-cased form, and an expression that
    // finds any of them as whole words, longer ones first.
    static Sprechformen aus(const std::map<std::string, std::string>& aussprachen);

    // Without `ausdruck` the text comes back unchanged.
    std::string wendeAn(const std::string& text) const;
};

}  // namespace tessora
