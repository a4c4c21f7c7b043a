#include "NorvKamera/speech/StimmVorlauf.h"

#include <algorithm>
#include <cmath>

namespace tessora {

StimmVorlauf::StimmVorlauf(double sekunden, double rate)
    : m_sekunden(std::max(sekunden, 0.0)), m_rate(rate) {}

std::optional<std::int64_t> StimmVorlauf::vorlauf(std::int64_t satz, std::int64_t schon) {
    // Never reset: a sentence number that comes back right after itself gets no second lead-in.
    if (m_letzterSatz == satz) return std::nullopt;
    m_letzterSatz = satz;
    const auto soll = static_cast<std::int64_t>(std::round(m_sekunden * m_rate));
    return std::max<std::int64_t>(soll - std::max<std::int64_t>(schon, 0), 0);
}

}  // namespace tessora
