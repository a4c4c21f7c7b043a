#pragma once
// The listen-in code of a link "tessora://hoeren?code=" followed by six digits, as a second
// launch or the desktop hands it over. Thread: any; a plain value. Anything else gives none.
// Only the app's own link form is read until the sharing issue adds the web form.

#include <optional>
#include <string>
#include <string_view>

namespace tessora {

struct TeilenCode {
    // Exactly six ASCII digits.
    std::string ziffern{};

    // Scheme "tessora", host "hoeren" and one query item "code" of six digits.
    static std::optional<TeilenCode> ausLink(std::string_view address);

    bool operator==(const TeilenCode&) const = default;
};

}  // namespace tessora
