#include "NorvKamera/transcript/TranskriptHinweis.h"

#include <atomic>

#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "transkript"};

}  // namespace

void TranskriptHinweis::zeige(std::function<void(std::optional<double> bestaetigt)> antwort) {
    static std::atomic<bool> gemeldet{false};
    if (!gemeldet.exchange(true)) log.info("Transkript-Hinweis ist noch nicht verfügbar");
    if (antwort) antwort(std::nullopt);
}

}  // namespace tessora
