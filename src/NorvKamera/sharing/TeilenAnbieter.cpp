#include "NorvKamera/sharing/TeilenAnbieter.h"

#include <utility>

#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "teilen"};

}  // namespace

TeilenAnbieter::TeilenAnbieter(std::function<std::string()> basis) : m_basis(std::move(basis)) {}

std::string TeilenAnbieter::basis() const { return m_basis ? m_basis() : std::string(); }

void TeilenAnbieter::anschliessen(const std::shared_ptr<ZudadavizerKanal>& /*hoeren*/) {
    meldeEinmal();
}

void TeilenAnbieter::setzeRichtung(const std::optional<SprachRichtung>& /*paar*/) {
    meldeEinmal();
}

void TeilenAnbieter::meldeEinmal() {
    if (m_gemeldet) return;
    m_gemeldet = true;
    log.info("Teilen ist noch nicht verfügbar");
}

}  // namespace tessora
