#pragma once
// Constants and conversions the voice units share, so every unit rounds the same way.
// Thread: any; pure functions.

#include <bit>
#include <cmath>
#include <cstdint>

namespace tessora::voicemath {

// π and 2π rounded toward zero, not to nearest: the per-sample sines and their bit patterns
// depend on these exact values.
inline constexpr float pi = std::bit_cast<float>(0x40490FDAu);
inline constexpr float twoPi = std::bit_cast<float>(0x40C90FDAu);
// The filter designs' constants, in double.
inline constexpr double piDouble = 3.141592653589793;
inline constexpr double twoPiDouble = 6.283185307179586;

// Milliseconds at a sample rate as a whole number of samples, truncated toward zero.
inline std::int64_t durationSamples(double milliseconds, double sampleRate) {
    return static_cast<std::int64_t>(std::trunc(milliseconds * sampleRate / 1000.0));
}

// Seconds at a sample rate as a whole number of samples, truncated toward zero.
inline std::int64_t secondsSamples(double seconds, double sampleRate) {
    return static_cast<std::int64_t>(std::trunc(sampleRate * seconds));
}

// A level in dB as a linear gain, in single precision (powf) like the per-sample code.
inline float linearGain(float decibels) { return std::pow(10.0f, decibels / 20.0f); }

}  // namespace tessora::voicemath
