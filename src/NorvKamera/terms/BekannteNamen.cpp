#include "NorvKamera/terms/BekannteNamen.h"

#include "NorvKamera/terms/Vokabular.h"

namespace tessora {

std::shared_ptr<const BekannteNamen> BekannteNamen::gemeinsam() { return nullptr; }

BekannteNamen::Index BekannteNamen::index(std::string_view sprache) const {
    const auto eintrag = m_sprachen.find(Vokabular::basisSprache(sprache));
    return eintrag == m_sprachen.end() ? Index{} : eintrag->second;
}

}  // namespace tessora
