#pragma once
// The listen code: the relay's three-digit room number and three secret digits. Its display and
// digit forms, the key-exchange password, the web and app links, the meeting-chat text, and the
// readers of a link or of whatever a user typed or pasted. Thread: any; a plain value.
// The readers never fail loudly: anything that does not fit gives none.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/SecretBytes.h"

namespace tessora {

struct TeilenCode {
    std::string raum{};    // exactly three ASCII digits
    std::string geheim{};  // exactly three ASCII digits

    // Three characters, each from "0" to "9".
    static bool dreiZiffern(std::string_view text);
    // The listen page's web host of this build.
    static std::string hoerenHost();

    std::string anzeige() const;  // "482 913"
    std::string ziffern() const;  // "482913"
    base::SecretBytes passwort() const;
    std::string webLink() const;  // https://<host>/tessora/h#482913
    std::string appLink() const;  // tessora://hoeren?code=482913
    // The localised text for the meeting chat: code, web link, app link.
    std::string chatText() const;

    // A web link or an app link.
    static std::optional<TeilenCode> ausLink(std::string_view address);
    // A typed code, a link, or a text holding a link.
    static std::optional<TeilenCode> ausText(std::string_view text);

    bool operator==(const TeilenCode&) const = default;
};

}  // namespace tessora

template <>
struct std::hash<tessora::TeilenCode> {
    std::size_t operator()(const tessora::TeilenCode& c) const noexcept {
        return std::hash<std::string>{}(c.raum + c.geheim);
    }
};
