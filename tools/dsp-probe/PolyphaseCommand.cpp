// dsp-probe polyphase: Entknacker::neuAbtasten over the whole input, written as float32.

#include <vector>

#include "Commands.h"
#include "NorvKamera/speech/Entknacker.h"
#include "Probe.h"

namespace dspprobe {

int polyphase(const Arguments& arguments) {
    const Options options(arguments, {"--from", "--to"});
    const double from = options.number("--from");
    const double to = options.number("--to");
    const std::vector<double> resampled =
        tessora::Entknacker::neuAbtasten(readStdin(), from, to);
    // the values are already rounded to float precision
    writeStdout(std::vector<float>(resampled.begin(), resampled.end()));
    return 0;
}

}  // namespace dspprobe
