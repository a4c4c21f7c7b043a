#include "NorvKamera/packs/Paketverzeichnis.h"

namespace tessora {

const Paketverzeichnis::Paket* Paketverzeichnis::paket(std::string_view id) const {
    for (const Paket& eintrag : pakete)
        if (eintrag.id == id) return &eintrag;
    return nullptr;
}

}  // namespace tessora
