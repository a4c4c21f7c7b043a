/*
 * Runs 48 kHz audio through a processor that works in place: it decimates by three to 16 kHz,
 * feeds overlapping windows to a voice model and interpolates the resulting blocks back up. The
 * tests cover latency, independence from call sizes, the per-call statistics and what a failing
 * model does to the output. Filters, buffers and model carry state from call to call, so a
 * processor used for a second run is reset first. The resampler is also tested by itself, with
 * scipy as the reference.
 */
#include "CharacterVoice/NeuralVoiceProcessor.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "CharacterVoice/Noise.h"
#include "CharacterVoice/Resampler3.h"
#include "PrivateCache.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;

const fs::path fixtures = test::voiceFixtures;

class NeuralVoiceProcessorTest : public test::PrivateCache {
protected:
    // Records a test failure and returns null when the model can't be built, so callers have to
    // check the pointer before using it.
    static std::unique_ptr<NeuralVoiceProcessor> processor(const char* model) {
        auto voice = NeuralVoice::create(fixtures / model);
        if (!voice) {
            ADD_FAILURE() << voice.error().describe();
            return nullptr;
        }
        return std::make_unique<NeuralVoiceProcessor>(std::shared_ptr<NeuralVoice>(std::move(*voice)));
    }
};

std::vector<float> noise(std::size_t count) {
    // The fixed seed makes repeated calls return the same samples, which lets two processors be
    // compared on equal input.
    Noise n(11);
    std::vector<float> out(count);
    for (float& v : out) v = 0.5f * n.next();
    return out;
}

// Runs `input` through the processor in calls of the sizes given, cycling through them.
std::vector<float> inCalls(NeuralVoiceProcessor& p, std::vector<float> input,
                           const std::vector<std::int64_t>& sizes) {
    std::size_t at = 0;
    for (std::size_t i = 0; at < input.size(); ++i) {
        // The last call is cut to what is left. Sizes have to be positive, since a call of 0 does
        // not move the position on.
        const auto n = std::min<std::int64_t>(sizes[i % sizes.size()], std::int64_t(input.size() - at));
        p.process(input.data() + at, n);
        at += std::size_t(n);
    }
    return input;
}

TEST_F(NeuralVoiceProcessorTest, APureDelayModelGivesTheStatedLatency) {
    auto p = processor("referenz");
    ASSERT_TRUE(p);
    // A block of 320 plus a lookahead of 80 at 16 kHz makes 1200 samples at 48 kHz; the other 62
    // are twice the 31-sample delay of a 63-tap resampler. Together that is 1262 samples, about
    // 26.3 ms.
    EXPECT_DOUBLE_EQ(p->latency(), (3.0 * (320 + 80) + 62) / 48000);
    EXPECT_EQ(p->sampleRate(), 48000);

    std::vector<float> impulse(4000, 0.0f);
    impulse[0] = 1.0f;
    p->process(impulse.data(), std::int64_t(impulse.size()));
    const auto peak = std::max_element(impulse.begin(), impulse.end()) - impulse.begin();
    EXPECT_EQ(peak, 3 * (320 + 80) + 62);
    EXPECT_GT(p->lastCalls(), 0);

    p->reset();
    std::vector<float> ones(6000, 1.0f);
    p->process(ones.data(), std::int64_t(ones.size()));
    for (std::size_t i = 0; i < 1200; ++i) ASSERT_EQ(ones[i], 0.0f) << i;  // the primed zeros
    for (std::size_t i = 1262 + 200; i < ones.size(); ++i) ASSERT_NEAR(ones[i], 1.0f, 2e-5) << i;
}

TEST_F(NeuralVoiceProcessorTest, TheOutputDoesNotDependOnHowTheStreamIsCut) {
    for (const char* model : {"referenz", "kleiner-block"}) {
        SCOPED_TRACE(model);
        auto p = processor(model);
        ASSERT_TRUE(p);
        const std::vector<float> input = noise(40000);
        // One-sample calls are the reference. The comparison is exact, so regrouping the stream
        // may not change even the rounding.
        const std::vector<float> oneByOne = inCalls(*p, input, {1});
        for (const auto& sizes : std::vector<std::vector<std::int64_t>>{
                 {40000}, {4096, 12286, 1}, {12286}, {256}, {7, 480, 3, 2883}}) {
            p->reset();
            EXPECT_EQ(inCalls(*p, input, sizes), oneByOne) << "first call " << sizes[0];
        }
    }
}

TEST_F(NeuralVoiceProcessorTest, AnEmptyCallOnlyClearsTheStatistics) {
    auto p = processor("referenz");
    ASSERT_TRUE(p);
    std::vector<float> input = noise(3000);
    p->process(input.data(), 2000);
    ASSERT_GT(p->lastCalls(), 0);
    // Zero and negative counts must not disturb the stream: the 1000 samples that follow have to
    // join up with the first 2000 as if all 3000 had come in one call.
    for (const std::int64_t n : {0, -5}) {
        p->process(input.data() + 2000, n);
        EXPECT_EQ(p->lastCalls(), 0);
        EXPECT_EQ(p->lastModelSeconds(), 0);
    }
    p->process(input.data() + 2000, 1000);
    auto q = processor("referenz");
    std::vector<float> whole = noise(3000);
    q->process(whole.data(), 3000);
    EXPECT_EQ(input, whole);
}

