#pragma once
// The language codes the model set speaks, compared exactly (case included). The request
// handler refuses others before any text is prepared. Thread: any.

#include <algorithm>
#include <array>
#include <string_view>

namespace tessora::vocelle {

inline constexpr std::array<std::string_view, 32> sprachen = {
    "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
    "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};

inline bool istSprache(std::string_view code) {
    return std::find(sprachen.begin(), sprachen.end(), code) != sprachen.end();
}

}  // namespace tessora::vocelle
