// dsp-probe resample: StreamResampler over the whole input in blocks of at most 1024 samples, as
// the audio callbacks cut them. --sections prints the designed low-pass sections instead, one
// JSON object a line, so that the design can be compared with an outside one.

#include <cmath>
#include <cstdio>
#include <vector>

#include "Commands.h"
#include "NorvKamera/speech/StreamResampler.h"
#include "Probe.h"

namespace dspprobe {
namespace {

constexpr std::int64_t largestBlock = 1024;

}  // namespace

int resample(const Arguments& arguments) {
    const Options options(arguments, {"--from", "--to", "--block"}, {"--sections"});
    const double from = options.number("--from");
    const double to = options.number("--to");
    const std::int64_t block = options.integer("--block", largestBlock, 1, largestBlock);
    tessora::StreamResampler resampler(largestBlock, from, to);

    if (options.flag("--sections")) {
        for (const tessora::ResamplerLowPass& s : resampler.filters()) {
            std::printf("{\"b0\":%.9g,\"b1\":%.9g,\"b2\":%.9g,\"a1\":%.9g,\"a2\":%.9g}\n",
                        double(s.b0), double(s.b1), double(s.b2), double(s.a1), double(s.a2));
        }
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    const std::vector<float> input = readStdin();
    std::vector<float> chunk(static_cast<std::size_t>(
        std::ceil(double(largestBlock) / resampler.step()) + 2));
    std::vector<float> output;
    output.reserve(static_cast<std::size_t>(double(input.size()) / resampler.step()) + 4);
    for (std::size_t at = 0; at < input.size(); at += static_cast<std::size_t>(block)) {
        const auto n = static_cast<std::int64_t>(
            std::min<std::size_t>(static_cast<std::size_t>(block), input.size() - at));
        const std::int64_t got = resampler.process(input.data() + at, n, chunk.data());
        output.insert(output.end(), chunk.begin(), chunk.begin() + got);
    }
    writeStdout(output);
    return 0;
}

}  // namespace dspprobe
