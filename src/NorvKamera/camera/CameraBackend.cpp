/*
 * Exact arithmetic on frame durations, together with the format names and POSIX error codes the
 * camera code works with.
 */
#include "NorvKamera/camera/CameraBackend.h"

#include <cstdlib>

namespace tessora {

double FrameInterval::seconds() const {
    return isValid() ? static_cast<double>(numerator) / denominator : 0.0;
}

double FrameInterval::rate() const {
    return isValid() ? static_cast<double>(denominator) / numerator : 0.0;
}

bool operator==(const FrameInterval& a, const FrameInterval& b) {
    // Invalid durations are settled first: 0/0 against 1/30 would otherwise compare 0 × 30 with 1
    // × 0 and count as equal.
    if (!a.isValid() || !b.isValid()) return a.isValid() == b.isValid();
    // cross products of 32-bit terms fit in 64 bits
    return std::uint64_t{a.numerator} * b.denominator == std::uint64_t{b.numerator} * a.denominator;
}

bool operator<(const FrameInterval& a, const FrameInterval& b) {
    // 1/60 < 1/30 because 1 × 30 < 1 × 60; no rounding takes part.
    return std::uint64_t{a.numerator} * b.denominator < std::uint64_t{b.numerator} * a.denominator;
}

std::string_view fourcc(CameraPixelFormat format) {
    switch (format) {
        case CameraPixelFormat::nv12: return "NV12";
        case CameraPixelFormat::yuyv: return "YUYV";
        case CameraPixelFormat::mjpg: return "MJPG";
    }
    return "NV12";
}

// ENODEV and -ENODEV give the same code, so callers can compare against one value.
std::error_code posixError(int error) { return {std::abs(error), std::generic_category()}; }

}  // namespace tessora