TEST_F(NeuralVoiceProcessorTest, FailedPredictionsBecomeSilenceAndStayReportedUntilReset) {
    // This model predicts twice and then fails. Failed windows still count as calls, so of the
    // nine counted below two carry signal and seven turn into silence.
    auto p = processor("bricht-ab");
    ASSERT_TRUE(p);
    std::vector<float> ones(9000, 1.0f);
    p->process(ones.data(), std::int64_t(ones.size()));
    ASSERT_TRUE(p->failed());
    EXPECT_TRUE(std::holds_alternative<onnx::OnnxFehler>(p->failed()->cause));
    // 9000 samples are 3000 at 16 kHz behind the 80 primed ones: (3080 − 480) / 320 + 1 windows
    EXPECT_EQ(p->lastCalls(), 9);
    // two good blocks, then silence: after the primed 1200 and the two blocks' 1920 samples
    // (and the interpolator's tail) nothing but zeros
    for (std::size_t i = 1200 + 1920 + 62; i < ones.size(); ++i) ASSERT_EQ(ones[i], 0.0f) << i;
    EXPECT_GT(*std::max_element(ones.begin(), ones.begin() + 3000), 0.5f);

    std::vector<float> more(1000, 1.0f);
    p->process(more.data(), 1000);
    // A later call keeps the error; reset is what clears it, and the model goes back to set A.
    EXPECT_TRUE(p->failed());
    p->reset();
    EXPECT_FALSE(p->failed());
    EXPECT_EQ(p->voice()->usesSetA(), true);
}

TEST(Resampler3Test, DecimationKeepsItsPhaseAndInterpolationTriples) {
    Resampler3 r(63, 7200, 48000);
    EXPECT_EQ(r.delay(), 31);
    EXPECT_NEAR(std::accumulate(r.taps().begin(), r.taps().end(), 0.0), 1.0, 1e-6);
    // For a sinc low-pass the middle tap is about twice the cutoff over the rate: 2 · 7200 / 48000
    // = 0.3.
    EXPECT_NEAR(r.taps()[31], 0.300, 0.005);
    std::vector<float> in(7, 1.0f), out(7);
    EXPECT_EQ(r.decimate(in.data(), 7, out.data()), 3);  // inputs 0, 3 and 6
    // These seven inputs are numbers 7 to 13 of the stream, so the phase has to survive the call
    // for 9 and 12 to be picked.
    EXPECT_EQ(r.decimate(in.data(), 7, out.data()), 2);  // 9 and 12
    r.reset();
    EXPECT_EQ(r.decimate(in.data(), 7, out.data()), 3);
    std::vector<float> up(21, -1.0f);
    r.interpolate(in.data(), 7, up.data());
    EXPECT_EQ(std::count(up.begin(), up.end(), -1.0f), 0);
}

// scipy's upfirdn with our taps is the outside reference for both directions.
TEST(Resampler3Test, MatchesScipyUpfirdn) {
    Resampler3 down(63, 7200, 48000), up(63, 7200, 48000);
    const std::vector<float> input = noise(900);
    std::vector<float> decimated(300), interpolated(2700);
    ASSERT_EQ(down.decimate(input.data(), 900, decimated.data()), 300);
    up.interpolate(input.data(), 900, interpolated.data());

    const fs::path folder = fs::temp_directory_path() / ("resampler3-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const auto write = [&](const char* name, std::span<const float> values) {
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size_bytes()));
    };
    write("taps", down.taps());
    write("input", input);
    // Zero-stuffing by three leaves a third of the level, hence the factor 3 on the way up.
    // upfirdn also returns the filter's tail, so the results are cut to 300 and 2700 values and
    // stored one after the other.
    const std::string script =
        "import numpy as np, scipy.signal as s, sys\n"
        "d = sys.argv[1]\n"
        "h = np.fromfile(d + '/taps', np.float32).astype(np.float64)\n"
        "x = np.fromfile(d + '/input', np.float32).astype(np.float64)\n"
        "np.concatenate([s.upfirdn(h, x, 1, 3)[:300], 3 * s.upfirdn(h, x, 3, 1)[:2700]])"
        ".astype(np.float64).tofile(d + '/reference')\n";
    std::ofstream(folder / "ref.py") << script;
    const std::string command = "/usr/bin/python3 " + (folder / "ref.py").string() + " " + folder.string();
    // Needs python3 with numpy and scipy installed; a nonzero exit ends the test here.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<double> reference(3000);
    std::ifstream(folder / "reference", std::ios::binary)
        .read(reinterpret_cast<char*>(reference.data()), std::streamsize(reference.size() * sizeof(double)));
    fs::remove_all(folder);
    for (std::size_t i = 0; i < 300; ++i) ASSERT_NEAR(decimated[i], reference[i], 1e-6) << i;
    for (std::size_t i = 0; i < 2700; ++i) ASSERT_NEAR(interpolated[i], reference[300 + i], 1e-6) << i;
}

}  // namespace
}  // namespace tessora
