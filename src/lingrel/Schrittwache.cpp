#include "lingrel/Schrittwache.h"

#include "lingrel/Schnitte.h"

namespace mt {

namespace {

constexpr std::size_t kIdsProWort = 12;      // ids a wanted word may take before we give up
constexpr std::size_t kSchleifeAbWort = 4;   // the loop check starts with the fourth new word

// The new words of `text` once the part that continues the last committed word is dropped.
U32 ohneFortsetzung(const U32& text, bool mitPraefix) {
    if (!mitPraefix || text.empty() || istLeer(text.front())) return text;
    const Woerter teile = trenneEinmal(text);
    return teile.size() > 1 ? teile[1] : U32();
}

Woerter mitWortzeichen(const U32& text) {
    Woerter woerter;
    for (auto& wort : trenne(text)) {
        if (hatWortzeichen(wort)) woerter.push_back(std::move(wort));
    }
    return woerter;
}

}  // namespace

Schrittwache::Schrittwache(Dekodierer dekodiere, std::vector<std::int32_t> praefixIds,
                           Woerter praefix, std::size_t anzahl, bool sperre,
                           std::int32_t wiederholung)
    : m_dekodiere(std::move(dekodiere)),
      m_praefixIds(std::move(praefixIds)),
      m_praefix(std::move(praefix)),
      m_anzahl(anzahl),
      m_sperre(sperre),
      m_wiederholung(wiederholung),
      m_n(m_praefixIds.empty() ? 0 : m_dekodiere(m_praefixIds).size()) {}

bool Schrittwache::schritt(std::uint32_t id) noexcept {
    if (m_halt) return true;
    try {
        const auto t = static_cast<std::int32_t>(id);
        if (m_praefixStelle < m_praefixIds.size() && t == m_praefixIds[m_praefixStelle]) {
            ++m_praefixStelle;
            return false;  // a forced prefix token changes nothing
        }
        m_praefixStelle = m_praefixIds.size();
        m_erzeugt.push_back(t);
        // the whole text each time: word boundaries are judged on merged pieces, not single ones
        std::vector<std::int32_t> alle = m_praefixIds;
        alle.insert(alle.end(), m_erzeugt.begin(), m_erzeugt.end());
        const U32 text = m_dekodiere(alle);
        m_aktuell = text.size() > m_n ? text.substr(m_n) : U32();

        const bool mitPraefix = !m_praefix.empty();
        if (m_anzahl > 0) {
            U32 rest = lstrip(m_aktuell);
            if (mitPraefix && !m_aktuell.empty() && !istLeer(m_aktuell.front())) {
                // only a plain space ends the continued word here
                if (enthaelt(rest, U' ')) {
                    const Woerter teile = trenneEinmal(rest);
                    rest = teile.size() > 1 ? teile[1] : U32();
                } else {
                    rest.clear();
                }
            }
            if (mitWortzeichen(rest).size() > m_anzahl || m_erzeugt.size() > kIdsProWort * m_anzahl) {
                m_halt = true;
            }
        } else if (m_sperre) {
            const Woerter neu = mitWortzeichen(ohneFortsetzung(m_aktuell, mitPraefix));
            const std::size_t i = neu.size();
            if (i >= kSchleifeAbWort && i - 1 > m_geprueft) {
                // the check runs once per word count; the newest word may still be growing
                m_geprueft = i - 1;
                Woerter liste = m_praefix;
                liste.insert(liste.end(), neu.begin(), neu.end() - 1);
                if (schleifeAb(liste, m_wiederholung, static_cast<std::ptrdiff_t>(m_praefix.size())) >= 0) {
                    m_halt = true;
                }
            }
        }
        return m_halt;
    } catch (...) {
        m_fehler = std::current_exception();
        m_halt = true;
        return true;
    }
}

void Schrittwache::wirfFehler() const {
    if (m_fehler) std::rethrow_exception(m_fehler);
}

Woerter Schrittwache::woerter(bool satzendeWeg) const {
    Woerter woerter = mitWortzeichen(ohneFortsetzung(m_aktuell, !m_praefix.empty()));
    if (m_anzahl > 0 && woerter.size() > m_anzahl) woerter.resize(m_anzahl);
    if (satzendeWeg) {
        for (auto& wort : woerter) wort = rstripZeichen(wort, kSatzende);
    }
    return woerter;
}

}  // namespace mt
