#pragma once
// How many real source pixel rows stand behind the output picture, for the quality badge and
// the readiness hints. Computed by the pipeline and the app core from a crop; any thread, a
// plain value. A crop height that is not finite or below zero counts as 0 rows.

#include <cstdint>
#include <string>

#include <opencv2/core/types.hpp>

namespace tessora {

struct CropQuality {
    std::int64_t effectiveHeight = 0;  // the crop height, rounded half away from zero
    std::int64_t outputHeight = 0;

    static CropQuality of(const cv::Rect2d& crop, std::int64_t outputHeight);
    // Crop height ÷ output height: below 1 the output is upscaled.
    static double scale(const cv::Rect2d& crop, std::int64_t outputHeight);

    // "647p".
    std::string label() const;
    // Fewer than 90 % of the output rows come from real source rows.
    bool isLow() const;

    friend bool operator==(const CropQuality&, const CropQuality&) = default;
};

}  // namespace tessora
