#include "NorvKamera/packs/Sprachpakete.h"

#include <algorithm>

#include "base/DecodeContext.h"
#include "base/JsonReading.h"
#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "sprachpakete"};

}  // namespace

void Sprachpakete::lade(const std::vector<Paar>& paare, bool /*flag*/) {
    if (paare.empty() || m_ladenGemeldet) return;
    m_ladenGemeldet = true;
    std::string schluessel;
    for (const Paar& paar : paare) {
        if (!schluessel.empty()) schluessel += ',';
        schluessel += paar.fremd + "-" + paar.eigen;
    }
    log.info("Sprachpakete %{public}s: Laden ist noch nicht verfügbar", schluessel);
}

std::vector<Sprachpakete::Paar> Sprachpakete::paare() const {
    std::vector<Paar> nutzbar;
    if (!verzeichnis) return nutzbar;
    for (const Paar& paar : verzeichnis->paare)
        if (paar.appBuild <= build) nutzbar.push_back(paar);
    return nutzbar;
}

std::vector<Sprachpakete::GewollteRichtung> Sprachpakete::richtungenVon(
    const UebersetzenWahl& wahl) {
    std::vector<GewollteRichtung> richtungen;
    if (wahl.hoerenUebersetzt && wahl.fremd != wahl.eigen)
        richtungen.push_back({true, wahl.fremd, wahl.eigen, std::nullopt});
    const std::string ziel = wahl.sprechZielWahl.value_or(wahl.fremd);
    if (wahl.sprechenUebersetzt && wahl.ichSpreche != wahl.fremd && ziel != wahl.ichSpreche)
        richtungen.push_back({false, wahl.ichSpreche, ziel, std::nullopt});
    return richtungen;
}

std::vector<Sprachpakete::GewollteRichtung> Sprachpakete::gewollteRichtungen(
    const UebersetzenWahl& wahl) const {
    const std::vector<Paar> nutzbar = paare();
    std::vector<GewollteRichtung> richtungen = richtungenVon(wahl);
    // The hearing pair is named the others' language first, the speaking pair likewise.
    for (GewollteRichtung& richtung : richtungen)
        richtung.paar = findePaar(richtung.quelle, richtung.ziel, richtung.hoeren, nutzbar);
    return richtungen;
}

std::optional<std::vector<Sprachpakete::Paar>> Sprachpakete::paare(
    const UebersetzenWahl& wahl) const {
    std::vector<Paar> gefunden;
    for (const GewollteRichtung& richtung : gewollteRichtungen(wahl)) {
        if (!richtung.paar) return std::nullopt;
        const bool schonDa = std::any_of(gefunden.begin(), gefunden.end(), [&](const Paar& paar) {
            return paar.pakete == richtung.paar->pakete;
        });
        if (!schonDa) gefunden.push_back(*richtung.paar);
    }
    return gefunden;
}

std::optional<Sprachpakete::Paar> Sprachpakete::findePaar(std::string_view a, std::string_view b,
                                                          bool umgekehrt,
                                                          const std::vector<Paar>& paare) {
    const std::string_view fremd = umgekehrt ? a : b;
    const std::string_view eigen = umgekehrt ? b : a;
    for (const Paar& paar : paare)
        if (paar.fremd == fremd && paar.eigen == eigen) return paar;
    for (const Paar& paar : paare)
        if (paar.fremd == eigen && paar.eigen == fremd) return paar;
    return std::nullopt;
}

bool Sprachpakete::istBereit(const Paar& paar) const {
    for (const std::string& id : paar.pakete) {
        const Paket* imVerzeichnis = verzeichnis ? verzeichnis->paket(id) : nullptr;
        const auto da = installiert.find(id);
        if (imVerzeichnis == nullptr || da == installiert.end() || !(da->second == *imVerzeichnis))
            return false;
    }
    return true;
}

bool Sprachpakete::bereitOhneVorlesen(const Paar& paar) const {
    if (!verzeichnis) return true;
    for (const std::string& id : paar.pakete) {
        const Paket* imVerzeichnis = verzeichnis->paket(id);
        if (imVerzeichnis != nullptr && imVerzeichnis->art == "vorlesen" && !installiert.contains(id))
            return false;
    }
    return true;
}

std::string Sprachpakete::locale(std::string_view sprache) const {
    // presentMember finds nothing in a level that is no object, so no step needs its own check.
    const JSONWert* sprachen =
        verzeichnis ? base::presentMember(verzeichnis->zudadavizer, "sprachen") : nullptr;
    const JSONWert* eintrag = sprachen ? base::presentMember(*sprachen, sprache) : nullptr;
    return eintrag ? base::valueOr(*eintrag, "locale", std::string(sprache)) : std::string(sprache);
}

}  // namespace tessora
