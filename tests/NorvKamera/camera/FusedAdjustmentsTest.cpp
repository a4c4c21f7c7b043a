// The adjustments with the light fused into their last walk over the pixels, against the steps
// run one after the other on the whole picture (the reference: apply, then lightFace or
// LightController::apply), on random pictures with random values: within 1 level per channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "NorvKamera/camera/FaceLight.h"
#include "NorvKamera/camera/ImageAdjustmentsFilter.h"
#include "NorvKamera/camera/LightController.h"

namespace tessora {
namespace {

// The light that follows the adjustments.
enum class Light { none, whole, face, backlitFace };

struct Draw {
    ImageAdjustments adjustments;
    Light light;
    double ev;
    cv::Rect2d face;  // in whole-picture pixels
    cv::Size size;
    cv::Point origin;
    cv::Mat noise;  // the part's pixels
};

// The part as the steps get it, a fresh copy each time.
Image picture(const Draw& d) {
    return {d.noise.clone(), d.origin,
            cv::Size(d.origin.x + d.size.width, d.origin.y + d.size.height)};
}

std::string describe(const Draw& d) {
    const ImageAdjustments& a = d.adjustments;
    std::ostringstream text;
    text << "exposure " << a.exposure << " warmth " << a.warmth << " tint " << a.tint
         << " contrast " << a.contrast << " saturation " << a.saturation << " sharpness "
         << a.sharpness << " light " << static_cast<int>(d.light) << " ev " << d.ev << " face "
         << d.face << " size " << d.size << " origin " << d.origin;
    return text.str();
}

// Each adjustment over the range the settings offer, neutral now and then, so that every mix
// of steps that are on and off comes up.
Draw draw(cv::RNG& rng) {
    const auto pick = [&](double neutral, double low, double high) {
        return rng.uniform(0, 4) == 0 ? neutral : rng.uniform(low, high);
    };
    Draw d;
    d.adjustments = {.exposure = pick(0, -2, 2),
                     .warmth = pick(0, -3000, 3000),
                     .tint = pick(0, -100, 100),
                     .contrast = pick(1, 0.5, 1.5),
                     .saturation = pick(1, 0, 2),
                     .sharpness = pick(0, 0, 1)};
    d.light = static_cast<Light>(rng.uniform(0, 4));
    d.ev = rng.uniform(0.02, 1.5);
    // Odd widths leave rows ending in a partial block; the part lies somewhere in the picture.
    d.size = {rng.uniform(5, 140), rng.uniform(3, 90)};
    d.origin = {rng.uniform(0, 300), rng.uniform(0, 200)};
    // Faces inside the part, across its edges and wholly beside it.
    const double side = rng.uniform(2.0, 60.0);
    d.face = {d.origin.x + rng.uniform(-80.0, d.size.width + 40.0),
              d.origin.y + rng.uniform(-80.0, d.size.height + 40.0), side,
              side * rng.uniform(0.8, 1.3)};
    d.noise.create(d.size, CV_8UC4);
    rng.fill(d.noise, cv::RNG::UNIFORM, 0, 256);
    return d;
}

TEST(FusedAdjustmentsTest, FusedLightMatchesTheStepsInTurnWithinOneLevel) {
    cv::RNG rng(2512);
    for (int i = 0; i < 160; ++i) {
        const Draw d = draw(rng);
        SCOPED_TRACE(describe(d));

        Image reference = picture(d);
        apply(d.adjustments, reference);
        Image fused = picture(d);
        switch (d.light) {
        case Light::none: apply(d.adjustments, fused, {}); break;
        case Light::whole:
            LightController::apply(reference, d.ev);
            apply(d.adjustments, fused, LightController::rows(d.ev));
            break;
        case Light::face:
        case Light::backlitFace: {
            const bool backlit = d.light == Light::backlitFace;
            lightFace(reference, d.face, d.ev, backlit);
            apply(d.adjustments, fused, faceLightRows(fused, d.face, d.ev, backlit));
            break;
        }
        }
        EXPECT_LE(cv::norm(fused.pixels, reference.pixels, cv::NORM_INF), 1);
    }
}

// The light that draw picked, as one step on the whole picture and as a row step.
void lightWhole(const Draw& d, Image& image) {
    switch (d.light) {
    case Light::none: break;
    case Light::whole: LightController::apply(image, d.ev); break;
    case Light::face:
    case Light::backlitFace: lightFace(image, d.face, d.ev, d.light == Light::backlitFace); break;
    }
}

RowStep lightRows(const Draw& d, const Image& image) {
    switch (d.light) {
    case Light::none: break;
    case Light::whole: return LightController::rows(d.ev);
    case Light::face:
    case Light::backlitFace:
        return faceLightRows(image, d.face, d.ev, d.light == Light::backlitFace);
    }
    return {};
}

// Puts back the kernels chosen at start.
struct KernelsChosen {
    FilterKernels before = filterKernels();
    ~KernelsChosen() { useFilterKernels(before); }
};

class KernelSetTest : public ::testing::TestWithParam<FilterKernels> {};

// Each instruction set's one walk against the plain steps in turn: the same pictures within a
// level (they do the same float operations, so mostly the very bytes).
TEST_P(KernelSetTest, OneWalkMatchesThePlainStepsWithinOneLevel) {
    const KernelsChosen restore;
    if (!useFilterKernels(GetParam()))
        GTEST_SKIP() << filterKernelsName(GetParam()) << ": not on this processor";
    cv::RNG rng(2513);
    for (int i = 0; i < 160; ++i) {
        const Draw d = draw(rng);
        SCOPED_TRACE(describe(d));

        ASSERT_TRUE(useFilterKernels(FilterKernels::plain));
        Image reference = picture(d);
        apply(d.adjustments, reference);
        lightWhole(d, reference);
        ASSERT_TRUE(useFilterKernels(GetParam()));
        Image fused = picture(d);
        apply(d.adjustments, fused, lightRows(d, fused));
        EXPECT_LE(cv::norm(fused.pixels, reference.pixels, cv::NORM_INF), 1);
    }
}

// A camera-sized picture, sharpened in bands on several threads: the same as the plain steps.
TEST_P(KernelSetTest, BandsOnThreadsMatchThePlainSteps) {
    const KernelsChosen restore;
    if (!useFilterKernels(GetParam()))
        GTEST_SKIP() << filterKernelsName(GetParam()) << ": not on this processor";
    const int threads = cv::getNumThreads();
    cv::setNumThreads(4);
    const ImageAdjustments every{.exposure = 0.4, .warmth = 900, .tint = -20, .contrast = 1.2,
                                 .saturation = 1.3, .sharpness = 0.8};
    Draw d{.adjustments = every, .light = Light::backlitFace, .ev = 0.9, .face = {60, 70, 50, 60},
           .size = {203, 301}, .origin = {0, 0}, .noise = cv::Mat(301, 203, CV_8UC4)};
    cv::RNG(25).fill(d.noise, cv::RNG::UNIFORM, 0, 256);
    ASSERT_TRUE(useFilterKernels(FilterKernels::plain));
    Image reference = picture(d);
    apply(every, reference);
    lightWhole(d, reference);
    ASSERT_TRUE(useFilterKernels(GetParam()));
    Image fused = picture(d);
    apply(every, fused, lightRows(d, fused));
    cv::setNumThreads(threads);
    EXPECT_LE(cv::norm(fused.pixels, reference.pixels, cv::NORM_INF), 1);
}

INSTANTIATE_TEST_SUITE_P(FusedAdjustmentsTest, KernelSetTest,
                         ::testing::Values(FilterKernels::plain, FilterKernels::avx2,
                                           FilterKernels::avx512),
                         [](const auto& info) {
                             switch (info.param) {
                             case FilterKernels::plain: return std::string("plain");
                             case FilterKernels::avx2: return std::string("avx2");
                             case FilterKernels::avx512: return std::string("avx512");
                             }
                             return std::string();
                         });

TEST(FusedAdjustmentsTest, RowStepsAreEmptyWhereTheStepChangesNothing) {
    const Image image{cv::Mat(8, 8, CV_8UC4, cv::Scalar::all(90)), {0, 0}, {8, 8}};
    const double nan = std::nan("");
    EXPECT_FALSE(LightController::rows(0));
    EXPECT_FALSE(LightController::rows(nan));
    EXPECT_FALSE(faceLightRows(image, {2, 2, 0, 0}, 1, false)) << "a face without size";
    EXPECT_FALSE(faceLightRows(image, {nan, 2, 3, 3}, 1, true));
    EXPECT_FALSE(faceLightRows(image, {2, 2, 3, 3}, 0, false));
    // Unlit but backlit still pulls the highlights down around the face.
    EXPECT_TRUE(faceLightRows(image, {2, 2, 3, 3}, 0, true));
    EXPECT_TRUE(LightController::rows(0.5));
}

}  // namespace
}  // namespace tessora
