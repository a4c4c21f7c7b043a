#pragma once
// Rectangles of doubles compared side by side, so a failure names the side that is off.

#include <gtest/gtest.h>
#include <opencv2/core/types.hpp>

namespace tessora {

inline void expectRectNear(const cv::Rect2d& actual, const cv::Rect2d& expected,
                           double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.width, expected.width, tolerance);
    EXPECT_NEAR(actual.height, expected.height, tolerance);
}

}  // namespace tessora
