/*
 * Keeps a running sample total with one time per fed block and answers a position by binary search
 * over those totals, which positive block sizes keep ascending.
 */
#include "NorvKamera/interpreter/AnkunftsUhr.h"

#include <algorithm>

namespace tessora {

void AnkunftsUhr::merke(std::int64_t anzahl, double zeit) {
    m_gesamt += anzahl;
    m_anker.push_back({m_gesamt, zeit});
    if (m_anker.size() > maxAnker) {
        // At 20001 anchors the oldest 10000 go in one erase, leaving 10001; earlier positions then
        // get the oldest kept time.
        m_anker.erase(m_anker.begin(), m_anker.begin() + static_cast<std::ptrdiff_t>(verworfen));
    }
}

double AnkunftsUhr::zeit(std::int64_t position) const {
    if (m_anker.empty()) return m_uhr.monotonicSeconds();
    if (m_anker.back().pos < position) return m_anker.back().uhr;
    auto it = std::lower_bound(m_anker.begin(), m_anker.end(), position,
                               [](const Anker& anker, std::int64_t p) { return anker.pos < p; });
    return it->uhr;
}

}  // namespace tessora
