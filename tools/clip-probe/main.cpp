// clip-probe: records one clip with the real ClipRecorder and ClipAudioTap from synthetic sources
// paced in real time on CLOCK_MONOTONIC, and prints the outcome as one JSON line (the log goes to
// stderr). The picture is black except one white frame at each mark; the sound is silence except
// a 10 ms burst of 1 kHz at each mark, so a clip shows how well picture and sound line up.
//   clip-probe --out DIR [--name FILE] --size WxH --fps F --seconds S [--marks S,S,…]
//              [--audio-start S] [--audio-delay MS] [--drift PPM] [--no-audio] [--ai-from S]
//              [--kill-after S]

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <iostream>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "NorvKamera/camera/ClipAudioTap.h"
#include "NorvKamera/camera/ClipRecorder.h"
#include "base/HostClock.h"
#include "base/LogDescribable.h"
#include "base/PixelBuffer.h"

namespace {

using namespace tessora;

// The parsed command line. Times are in seconds and marks, audioStart, aiFrom and killAfter count
// from the first frame's due time; audioDelayMs is in milliseconds. The zeros in width, height,
// fps and seconds double as "not given", which parse refuses at its end.
struct Options {
    std::filesystem::path out;
    std::string name;
    int width = 0;
    int height = 0;
    int fps = 0;
    double seconds = 0;
    std::vector<double> marks;
    double audioStart = 0;
    double audioDelayMs = 0;
    double driftPpm = 0;
    bool audio = true;
    std::optional<double> aiFrom;
    std::optional<double> killAfter;
};

constexpr double rate = 48000;
constexpr int blockSamples = 480;
// At clickHz this is 0.01 * 1000 = 10 whole periods, so a burst starts and ends at a zero
// crossing.
constexpr double clickSeconds = 0.01;
constexpr double clickHz = 1000;
constexpr float clickAmplitude = 0.8f;
// Time to set up before the first frame, so the first one is not late.
constexpr double leadSeconds = 0.2;

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "clip-probe: " << problem << "\n"
              << "usage: clip-probe --out DIR [--name FILE] --size WxH --fps F --seconds S"
                 " [--marks S,S,...] [--audio-start S] [--audio-delay MS] [--drift PPM]"
                 " [--no-audio] [--ai-from S] [--kill-after S]\n";
    std::exit(2);
}

// The whole text must be a finite number: "5s" is refused because stod uses only one of its two
// characters, "nan" because of isfinite, and an empty text because stod throws. Each of these
// falls through to usage, which doesn't return.
double number(const std::string& text, const char* option) {
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        if (used == text.size() && std::isfinite(value)) return value;
    } catch (const std::exception&) {
    }
    usage(std::string("bad value for ") + option + ": " + text);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the value, so the loop doesn't read it as an option; call it once per
        // option. The next argument is taken even if it starts with dashes.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--out") {
            options.out = value();
        } else if (arg == "--name") {
            options.name = value();
        } else if (arg == "--size") {
            const std::string size = value();
            if (std::sscanf(size.c_str(), "%dx%d", &options.width, &options.height) != 2)
                usage("--size wants WxH");
        } else if (arg == "--fps") {
            // The cast cuts off the fraction: 29.97 becomes 29, and 0.5 becomes 0, which the check
            // after the loop refuses.
            options.fps = static_cast<int>(number(value(), "--fps"));
        } else if (arg == "--seconds") {
            options.seconds = number(value(), "--seconds");
        } else if (arg == "--marks") {
            std::stringstream list(value());
            for (std::string item; std::getline(list, item, ',');)
                options.marks.push_back(number(item, "--marks"));
        } else if (arg == "--audio-start") {
            options.audioStart = number(value(), "--audio-start");
        } else if (arg == "--audio-delay") {
            options.audioDelayMs = number(value(), "--audio-delay");
        } else if (arg == "--drift") {
            options.driftPpm = number(value(), "--drift");
        } else if (arg == "--no-audio") {
            options.audio = false;
        } else if (arg == "--ai-from") {
            options.aiFrom = number(value(), "--ai-from");
        } else if (arg == "--kill-after") {
            options.killAfter = number(value(), "--kill-after");
        } else {
            usage("unknown option " + arg);
        }
    }
    if (options.out.empty() || options.width <= 0 || options.height <= 0 || options.fps <= 0 ||
        !(options.seconds > 0))
        usage("--out, --size, --fps and --seconds are needed");
    // At -1e6 ppm the factor 1 + driftPpm * 1e-6 in produce is 0, and the sample times there are
    // divided by it.
    if (options.audioDelayMs < 0 || options.driftPpm <= -1e6) usage("delay or drift out of range");
    return options;
}

