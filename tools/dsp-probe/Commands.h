#pragma once
// The subcommands of dsp-probe, one .cpp each. Each takes the options after its name, reads
// float32 from stdin and writes float32 to stdout, and throws ProbeError on a refused parameter
// or input; main turns that into exit 1.

#include "Subcommands.h"

namespace dspprobe {

using tessora::tools::Arguments;

int declick(const Arguments& arguments);
int delay(const Arguments& arguments);
int mix(const Arguments& arguments);
int polyphase(const Arguments& arguments);
int resample(const Arguments& arguments);

}  // namespace dspprobe
