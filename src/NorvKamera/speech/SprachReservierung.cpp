#include "NorvKamera/speech/SprachReservierung.h"

#include <algorithm>

#include <unicode/locid.h>

namespace tessora {

std::string SprachReservierung::normalisiert(std::string_view locale) {
    const icu::Locale gelesen = icu::Locale::createCanonical(std::string(locale).c_str());
    UErrorCode status = U_ZERO_ERROR;
    const std::string tag = gelesen.toLanguageTag<std::string>(status);
    return U_FAILURE(status) || tag.empty() || tag == "und" ? std::string(locale) : tag;
}

std::set<std::string> SprachReservierung::benoetigt(const ZudadavizerKonfig& konfig,
                                                    const std::vector<SprachRichtung>& richtungen) {
    std::set<std::string> locales;
    for (const SprachRichtung& richtung : richtungen) {
        std::vector<std::string> namen =
            konfig.bausteinNamen(Stufe::erkennen, richtung.quelle, richtung.ziel);
        if (auto vergleich =
                konfig.vergleichsBaustein(Stufe::erkennen, richtung.quelle, richtung.ziel)) {
            namen.push_back(std::move(*vergleich));
        }
        for (const std::string& name : namen) {
            const auto baustein = konfig.bausteine.find(name);
            if (baustein == konfig.bausteine.end()) continue;
            const ZudadavizerKonfig::Baustein& b = baustein->second;
            if (b.art != "apple-diktat" && b.art != "apple-sprache") continue;
            const std::string& sprache =
                b.stufe == Stufe::erkennen ? richtung.quelle : richtung.ziel;
            if (b.sprachen && std::find(b.sprachen->begin(), b.sprachen->end(), sprache) ==
                                  b.sprachen->end()) {
                continue;
            }
            if (b.richtungen && !b.richtungen->contains(richtung.quelle + "-" + richtung.ziel)) {
                continue;
            }
            const auto eintrag = konfig.sprachen.find(richtung.quelle);
            const std::string locale = eintrag != konfig.sprachen.end() && eintrag->second.locale
                                           ? *eintrag->second.locale
                                           : richtung.quelle;
            locales.insert(normalisiert(locale));
        }
    }
    return locales;
}

void SprachReservierung::abgleichen(std::set<std::string> locales) {
    std::lock_guard lock(sperre);
    m_abgleichungen.push_back(std::move(locales));
}

std::vector<std::set<std::string>> SprachReservierung::abgleichungen() const {
    std::lock_guard lock(sperre);
    return m_abgleichungen;
}

}  // namespace tessora
