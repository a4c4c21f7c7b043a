#pragma once
// The figures of the statistics lines: the p-quantile of a list and a number as text with a
// fixed count of decimals. Used by the interpreter directions and by sharing.
// Thread: any; pure. Nothing fails.

#include <string>
#include <vector>

namespace tessora {

// NaN for an empty list, else the sorted value at min(count − 1, trunc(p × count)): the upper
// of the two middle values for p = 0.5 and an even count.
double quantil(std::vector<double> werte, double p);

// "–" (en dash) for NaN, else x rounded to `stellen` decimals, with "." whatever the process
// locale says.
std::string zahlText(int stellen, double x);

}  // namespace tessora
