/*
 * Picks a quantile out of a list and turns numbers into text, with NaN and a dash standing for no
 * value.
 */
#include "NorvKamera/interpreter/Quantil.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace tessora {

double quantil(std::vector<double> werte, double p) {
    if (werte.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(werte.begin(), werte.end());
    const double stelle = std::trunc(p * static_cast<double>(werte.size()));
    // Needs the empty check above, as size() − 1 would wrap round. Four values at p = 1 give
    // stelle 4, cut to index 3.
    const double letzte = static_cast<double>(werte.size() - 1);
    // A p outside [0, 1] stays within the list.
    const auto index = static_cast<std::size_t>(std::clamp(stelle, 0.0, letzte));
    return werte[index];
}

std::string zahlText(int stellen, double x) {
    if (std::isnan(x)) return "–";
    // Holds the 309 digits of the largest double; decimals beyond the room give the dash.
    std::array<char, 400> puffer{};
    const auto [ende, fehler] = std::to_chars(puffer.data(), puffer.data() + puffer.size(), x,
                                              std::chars_format::fixed, std::max(stellen, 0));
    if (fehler != std::errc()) return "–";
    return std::string(puffer.data(), ende);
}

}  // namespace tessora
