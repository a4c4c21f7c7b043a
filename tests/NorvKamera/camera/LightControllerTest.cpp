/*
 * Checks the exposure control that brightens a dark face. update() turns a measured face luma into
 * wanted stops, log2(target / luma) limited to 0 up to 1.5 times the strength, and moves ev
 * towards it by the share 1 − exp(−dt / smoothing). ev and lastTime carry over from call to call,
 * so the tests set them to start from a known state. The static apply() needs neither: it exposes
 * a picture by a given ev and then lifts its shadows.
 */
#include "NorvKamera/camera/LightController.h"

#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace tessora {
namespace {

Image grey(double value) {
    const double byte = std::round(value * 255);
    // cv::Mat takes rows before columns, while the size beside it is width first: both mean 6 × 4.
    return Image{cv::Mat(4, 6, CV_8UC4, cv::Scalar(byte, byte, byte, 255)), {0, 0}, {6, 4}};
}

TEST(LightControllerTest, StartsAsThePipelineMakesIt) {
    const LightController light;
    EXPECT_EQ(light.targetLuma, 0.46);
    EXPECT_EQ(light.smoothing, 0.8);
    EXPECT_EQ(light.ev, 0);
    EXPECT_FALSE(light.lastTime);
}

TEST(LightControllerTest, ApproachesOneStopForAFaceAtHalfTheTarget) {
    LightController light;
    // The first step counts as one second.
    EXPECT_NEAR(light.update(0.23, 1, 100), 1 - std::exp(-1 / 0.8), 1e-12);
    EXPECT_NEAR(light.ev, 0.713, 0.001);
    EXPECT_EQ(light.lastTime, 100);
    // 0.8 s is one time constant, so 63 % of the remaining 0.287 stops is covered: 0.713 + 0.181 =
    // 0.895.
    EXPECT_NEAR(light.update(0.23, 1, 100.8), 0.895, 0.001);
}

TEST(LightControllerTest, LimitsWhatAFaceAsks) {
    struct Case {
        const char* name;
        double luma;
        double strength;
        double wanted;
    };
    // A luma of 0.05 asks for log2(0.46 / 0.05) = 3.2 stops, so the limit set by the strength
    // decides. 0.6 asks for −0.38, which is raised to 0.
    const Case cases[] = {
        {"brighter than the target is never darkened", 0.6, 1, 0},
        {"half strength allows 0.75 stops", 0.05, 0.5, 0.75},
        {"full strength allows 1.5 stops", 0.05, 1, 1.5},
        {"strength above 1 counts as 1", 0.05, 3, 1.5},
        {"negative strength counts as 0", 0.05, -1, 0},
        {"NaN strength counts as 0", 0.05, std::nan(""), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A huge time step lands on the wanted value itself.
        LightController light;
        // Starting at 0.5 makes a wanted 0 distinguishable from an ev that never moved.
        light.ev = 0.5;
        light.lastTime = 0;
        EXPECT_NEAR(light.update(c.luma, c.strength, 1000), c.wanted, 1e-9);
    }
}

TEST(LightControllerTest, DecaysTowardsZeroForABrightFace) {
    LightController light;
    light.ev = 1;
    light.lastTime = 0;
    EXPECT_NEAR(light.update(0.6, 1, 0.8), std::exp(-1.0), 1e-12);
}

TEST(LightControllerTest, HoldsWithoutAMeasurement) {
    // 0.01 still counts as no measurement, while the 0.05 used above is taken as a dark face.
    const std::optional<double> lumas[] = {std::nullopt, 0.01, 0.0, -0.5, std::nan("")};
    for (const std::optional<double>& luma : lumas) {
        SCOPED_TRACE(luma ? *luma : -1);
        LightController light;
        light.ev = 0.7;
        light.lastTime = 0;
        EXPECT_DOUBLE_EQ(light.update(luma, 1, 10), 0.7);
        // The time moves on although ev holds, so the pause isn't counted into the step of the
        // next measurement.
        EXPECT_EQ(light.lastTime, 10);
    }
}

TEST(LightControllerTest, TimeGoingBackwardsMovesNothing) {
    LightController light;
    light.lastTime = 5;
    EXPECT_EQ(light.update(0.23, 1, 4), 0);
    EXPECT_EQ(light.lastTime, 4);
    // The clock now counts from the newer, earlier time.
    EXPECT_NEAR(light.update(0.23, 1, 4.8), 1 - std::exp(-1.0), 1e-12);
}

TEST(LightControllerTest, TinySmoothingStillSettlesWithoutDividingByZero) {
    LightController light;
    light.smoothing = 0;
    light.lastTime = 0;
    // 0.01 s floor: one tenth of a second is ten time constants.
    EXPECT_NEAR(light.update(0.23, 1, 0.1), 1 - std::exp(-10.0), 1e-12);
}

TEST(LightControllerTest, BrightensThenLiftsTheShadows) {
    struct Case {
        const char* name;
        double ev;
        double grey;
        double expected;
    };
    const Case cases[] = {
        // 0.5 exposed by one stop is 0.686; its shadows lifted by 0.6 give 0.754.
        {"one stop on mid grey", 1, 0.5, 0.754},
        // Two stops make 0.1 into 0.224; the shadow amount is capped at 1 (1.2 would give 0.50).
        {"the shadow amount stops at 1", 2, 0.1, 0.45},
        {"black stays", 1.5, 0, 0},
        {"white stays", 1.5, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = grey(c.grey);
        // The shadow amount is 0.6 per stop up to 1. For two stops on 0.1 that gives 0.224 + 27/16
        // · 0.224 · 0.776² = 0.45.
        LightController::apply(image, c.ev);
        const cv::Vec4b p = image.pixels.at<cv::Vec4b>(2, 3);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(p[channel] / 255.0, c.expected, 2 / 255.0);
        EXPECT_EQ(p[3], 255);
    }
}

TEST(LightControllerTest, NoExposureLeavesTheImageAlone) {
    for (const double ev : {0.0, std::nan("")}) {
        Image image = grey(0.3);
        const cv::Mat before = image.pixels.clone();
        const uchar* data = image.pixels.data;
        LightController::apply(image, ev);
        EXPECT_EQ(image.pixels.data, data);
        // An unchanged pointer doesn't rule out a write in place, so the bytes are compared as
        // well.
        EXPECT_EQ(cv::norm(image.pixels, before, cv::NORM_INF), 0);
    }
}

}  // namespace
}  // namespace tessora
