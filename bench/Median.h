#pragma once
// The median of a benchmark's runs: the middle one, or of an even count the mean of the middle
// two; NaN when there are none.

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessora::bench {

inline double medianOf(std::vector<double> runs) {
    if (runs.empty())
        return NAN;
    std::sort(runs.begin(), runs.end());
    const std::size_t middle = runs.size() / 2;
    return runs.size() % 2 ? runs[middle] : (runs[middle - 1] + runs[middle]) / 2;
}

}  // namespace tessora::bench
