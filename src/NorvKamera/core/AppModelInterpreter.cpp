// The interpreter choice of the active profile: switching it on or off, the four language
// setters and the download of the packs the choice lacks. Every change goes into the settings
// document; assigning it stores it and hands the interpreter its new settings. Thread: main.

#include <optional>
#include <utility>
#include <vector>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/packs/Sprachpakete.h"

namespace tessora {

void AppModel::storeWahl(const UebersetzenWahl& wahl) {
    AppSettings settings = m_settings;
    ZudadavizerEinstellungen einstellungen = settings.zudadavizerEinstellungen();
    einstellungen.wahl = wahl;
    // The choice goes into the active profile, the base keeps the neutral default choice.
    settings.setZudadavizerEinstellungen(einstellungen);
    setSettings(std::move(settings));
}

void AppModel::storeWahlIfChanged(const UebersetzenWahl& wahl) {
    if (wahl == activeProfile().uebersetzen) return;
    storeWahl(wahl);
}

bool AppModel::zudadavizerSchalten(bool an) {
    UebersetzenWahl wahl = activeProfile().uebersetzen;
    bool fehlen = false;
    if (an) {
        const std::optional<std::vector<Sprachpakete::Paar>> paare = m_pakete->paare(wahl);
        if (!paare) {
            // A needed direction has no usable pair in the catalogue.
            fehlen = true;
        } else {
            for (const Sprachpakete::Paar& paar : *paare) {
                if (!m_pakete->istBereit(paar)) {
                    fehlen = true;
                    break;
                }
            }
        }
    }
    if (wahl.an == an) return fehlen;
    // Stored even when packs are missing: the interpreter then reports them.
    wahl.an = an;
    storeWahl(wahl);
    return fehlen;
}

void AppModel::setzeFremd(const std::string& sprache) {
    UebersetzenWahl wahl = activeProfile().uebersetzen;
    wahl.fremd = sprache;
    wahl.sprechZielWahl.reset();
    storeWahlIfChanged(wahl.angepasst(m_pakete->paare()));
}

void AppModel::setzeEigen(const std::string& sprache) {
    UebersetzenWahl wahl = activeProfile().uebersetzen;
    wahl.eigen = sprache;
    storeWahlIfChanged(wahl.angepasst(m_pakete->paare()));
}

void AppModel::setzeIchSpreche(const std::string& sprache) {
    UebersetzenWahl wahl = activeProfile().uebersetzen;
    wahl.ichSpreche = sprache;
    storeWahlIfChanged(wahl.angepasst(m_pakete->paare()));
}

void AppModel::setzeSprechZiel(const std::string& sprache) {
    UebersetzenWahl wahl = activeProfile().uebersetzen;
    if (sprache == wahl.fremd) {
        wahl.sprechZielWahl.reset();
    } else {
        wahl.sprechZielWahl = sprache;
    }
    storeWahlIfChanged(wahl);
}

void AppModel::fehlendePaketeLaden() {
    const std::optional<std::vector<Sprachpakete::Paar>> paare =
        m_pakete->paare(activeProfile().uebersetzen);
    if (!paare || paare->empty()) return;
    m_pakete->lade(*paare, true);
}

}  // namespace tessora
