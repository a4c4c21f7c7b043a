// The run's term refresh: every direction gets the user's terms at once and the known names on
// top of them once the lexicon has loaded, under generation numbers so that a late names
// result never replaces a newer refresh.

#include "NorvKamera/interpreter/Zudadavizer.h"

#include <algorithm>

namespace tessora {

namespace {

using Index = std::map<std::string, Begriffsschutz::Eintrag>;

// One entry per spelling and alias; an empty key is skipped and a taken key keeps the earlier
// term.
Index eigenerIndex(const std::vector<Begriff>& begriffe) {
    Index index;
    for (const Begriff& begriff : begriffe) {
        const Begriffsschutz::Eintrag eintrag{.schreibung = begriff.schreibung,
                                             .ziel = begriff.schreibung,
                                             .nurGross = false,
                                             .schuetzen = begriff.nichtUebersetzen,
                                             .herkunft = Begriffsschutz::Herkunft::eigen,
                                             .rang = 0};
        std::vector<std::string> formen{begriff.schreibung};
        formen.insert(formen.end(), begriff.aliase.begin(), begriff.aliase.end());
        for (const std::string& form : formen) {
            std::string schluessel = Begriffsschutz::schluessel(form);
            if (!schluessel.empty()) index.emplace(std::move(schluessel), eintrag);
        }
    }
    return index;
}

std::int64_t laengste(const Index& index) {
    std::int64_t laengste = 0;
    for (const auto& [schluessel, anzahl] : Begriffsschutz::wortzahlen(index)) {
        laengste = std::max(laengste, anzahl);
    }
    return laengste;
}

}  // namespace

void Zudadavizer::aktualisiereBegriffe() {
    pruefeThread("aktualisiereBegriffe");
    m_begriffeStand += 2;
    const std::int64_t stand = m_begriffeStand;
    for (const auto& kanal : kanaele()) {
        const std::vector<Begriff> eigene = m_vokabular.eigene(kanal->quelle);
        const Sprechformen formen = Sprechformen::aus(m_vokabular.aussprachen(kanal->ziel));
        const BegriffsschutzArt art = m_konfig.begriffeSchutz;
        if (art == BegriffsschutzArt::aus) {
            kanal->setzeSchutz(Begriffsschutz::leer(), formen, stand + 1);
            continue;
        }
        Index index = eigenerIndex(eigene);
        const std::int64_t laenge = laengste(index);
        kanal->setzeSchutz(Begriffsschutz{
                               .art = art, .index = index, .laengste = laenge, .woerterbuch = {}},
                           formen, stand);
        m_dienste.hintergrund->post([lebt = std::weak_ptr<bool>(m_lebt),
                                     richtung = std::weak_ptr<ZudadavizerKanal>(kanal),
                                     namen = m_dienste.namen, woerterbuch = m_dienste.woerterbuch,
                                     eigen = std::move(index), formen, art, stand] {
            const auto lexikon = namen();
            if (!lexikon || lebt.expired()) return;
            const auto k = richtung.lock();
            if (!k) return;
            Index gesamt = Begriffsschutz::setzeZiele(k->ziel, lexikon->index(k->quelle));
            for (const auto& [schluessel, eintrag] : eigen) gesamt[schluessel] = eintrag;
            const std::int64_t laenge = laengste(gesamt);
            k->setzeSchutz(Begriffsschutz{.art = art,
                                          .index = std::move(gesamt),
                                          .laengste = laenge,
                                          .woerterbuch = woerterbuch(k->quelle)},
                           formen, stand + 1);
        });
    }
}

}  // namespace tessora
