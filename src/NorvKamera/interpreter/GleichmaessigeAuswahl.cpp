#include "NorvKamera/interpreter/GleichmaessigeAuswahl.h"

#include <algorithm>
#include <cmath>

namespace tessora {

std::vector<std::int64_t> gleichmaessigeAuswahl(const std::vector<std::int64_t>& werte,
                                                std::int64_t n) {
    std::vector<std::int64_t> result;
    if (werte.empty() || n <= 0) return result;
    const auto anzahl = static_cast<std::int64_t>(werte.size());
    result.reserve(static_cast<std::size_t>(n));
    for (std::int64_t k = 1; k <= n; ++k) {
        // For 5 values and n = 2, k = 1 gives ceil(2.5) = 3 and k = 2 gives 5, so the third and
        // fifth entries are taken.
        const double stelle = std::ceil(static_cast<double>(anzahl) * static_cast<double>(k) /
                                        static_cast<double>(n));
        // Keeps floating-point rounding from moving the position outside the list before it
        // becomes an index.
        const auto i = std::clamp(static_cast<std::int64_t>(stelle), std::int64_t{1}, anzahl);
        result.push_back(werte[static_cast<std::size_t>(i - 1)]);
    }
    return result;
}

}  // namespace tessora
