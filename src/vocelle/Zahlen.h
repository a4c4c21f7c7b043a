#pragma once
// Number conversions with defined results where a plain cast would have none.
// Thread: any; pure functions.

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace tessora::vocelle {

// A double rounded to the nearest float as IEEE rounding does it: beyond the float range the
// result is ±infinity (a plain cast is undefined there), NaN stays NaN.
inline float zuFloat(double wert) {
    // half an ulp above the largest float rounds to infinity (ties go to the even infinity)
    constexpr double grenze = 0x1.ffffffp127;
    if (std::fabs(wert) >= grenze) return std::signbit(wert) ? -std::numeric_limits<float>::infinity()
                                                              : std::numeric_limits<float>::infinity();
    return static_cast<float>(wert);
}

// Shortest text that reads back as the same float ("nan", "inf", "0.2").
inline std::string zahlText(float wert) {
    char puffer[32];
    const auto ende = std::to_chars(puffer, puffer + sizeof puffer, wert).ptr;
    return std::string(puffer, ende);
}

}  // namespace tessora::vocelle
