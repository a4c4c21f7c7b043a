// dsp-probe declick: Entknacker::entknacke over the whole input; --events writes the events it
// repairs from as JSON lines to stderr.

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "NorvKamera/speech/Entknacker.h"
#include "Probe.h"

namespace dspprobe {

using tessora::Entknacker;

int declick(const Arguments& arguments) {
    const Options options(arguments, {"--rate"}, {"--fade", "--events"});
    const double rate = options.number("--rate");
    const std::vector<float> samples = readStdin();
    if (options.flag("--events")) {
        for (const Entknacker::Ereignis& e :
             Entknacker::findeEreignisse(samples, rate, 15, -45)) {
            nlohmann::ordered_json line;
            line["millisekunde"] = e.millisekunde;
            line["art"] = Entknacker::rohwert(e.art);
            line["vorDb"] = e.vorDb;
            line["nachDb"] = e.nachDb;
            std::fprintf(stderr, "%s\n", line.dump().c_str());
        }
    }
    writeStdout(Entknacker::entknacke(samples, options.flag("--fade"), rate));
    return 0;
}

}  // namespace dspprobe