// Sleeps to an absolute time, so that work done between calls doesn't add up into drift, and a
// sleep cut short by a signal resumes with the same target. A time already past returns at once,
// which lets a late loop catch up. 12.25 becomes 12 s and 250000000 ns.
void sleepUntil(double monotonicSeconds) {
    timespec until{};
    until.tv_sec = static_cast<time_t>(std::floor(monotonicSeconds));
    until.tv_nsec = static_cast<long>((monotonicSeconds - std::floor(monotonicSeconds)) * 1e9);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

base::PixelBuffer solid(int width, int height, std::uint8_t level) {
    auto made = base::PixelBuffer::create(base::PixelFormat::bgra, width, height);
    if (!made) usage("cannot make a picture of that size");
    base::PixelBuffer buffer = std::move(*made);
    for (int y = 0; y < height; ++y) {
        // Rows start stride bytes apart, which may be more than the 4 * width bytes of pixels.
        std::uint8_t* row = buffer.data(0) + static_cast<std::size_t>(y) * buffer.stride(0);
        for (int x = 0; x < width; ++x) {
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = level;
            row[4 * x + 3] = 255;
        }
    }
    return buffer;
}

// The renderer's part: 480-sample blocks stamped with their capture time on the host clock,
// from an audio clock `driftPpm` fast, each written once captured plus the delay line's delay.
void produce(ClipAudioTap& tap, const Options& options, double origin, const std::atomic<bool>& stop) {
    // At 100 ppm this is 48004.8 samples per second, so a 480-sample block spans 9.999 ms of host
    // time instead of 10.
    const double samplesPerSecond = rate * (1 + options.driftPpm * 1e-6);
    const double first = origin + options.audioStart;
    std::vector<float> block(blockSamples);
    for (std::int64_t index = 0; !stop.load(); index += blockSamples) {
        // Worked out from the running index and not by adding up block lengths, so rounding errors
        // don't build up over a long clip.
        const double captured = first + double(index) / samplesPerSecond;
        for (int i = 0; i < blockSamples; ++i) {
            const double t = first + double(index + i) / samplesPerSecond;
            float sample = 0;
            for (const double mark : options.marks) {
                // Marks count from origin, not from the start of the sound, so a later
                // --audio-start doesn't shift the bursts; it only leaves out those before it.
                const double since = t - (origin + mark);
                if (since >= 0 && since < clickSeconds)
                    sample = clickAmplitude *
                             float(std::sin(2 * std::numbers::pi * clickHz * since));
            }
            block[static_cast<std::size_t>(i)] = sample;
        }
        const double complete = first + double(index + blockSamples) / samplesPerSecond;
        // With a delay of 150 ms the first block is written at first + 0.160 s, yet still carries
        // first as its stamp.
        sleepUntil(complete + options.audioDelayMs / 1000);
        tap.write(block.data(), blockSamples, captured);
    }
}

}  // namespace

