// The run's term refresh: every direction gets the user's terms at once and the known names on
// top of them once the lexicon has loaded, under generation numbers so that a late names
// result never replaces a newer refresh. Both steps assemble with Begriffsschutz::baue.

#include "NorvKamera/interpreter/Zudadavizer.h"

namespace tessora {

void Zudadavizer::aktualisiereBegriffe() {
    pruefeThread("aktualisiereBegriffe");
    m_begriffeStand += 2;
    const std::int64_t stand = m_begriffeStand;
    const BegriffsschutzArt art = m_konfig.begriffeSchutz;
    for (const auto& kanal : kanaele()) {
        std::vector<Begriffsschutz::Eigener> eigene = m_vokabular.eigene(kanal->quelle);
        const Sprechformen formen = Sprechformen::aus(m_vokabular.aussprachen(kanal->ziel));
        kanal->setzeSchutz(Begriffsschutz::baue(art, eigene, {}, nullptr), formen, stand);
        if (art == BegriffsschutzArt::aus) continue;  // no known names are loaded for it
        m_dienste.hintergrund->post([lebt = std::weak_ptr<bool>(m_lebt),
                                     richtung = std::weak_ptr<ZudadavizerKanal>(kanal),
                                     namen = m_dienste.namen, woerterbuch = m_dienste.woerterbuch,
                                     eigene = std::move(eigene), formen, art, stand] {
            const auto lexikon = namen();
            if (!lexikon || lebt.expired()) return;
            const auto k = richtung.lock();
            if (!k) return;
            k->setzeSchutz(Begriffsschutz::baue(art, eigene,
                                                lexikon->index(k->quelle)->setzeZiele(k->ziel),
                                                woerterbuch(k->quelle)),
                           formen, stand + 1);
        });
    }
}

}  // namespace tessora
