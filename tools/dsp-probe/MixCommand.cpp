// dsp-probe mix: VoiceOverMischer over the 48 kHz original on stdin in 480-sample blocks, as a
// 10 ms render callback would call it. The voice file is written into the mixer's ring when the
// block clock reaches --voice-at seconds; the four counters go to stderr as one JSON line.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "Commands.h"
#include "NorvKamera/sharing/TonRing.h"
#include "NorvKamera/speech/SprechAnschluss.h"
#include "NorvKamera/speech/VoiceOverMischer.h"
#include "Probe.h"
#include "base/DecodeContext.h"
#include "base/JsonReading.h"
#include "base/JsonWriter.h"

namespace dspprobe {
namespace {

constexpr double rate = 48000;
constexpr std::int64_t callback = 480;

tessora::VoiceOverMischer::Werte werteFrom(const Options& options) {
    if (!options.has("--werte")) return {};
    const auto json = tessora::base::parseJson(options.text("--werte"));
    if (!json) throw ProbeError("--werte: " + tessora::base::describe(json.error()));
    tessora::base::DecodeContext context;
    const auto werte = tessora::decodeVoiceOverWerte(*json, context);
    if (!werte) throw ProbeError("--werte: " + werte.error().text());
    return *werte;
}

}  // namespace

int mix(const Arguments& arguments) {
    const Options options(arguments, {"--voice", "--voice-at", "--werte"}, {"--without-original"});
    const std::vector<float> voice = readSamplesFile(options.text("--voice"));
    const double voiceAt = options.number("--voice-at");
    if (!(voiceAt >= 0 && voiceAt < 1e9)) {
        throw ProbeError("--voice-at " + options.text("--voice-at") +
                         " ist keine Zeit von mindestens 0 Sekunden");
    }
    const tessora::VoiceOverMischer::Werte werte = werteFrom(options);
    const unsigned flags =
        options.flag("--without-original") ? 0 : tessora::VoiceOverMischer::mitOriginal;

    // The duck level as the speaking-direction connection derives it.
    const auto pegel = std::make_shared<tessora::VoiceOverMischer::Pegel>(
        tessora::SprechAnschluss::duckPegel(werte.duckDB));
    tessora::VoiceOverMischer mischer(rate, pegel, werte);
    tessora::TonRing ring(static_cast<std::int64_t>(
        std::bit_ceil(std::max<std::size_t>(voice.size(), 1))));

    std::vector<float> samples = readStdin();
    const auto size = static_cast<std::int64_t>(samples.size());
    bool voiceWritten = false;
    for (std::int64_t at = 0; at < size; at += callback) {
        if (!voiceWritten && static_cast<double>(at) / rate >= voiceAt) {
            ring.write(voice.data(), static_cast<std::int64_t>(voice.size()));
            voiceWritten = true;
        }
        mischer.mische(samples.data() + at, flags, std::min(callback, size - at), ring, 0);
    }
    writeStdout(samples);

    nlohmann::ordered_json counters = nlohmann::ordered_json::object();
    counters["duckedFrames"] = mischer.duckedFrames.exchange(0);
    counters["totalFrames"] = mischer.totalFrames.exchange(0);
    counters["clippedFrames"] = mischer.clippedFrames.exchange(0);
    counters["beitragEnden"] = mischer.beitragEnden.exchange(0);
    std::fprintf(stderr, "%s\n", tessora::base::encodeStored(counters).value().c_str());
    return 0;
}

}  // namespace dspprobe
