#pragma once
// The sharing host: shares the interpreter's hearing direction with listeners through the
// sharing service, whose address a provider gives at each use. The interpreter controller
// attaches it to every interpreter. Thread: main.
// Least layer until the sharing core issue: it contacts nothing, anschliessen and setzeRichtung
// do nothing and log once that sharing is not available yet.

#include <functional>
#include <string>

#include "NorvKamera/sharing/TeilenAnschluss.h"

namespace tessora {

class TeilenAnbieter final : public TeilenAnschluss {
public:
    // `basis` gives the service's address, normally standardBasis over the user defaults.
    explicit TeilenAnbieter(std::function<std::string()> basis);

    std::string basis() const;

    void anschliessen(const std::shared_ptr<ZudadavizerKanal>& hoeren) override;
    void setzeRichtung(const std::optional<SprachRichtung>& paar) override;

private:
    void meldeEinmal();

    std::function<std::string()> m_basis;
    bool m_gemeldet = false;
};

}  // namespace tessora
