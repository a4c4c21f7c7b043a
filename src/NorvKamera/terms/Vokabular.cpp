#include "NorvKamera/terms/Vokabular.h"

#include <cctype>

namespace tessora {

std::string Vokabular::basisSprache(std::string_view sprache) {
    const auto ende = sprache.find_first_of("-_");
    std::string basis(sprache.substr(0, ende));
    for (char& c : basis) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return basis;
}

std::vector<Begriff> Vokabular::eigene(std::string_view sprache) const {
    const std::string basis = basisSprache(sprache);
    std::vector<Begriff> passend;
    for (const Begriff& begriff : begriffe) {
        if (!begriff.sprache || basisSprache(*begriff.sprache) == basis) passend.push_back(begriff);
    }
    return passend;
}

std::map<std::string, std::string> Vokabular::aussprachen(std::string_view sprache) const {
    std::map<std::string, std::string> formen;
    for (const Begriff& begriff : eigene(sprache)) {
        if (begriff.aussprache && !begriff.aussprache->empty()) {
            formen.emplace(begriff.schreibung, *begriff.aussprache);
        }
    }
    return formen;
}

const Vokabular Vokabular::leer{};

// Spelling rules come with the vocabulary matcher; until then recognised text passes as it is.
std::string Vokabular::anwenden(const std::string& text,
                                const std::optional<std::string>& /*sprache*/) const {
    return text;
}

}  // namespace tessora
