// dsp-probe delay: the microphone's DelayLine (at most 200 ms at 48000 Hz) over the input in
// 1024-sample blocks.

#include <algorithm>
#include <vector>

#include "Commands.h"
#include "NorvKamera/speech/DelayLine.h"
#include "Probe.h"

namespace dspprobe {
namespace {

constexpr std::int64_t largestDelay = 9600;
constexpr std::size_t block = 1024;

}  // namespace

int delay(const Arguments& arguments) {
    const Options options(arguments, {"--ms"});
    tessora::DelayLine line(largestDelay);
    line.setDelay(options.number("--ms"));
    std::vector<float> samples = readStdin();
    for (std::size_t at = 0; at < samples.size(); at += block) {
        line.process(samples.data() + at,
                     static_cast<std::int64_t>(std::min(block, samples.size() - at)));
    }
    writeStdout(samples);
    return 0;
}

}  // namespace dspprobe
