#include "NorvKamera/transcript/TranskriptSteuerung.h"

#include "NorvKamera/transcript/TranskriptOrdner.h"
#include "NorvKamera/transcript/TranskriptVerteiler.h"
#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "transkript"};

// No transcript runs, so there is nothing to attach to and no term list to mark.
class StillerVerteiler final : public TranskriptVerteiler {
public:
    void anschliessen(ZudadavizerKanal&, const std::string&, bool) override {}
    void setzeVokabular(const Vokabular&) override {}
    std::filesystem::path ordner() const override { return transkriptOrdner(); }
};

}  // namespace

TranskriptSteuerung::TranskriptSteuerung(QObject* parent)
    : QObject(parent), m_verteiler(std::make_shared<StillerVerteiler>()) {}

TranskriptSteuerung::~TranskriptSteuerung() = default;

void TranskriptSteuerung::aktualisiere(const TranskriptEinstellungen&, ZudadavizerSteuerung&,
                                       const std::vector<std::string>&, MicrophonePipeline&) {
    meldeEinmal();
}

void TranskriptSteuerung::starte(const TranskriptEinstellungen&, double,
                                 const std::filesystem::path&, ZudadavizerSteuerung&,
                                 const std::vector<std::string>&, MicrophonePipeline&) {
    meldeEinmal();
}

void TranskriptSteuerung::stoppe(MicrophonePipeline&) {}

// lage never leaves aus here, so there is no error to clear.
bool TranskriptSteuerung::quittiereFehler() { return false; }

void TranskriptSteuerung::meldeEinmal() {
    if (m_gemeldet) return;
    m_gemeldet = true;
    log.info("Transkripte sind noch nicht verfügbar");
}

}  // namespace tessora
