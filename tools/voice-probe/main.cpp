// voice-probe: raw float32 little-endian mono on stdin through a voice profile or a neural
// voice, to stdout; sox converts on either side.
//
//   voice-probe --profile ID --rate HZ           one of the five profiles at that rate
//   voice-probe --profile ID --rate HZ --latency prints latency and maxDelay in seconds
//   voice-probe --designs --rate HZ              every filter design of the profiles and the
//                                                breath: sox's effect arguments, then our
//                                                float b0 b1 b2 a1 a2
//   voice-probe --neural MODEL [--buffer N]      a neural voice processor at 48 kHz, N samples
//                                                a call (256 unless given)
//   voice-probe --neural MODEL --cache-info      the compiled entry, compileSeconds,
//                                                loadSeconds and "kompiliert: ja/nein"
// Errors print their text and exit 1.

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CharacterVoice/BreathGenerator.h"
#include "CharacterVoice/NeuralVoiceProcessor.h"
#include "CharacterVoice/VoiceProcessor.h"
#include "CharacterVoice/VoiceProfile.h"

namespace {

using namespace tessora;

int fail(const std::string& text) {
    std::fprintf(stderr, "voice-probe: %s\n", text.c_str());
    return 1;
}

template <class T>
std::optional<T> number(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads whole blocks of up to `size` samples from stdin; false at the end.
bool readBlock(std::vector<float>& block, std::size_t size) {
    block.resize(size);
    std::size_t got = std::fread(block.data(), sizeof(float), size, stdin);
    block.resize(got);
    return got > 0;
}

bool writeBlock(const std::vector<float>& block) {
    return std::fwrite(block.data(), sizeof(float), block.size(), stdout) == block.size();
}

void printDesign(const std::string& soxArguments, const Biquad& b) {
    std::printf("%s|%.9e %.9e %.9e %.9e %.9e\n", soxArguments.c_str(), double(b.b0), double(b.b1),
                double(b.b2), double(b.a1), double(b.a2));
}

// sox designs above 0.49·fs as we do only when asked for that frequency itself.
std::string hz(double frequency, double fs) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", std::min(frequency, 0.49 * fs));
    return text;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

void printDesigns(double fs) {
    using Case = VoiceProfile::Filter::Kind::Case;
    for (const VoiceProfile& p : VoiceProfile::all()) {
        for (const VoiceProfile::Filter& f : p.filters) {
            const std::string q = number(f.q) + "q";
            const std::string gain = number(f.kind.gainDB.value_or(0));
            std::string args;
            switch (f.kind.which) {
            case Case::highPass: args = "highpass " + hz(f.frequency, fs) + " " + q; break;
            case Case::lowPass: args = "lowpass " + hz(f.frequency, fs) + " " + q; break;
            case Case::peaking: args = "equalizer " + hz(f.frequency, fs) + " " + q + " " + gain; break;
            case Case::lowShelf: args = "bass " + gain + " " + hz(f.frequency, fs) + " 1s"; break;
            case Case::highShelf: args = "treble " + gain + " " + hz(f.frequency, fs) + " 1s"; break;
            }
            printDesign(args, VoiceProcessor::design(f, fs));
        }
    }
    const BreathGenerator breath(-27, 700, fs);
    printDesign("bandpass " + hz(1700, fs) + " 0.9q", breath.inhaleFilter);
    printDesign("bandpass " + hz(950, fs) + " 0.8q", breath.exhaleFilter);
    printDesign("lowpass " + hz(3500, fs) + " 0.7071q", breath.bodyFilter);
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> profileID, neural;
    std::optional<double> rate;
    std::int64_t buffer = 256;
    bool latency = false, cacheInfo = false, designs = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string_view(argv[++i]);
        };
        if (arg == "--profile") {
            const auto v = value();
            if (!v) return fail("--profile braucht eine ID");
            profileID = std::string(*v);
        } else if (arg == "--rate") {
            const auto v = value();
            const auto hz = v ? number<double>(*v) : std::nullopt;
            if (!hz || *hz <= 0) return fail("--rate braucht eine Abtastrate in Hz");
            rate = *hz;
        } else if (arg == "--neural") {
            const auto v = value();
            if (!v) return fail("--neural braucht ein Modell");
            neural = std::string(*v);
        } else if (arg == "--buffer") {
            const auto v = value();
            const auto n = v ? number<std::int64_t>(*v) : std::nullopt;
            if (!n || *n < 1 || *n > (1 << 20)) return fail("--buffer braucht 1 bis 1048576 Samples");
            buffer = *n;
        } else if (arg == "--latency") {
            latency = true;
        } else if (arg == "--designs") {
            designs = true;
        } else if (arg == "--cache-info") {
            cacheInfo = true;
        } else {
            return fail("unbekannte Option " + std::string(arg));
        }
    }

    if (neural) {
        auto voice = NeuralVoice::create(*neural);
        if (!voice) return fail(voice.error().describe());
        if (cacheInfo) {
            std::printf("%s\ncompileSeconds %.6f\nloadSeconds %.6f\nkompiliert: %s\n",
                        (*voice)->compiledLocation().c_str(), (*voice)->compileSeconds(),
                        (*voice)->loadSeconds(), (*voice)->compiledNow() ? "ja" : "nein");
            return 0;
        }
        NeuralVoiceProcessor processor(std::shared_ptr<NeuralVoice>(std::move(*voice)));
        std::vector<float> block;
        while (readBlock(block, std::size_t(buffer))) {
            processor.process(block.data(), std::int64_t(block.size()));
            if (!writeBlock(block)) return fail("stdout nicht schreibbar");
        }
        if (processor.failed()) std::fprintf(stderr, "voice-probe: %s\n", processor.failed()->describe().c_str());
        return 0;
    }

    if (designs) {
        if (!rate) return fail("--designs braucht --rate");
        printDesigns(*rate);
        return 0;
    }
    if (!profileID || !rate) return fail("--profile ID --rate HZ oder --neural MODELL angeben");
    const VoiceProfile* profile = nullptr;
    for (const VoiceProfile& p : VoiceProfile::all())
        if (p.id == *profileID) profile = &p;
    if (!profile) return fail("unbekanntes Profil " + *profileID);
    VoiceProcessor processor(*profile, *rate);
    if (latency) {
        std::printf("latency %.6g\nmaxDelay %.6g\n", processor.latency(), processor.maxDelay());
        return 0;
    }
    std::vector<float> block;
    while (readBlock(block, 4096)) {
        processor.process(block);
        if (!writeBlock(block)) return fail("stdout nicht schreibbar");
    }
    return 0;
}
