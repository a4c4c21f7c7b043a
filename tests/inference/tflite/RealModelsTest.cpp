// The three shipped models through the runtime: each builds into one XNNPACK graph and gives
// outputs of the published shapes that a reading of the graph allows (probabilities for the
// masks, finite regressors and logits for the detector). Agreement with an independent reference
// to 1e-4 is a separate, stronger check.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inference/tflite/TfliteModel.h"
#include "inference/tflite/TfliteRuntime.h"

namespace tessora::tflite {
namespace {

const std::filesystem::path modelFolder = TESSORA_BINARY_DIR "/share/tessora/models";

struct RealModel {
    const char* file;
    std::size_t inputFloats;
    std::vector<std::size_t> outputFloats;
    // Segmentation gives probabilities; the detector gives raw regressors and logits.
    bool probabilities;
};

class RealModels : public ::testing::TestWithParam<RealModel> {};

TEST_P(RealModels, BuildAndRunWithOutputsOfThePublishedShapes) {
    const RealModel& real = GetParam();
    const auto path = modelFolder / real.file;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "model missing (scripts/setup): " << path;

    auto model = loadModel(path);
    ASSERT_TRUE(model) << describe(model.error());
    auto runtime = Runtime::create(*model);
    ASSERT_TRUE(runtime) << describe(runtime.error());
    ASSERT_EQ(runtime->inputCount(), 1u);
    ASSERT_EQ(runtime->input(0).size(), real.inputFloats);
    ASSERT_EQ(runtime->outputCount(), real.outputFloats.size());

    // A smooth, deterministic picture in the input's range, run twice: the second run must
    // give the same result (no state left behind between runs).
    auto input = runtime->input(0);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(0.5 + 0.5 * std::sin(0.001 * static_cast<double>(i)));
    ASSERT_TRUE(runtime->run());
    std::vector<std::vector<float>> first;
    for (std::size_t o = 0; o < runtime->outputCount(); ++o) {
        const auto out = runtime->output(o);
        ASSERT_EQ(out.size(), real.outputFloats[o]) << "output " << o;
        first.emplace_back(out.begin(), out.end());
        for (const float value : out) {
            ASSERT_TRUE(std::isfinite(value)) << "output " << o;
            if (real.probabilities) {
                ASSERT_GE(value, 0.0f);
                ASSERT_LE(value, 1.0f);
            }
        }
    }
    ASSERT_TRUE(runtime->run());
    for (std::size_t o = 0; o < runtime->outputCount(); ++o) {
        const auto out = runtime->output(o);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), first[o].begin())) << "output " << o;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, RealModels,
    ::testing::Values(RealModel{"selfie_segmentation_landscape.tflite", 144 * 256 * 3,
                                {144 * 256}, true},
                      RealModel{"selfie_segmentation.tflite", 256 * 256 * 3, {256 * 256}, true},
                      RealModel{"face_detection_short_range.tflite", 128 * 128 * 3,
                                {896 * 16, 896}, false}),
    [](const auto& info) {
        // "selfie_segmentation_landscape.tflite" → "SelfieSegmentationLandscape"
        const std::string file = info.param.file;
        std::string name;
        bool upper = true;
        for (const char c : file.substr(0, file.find('.'))) {
            if (c == '_') {
                upper = true;
                continue;
            }
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        }
        return name;
    });

}  // namespace
}  // namespace tessora::tflite
