/*
 * Joins words with a separator and cuts a text by scanning from blank to blank.
 */
#include "NorvKamera/interpreter/WortListe.h"

#include <algorithm>

namespace tessora {

std::string verbundeneWoerter(const std::vector<std::string>& woerter, std::string_view trenner) {
    std::string result;
    for (std::size_t i = 0; i < woerter.size(); ++i) {
        if (i > 0) result += trenner;
        result += woerter[i];
    }
    return result;
}

std::vector<std::string> woerterAus(std::string_view text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    // For "a  b" start runs 0, 2, 3, 5: at 2 ende is also 2, so nothing is added, and 5 ends the
    // loop.
    while (start <= text.size()) {
        const std::size_t ende = std::min(text.find(' ', start), text.size());
        if (ende > start) result.emplace_back(text.substr(start, ende - start));
        start = ende + 1;
    }
    return result;
}

}  // namespace tessora