// Returns 0 with the clip's line or 1 with an error line; usage exits with 2.
int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    // The log goes to stderr, beside the JSON line on stdout.
    ::setenv("TESSORA_LOG", "stderr", 0);

    std::error_code made;
    std::filesystem::create_directories(options.out, made);
    const std::string name = !options.name.empty()
                                 ? options.name
                                 : base::HostClock::localTimeText("Tessora %Y-%m-%d %H.%M.%S.mp4");
    const std::filesystem::path file = options.out / name;

    ClipAudioTap tap;
    std::shared_ptr<ClipRecorder> recorder;
    try {
        recorder = ClipRecorder::create(file, options.width, options.height, options.fps,
                                        options.audio ? &tap : nullptr, false);
    } catch (const ClipRecorder::Failure& failure) {
        std::cout << nlohmann::json{{"error", failure.logText()}}.dump() << std::endl;
        return 1;
    } catch (const std::exception& error) {
        std::cout << nlohmann::json{{"error", base::logDescription(error)}}.dump() << std::endl;
        return 1;
    }
    std::atomic<bool> endAsked{false};
    recorder->onEnd = [&endAsked] { endAsked.store(true); };

    // The common zero of picture, sound and kill time. It feeds sleepUntil, so both must count on
    // the same clock.
    const double origin = base::HostClock::monotonicSeconds() + leadSeconds;
    std::atomic<bool> stopProducer{false};
    std::thread producer;
    if (options.audio) {
        tap.arm();
        recorder->startAudio();
        producer = std::thread(produce, std::ref(tap), std::cref(options), origin,
                               std::cref(stopProducer));
    }
    // SIGKILL can't be caught, so the process ends with no destructor and no finish run, as in a
    // crash. The thread is detached because nothing waits for it; when the clip is done first, the
    // process exits before it fires.
    if (options.killAfter) {
        std::thread([at = origin + *options.killAfter] {
            sleepUntil(at);
            std::raise(SIGKILL);
        }).detach();
    }

    const base::PixelBuffer black = solid(options.width, options.height, 0);
    const base::PixelBuffer white = solid(options.width, options.height, 255);
    std::vector<std::int64_t> flashes;
    // A mark lands on the nearest frame: 1.02 s at 30 fps gives 30.6 and thus frame 31, due at
    // 1.033 s, while its burst stays at 1.02 s. Only marks that fall on a frame time keep both
    // together.
    for (const double mark : options.marks) flashes.push_back(std::llround(mark * options.fps));
    // A started frame counts in full: 1.01 s at 30 fps gives 30.3 and so 31 frames. The 1e-9 takes
    // off rounding noise, as 0.07 * 100 comes out just above 7 and would otherwise give 8.
    const auto frameCount = static_cast<std::int64_t>(std::ceil(options.seconds * options.fps - 1e-9));
    for (std::int64_t frame = 0; frame < frameCount && !endAsked.load(); ++frame) {
        const double offset = double(frame) / options.fps;
        const double time = origin + offset;
        sleepUntil(time);
        const bool flash = std::find(flashes.begin(), flashes.end(), frame) != flashes.end();
        const bool ai = options.aiFrom && offset >= *options.aiFrom;
        recorder->append(flash ? white : black, ai, time);
    }

    // As the clip control: the sound sent last passes the delay line first.
    sleepUntil(base::HostClock::monotonicSeconds() + options.audioDelayMs / 1000 + 0.1);
    // The producer kept running through the sleep above, so that late blocks were still written.
    // It tests stop only between blocks, so join waits for the one under way; it must end here, as
    // it uses tap and options by reference.
    tap.disarm();
    stopProducer.store(true);
    if (producer.joinable()) producer.join();

    std::promise<ClipRecorder::Outcome> outcome;
    recorder->finish([&outcome](ClipRecorder::Outcome result) { outcome.set_value(std::move(result)); });
    const ClipRecorder::Outcome result = outcome.get_future().get();
    // Drops main's reference while endAsked still exists: onEnd refers to it, and as the later
    // local it would be destroyed before recorder.
    recorder.reset();
    if (const auto* failure = std::get_if<ClipRecorder::Failure>(&result)) {
        std::cout << nlohmann::json{{"error", failure->logText()}}.dump() << std::endl;
        return 1;
    }
    const auto& clip = std::get<ClipRecorder::Result>(result);
    nlohmann::json line;
    line["url"] = clip.url.string();
    line["seconds"] = clip.seconds;
    line["frames"] = clip.frames;
    line["droppedFrames"] = clip.droppedFrames;
    line["hasAudio"] = clip.hasAudio;
    std::cout << line.dump() << std::endl;
    return 0;
}
