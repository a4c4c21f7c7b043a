// camctl run: one camera through the frame pipeline for a few seconds, as the app would run it.
// Every K-th output frame becomes a PNG in DIR, with --stats every statistics push one JSON line
// in FILE; the log goes to stderr. Without --light the light automatic is off. With --backdrop
// the person stands in front of that background, its picture files from --folder (else the
// working folder); --mask covers the picture with that camera mask.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <QGuiApplication>
#include <QTimer>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "BackdropFile.h"
#include "BackdropLayer.h"
#include "CamCtl.h"
#include "MaskFile.h"
#include "NorvKamera/camera/CameraBackends.h"
#include "NorvKamera/camera/CameraCapture.h"
#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/transcript/TranskriptSchild.h"
#include "base/MainQueue.h"
#include "base/PixelBufferViews.h"
#include "base/SerialQueue.h"

namespace tessora::camctl {

namespace {

// What parse makes of the command line. The initial values hold for options that were not given;
// camera, output, seconds, png and every have no usable default, and parse insists on them. An
// empty statsFile means no statistics are written.
struct RunOptions {
    std::string camera;
    StreamFormatSpec output;
    FramingMode framing = FramingMode::automatic(ZoomLevel::normal);
    std::optional<double> light;
    PrivacyMode privacy = PrivacyMode::live;
    double seconds = 0;
    std::filesystem::path pngFolder;
    std::int64_t every = 0;
    std::filesystem::path statsFile;
    std::optional<std::filesystem::path> backdrop;
    std::filesystem::path backdropFolder;
    bool ai = false;  // --ai: the background counts as AI-made whatever its picture
    std::optional<std::filesystem::path> mask;
    bool transkriptSchild = false;  // --transkript-schild: the transcript badge in the picture
};

// Accepts the text only as a whole and only as a finite number. errno is cleared first because
// strtod sets it on a range error but never resets it; so "1e999" is refused by errno, "inf" and
// "nan" by isfinite, and "5s" because end stops before the "s".
std::optional<double> number(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// "auto:normal", "off" or "manual:Z,X,Y".
std::optional<FramingMode> framingFrom(const std::string& text) {
    if (text == "off") return FramingMode::off();
    if (text.starts_with("auto:")) {
        const auto zoom = zoomLevelFromText(std::string_view(text).substr(5));
        if (!zoom) return std::nullopt;
        return FramingMode::automatic(*zoom);
    }
    if (!text.starts_with("manual:")) return std::nullopt;
    const std::string values = text.substr(7);
    const auto first = values.find(',');
    // When the first comma is missing, second becomes npos as well, so the one test below covers
    // both commas.
    const auto second = first == std::string::npos ? first : values.find(',', first + 1);
    if (second == std::string::npos) return std::nullopt;
    const auto zoom = number(values.substr(0, first));
    // For "manual:1.5,0.5,0.4" the commas are at 3 and 7, so x is the 7 - 3 - 1 = 3 characters
    // from position 4, "0.5". An empty piece, as in "1.5,,0.4", is refused by number.
    const auto x = number(values.substr(first + 1, second - first - 1));
    const auto y = number(values.substr(second + 1));
    if (!zoom || !x || !y) return std::nullopt;
    return FramingMode::manual({.zoom = *zoom, .center = {*x, *y}});
}

// The parse error's text, or none when the arguments make a run.
std::optional<std::string> parse(const Arguments& given, RunOptions& options) {
    // The flags without a value.
    Arguments arguments;
    // Lifting the flags out first leaves plain name and value pairs, which the next loop can walk
    // in steps of two: "--ai --png out" becomes "--png out".
    for (const std::string& argument : given) {
        if (argument == "--transkript-schild") {
            if (options.transkriptSchild) return "--transkript-schild steht doppelt";
            options.transkriptSchild = true;
        } else if (argument != "--ai") {
            arguments.push_back(argument);
        } else if (options.ai) {
            return "--ai steht doppelt";
        } else {
            options.ai = true;
        }
    }
    std::map<std::string, std::string> values;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string& name = arguments[i];
        if (!name.starts_with("--")) return "unerwartet: »" + name + "«";
        if (i + 1 == arguments.size()) return name + " braucht einen Wert";
        // A repeated option overwrites the earlier value, so the last one counts; only the two
        // flags are refused when doubled.
        values[name.substr(2)] = arguments[i + 1];
    }
    // Checked on the collected names, before any value is read, so the order of the options on the
    // command line does not matter.
    if (!values.contains("backdrop") && (values.contains("folder") || options.ai))
        return "--folder und --ai gelten nur mit --backdrop";
    for (const char* required : {"camera", "output", "seconds", "png", "every"}) {
        if (!values.contains(required)) return std::string("--") + required + " fehlt";
    }
    // The map is sorted by name, so with several bad values the message is about the
    // alphabetically first: "every" is reported before "light". A problem found here can leave
    // options half filled, so the caller must not use them after an error.
    for (const auto& [name, value] : values) {
        if (name == "camera") {
            options.camera = value;
        } else if (name == "output") {
            const auto format = StreamFormatSpec::parse(value);
            if (!format) return "--output braucht BxH@F, nicht »" + value + "«";
            options.output = *format;
        } else if (name == "framing") {
            const auto framing = framingFrom(value);
            if (!framing) return "--framing: auto:tight|normal|wide, off oder manual:Z,X,Y";
            options.framing = *framing;
        } else if (name == "light") {
            const auto strength = number(value);
            // Written as a test for a missing value first, since the comparisons read the number.
            // Both ends, 0 and 1, are allowed.
            if (!strength || *strength < 0 || *strength > 1) return "--light braucht 0 … 1";
            options.light = *strength;
        } else if (name == "privacy") {
            const auto mode = privacyModeFromText(value);
            if (!mode) return "--privacy: live, frozen, away oder black";
            options.privacy = *mode;
        } else if (name == "seconds") {
            const auto seconds = number(value);
            if (!seconds || *seconds <= 0) return "--seconds braucht eine Zahl über 0";
            options.seconds = *seconds;
        } else if (name == "png") {
            options.pngFolder = value;
        } else if (name == "every") {
            const auto every = number(value);
            // The lower bound keeps PngSink from dividing by zero, the floor test refuses values
            // such as 2.5, and the upper bound keeps the cast to an integer exact.
            if (!every || *every < 1 || *every != std::floor(*every) || *every > 1e9)
                return "--every braucht eine ganze Zahl ab 1";
            options.every = static_cast<std::int64_t>(*every);
        } else if (name == "stats") {
            options.statsFile = value;
        } else if (name == "backdrop") {
            options.backdrop = value;
        } else if (name == "folder") {
            options.backdropFolder = value;
        } else if (name == "mask") {
            options.mask = value;
        } else {
            return "unbekannte Option --" + name;
        }
    }
    return std::nullopt;
}

// The braces build a JSON array, [x, y, width, height], not an object.
nlohmann::ordered_json rect(const cv::Rect2d& r) { return {r.x, r.y, r.width, r.height}; }

template <class T>
nlohmann::ordered_json optional(const std::optional<T>& value) {
    // Both branches are wrapped as JSON because the conditional needs one common type. A missing
    // value becomes null, so the key stays in the line.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Each line carries the same keys in the order they are set here, which ordered_json keeps. dump
// without an indent puts no line breaks in, and that is what makes one push one line of the file.
std::string statsLine(const PipelineStats& s) {
    nlohmann::ordered_json line;
    line["sourceSize"] = {std::llround(s.sourceSize.width), std::llround(s.sourceSize.height)};
    line["crop"] = rect(s.crop);
    line["framedCrop"] = rect(s.framedCrop);
    line["fullCrop"] = rect(s.fullCrop);
    line["quality"] = s.quality ? nlohmann::ordered_json(s.quality->label())
                                : nlohmann::ordered_json(nullptr);
    line["tracking"] = s.tracking;
    line["face"] = s.face ? rect(*s.face) : nlohmann::ordered_json(nullptr);
    line["faceLuma"] = optional(s.faceLuma);
    line["frameLuma"] = optional(s.frameLuma);
    line["lightEV"] = s.lightEV;
    line["fps"] = s.fps;
    line["processingMs"] = s.processingMs;
    line["autoAway"] = s.autoAway;
    line["sentToSink"] = s.sentToSink;
    line["droppedAtSink"] = s.droppedAtSink;
    line["background"] = s.background;
    line["maskMs"] = s.maskMs;
    line["masksPerSecond"] = s.masksPerSecond;
    line["maskAgeMs"] = s.maskAgeMs;
    line["maskQuality"] = s.maskQuality;
    line["videoFramesPerSecond"] = s.videoFramesPerSecond;
    line["systemEffect"] = s.systemEffect;
    line["figure"] = s.figure;
    return line.dump();
}

// Takes every frame and writes every K-th as a PNG, on a queue of its own so that encoding does
// not hold up the pipeline.
class PngSink final : public FrameSink {
public:
    PngSink(std::filesystem::path folder, std::int64_t every)
        : m_folder(std::move(folder)), m_every(every) {}

    bool isRunning() const override { return true; }

    // Counts from 1, so with every = 10 the frames 10, 20, 30 are written. A skipped frame also
    // returns true: it was taken, just not kept. The result says nothing about the PNG, which is
    // encoded later.
    bool enqueue(SampleBuffer sample) override {
        const std::int64_t number = ++m_received;
        if (number % m_every != 0) return true;
        // The buffer is moved into the task, which then keeps the pixels for as long as encoding
        // takes. The number is captured by value because m_received goes on counting meanwhile.
        m_writer.post([this, number, buffer = std::move(sample.buffer)] {
            cv::Mat bgr;
            // imwrite expects the colours as B G R; dropping the fourth channel also keeps alpha
            // out of the PNG.
            cv::cvtColor(base::matView(buffer), bgr, cv::COLOR_BGRA2BGR);
            char name[32];
            // Frame 30 becomes "frame-000030.png". The zeros keep the files in order by name up to
            // 999999; larger numbers just get longer, and even the largest 64-bit number fits into
            // the 32 bytes.
            std::snprintf(name, sizeof name, "frame-%06lld.png", static_cast<long long>(number));
            const std::filesystem::path file = m_folder / name;
            if (cv::imwrite(file.string(), bgr)) {
                std::lock_guard lock(sperre);
                ++m_written;
            } else {
                std::fprintf(stderr, "camctl: %s nicht geschrieben\n", file.c_str());
            }
        });
        return true;
    }

    // Waits for the PNGs still being written.
    std::int64_t finish() {
        // The queue runs its tasks in order, so an empty task waited for here ends after all the
        // earlier ones. Frames that arrive later are not covered, which is why run stops the
        // camera and drains the pipeline first.
        m_writer.sync([] {});
        std::lock_guard lock(sperre);
        return m_written;
    }

private:
    std::filesystem::path m_folder;
    std::int64_t m_every;
    std::int64_t m_received = 0;  // pipeline queue only
    std::mutex sperre;
    std::int64_t m_written = 0;  // guarded by sperre
    // Declared last and so destroyed first, while the folder, the lock and the count its tasks use
    // still exist.
    base::SerialQueue m_writer{"software.ombrelon.tessora.camctl.png"};
};

}  // namespace

// Checks arguments and files first, then builds backdrop, pipeline and camera, waits out the time,
// and takes everything down from the camera towards the sink. The locals are destroyed in reverse
// order of declaration, so moving a declaration can change what outlives what.
int run(const Arguments& arguments) {
    RunOptions options;
    if (const auto problem = parse(arguments, options)) return badArguments(*problem);
    std::error_code error;
    // A folder that already exists is no error. With the error_code, a failure comes back as a
    // value instead of an exception.
    std::filesystem::create_directories(options.pngFolder, error);
    if (error) return fail("Ordner " + options.pngFolder.string() + ": " + error.message());
    // Without --stats the statistics go nowhere.
    std::ofstream stats;
    if (!options.statsFile.empty()) {
        stats.open(options.statsFile, std::ios::trunc);
        if (!stats) return fail("Datei " + options.statsFile.string() + " nicht schreibbar");
    }
    std::optional<Backdrop> backdrop;
    if (options.backdrop) {
        backdrop = tools::readBackdropFile(options.backdrop->string());
        if (!backdrop) return 1;
    }
    std::optional<CameraMask> mask;
    if (options.mask) {
        mask = tools::readMaskFile(options.mask->string());
        if (!mask) return 1;
    }

    // The away sign, a backdrop's titles and the transcript badge are drawn with Qt's fonts, which need a GUI
    // application (without a screen).
    std::unique_ptr<QGuiApplication> application;
    if (options.privacy == PrivacyMode::away || backdrop || options.transkriptSchild) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so
        // these are static rather than temporaries of this block.
        static int argc = 1;
        static char name[] = "camctl";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QGuiApplication>(argc, argv);
    }
    // A video backdrop's player reports to the main thread, which then runs Qt's event loop.
    std::unique_ptr<base::MainQueue> mainQueue;
    std::optional<BackgroundLayer> layer;
    if (backdrop) {
        mainQueue = std::make_unique<base::MainQueue>();
        const auto side = [](std::int64_t value) {
            // Narrowing a 64-bit side to int could turn it into some other size. Clamped,
            // 3000000000 becomes 2147483647 and a negative side 0.
            return static_cast<int>(std::clamp<std::int64_t>(value, 0, INT_MAX));
        };
        layer = tools::backdropLayer(*backdrop, {.width = side(options.output.width),
                                          .height = side(options.output.height),
                                          .folder = options.backdropFolder,
                                          .ai = options.ai,
                                          .mainQueue = mainQueue.get()});
        if (!layer) return fail("Hintergrund in " + options.output.text() + " nicht gezeichnet");
    }

    PipelineConfig config;
    config.framing = options.framing;
    // The 0.7 only fills the field when --light is missing, and then enabled is false.
    config.light = {.enabled = options.light.has_value(), .strength = options.light.value_or(0.7)};
    config.privacy = options.privacy;
    config.output = options.output;
    if (mask) config.mask = *mask;

    auto pipeline = FramePipeline::create();
    auto sink = std::make_shared<PngSink>(options.pngFolder, options.every);
    // Holds stats by reference, so the stream has to outlive the pipeline; it does, being declared
    // earlier. Flushing after each line lets a reader follow the file during the run.
    pipeline->onStats = [&stats](const PipelineStats& s) {
        if (stats.is_open()) stats << statsLine(s) << '\n' << std::flush;
    };
    pipeline->setConfig(config);
    pipeline->setSink(sink);
    // Queued ahead of the first frame, so every frame has the background.
    if (layer) pipeline->setBackground(layer);
    if (options.transkriptSchild) pipeline->setTranskriptSchild(std::make_shared<TranskriptSchild>());

    auto capture = CameraCapture::create(systemCameras(), pipeline->queue());
    capture->setDelegate(pipeline);
    std::optional<CaptureResult> started;
    // start runs on the session queue and sync waits for it, so started can be read here
    // afterwards. If the callback has not come by then, started is still empty and the message
    // below says that there was no answer.
    capture->sessionQueue().sync([&] {
        capture->start(options.camera, std::nullopt, options.output.fps,
                       [&](const CaptureResult& result) { started = result; });
    });
    // Two failures end here: no result at all, and a result that holds an error. started must be
    // tested first, because the second test looks into it.
    if (!started || !*started) {
        capture->stop();
        return fail("Kamera startet nicht: " +
                    (started ? started->error().logText() : std::string("keine Antwort")));
    }

    if (application) {
        // Qt's timers count milliseconds in an int.
        const auto milliseconds = std::llround(std::min(options.seconds * 1000, double(INT_MAX)));
        // Set before exec, which blocks until quit is called; the timer only fires once the event
        // loop is running.
        QTimer::singleShot(std::chrono::milliseconds(milliseconds), application.get(),
                           &QCoreApplication::quit);
        application->exec();
    } else {
        // Without the application there is no event loop to run, so the main thread can simply
        // sleep.
        std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    }
    capture->stop();
    // Waits until the work queued on the session queue before this point is done, so that the
    // pipeline is drained only after the camera has been told to stop.
    capture->sessionQueue().sync([] {});
    // Frames already handed over, then a detection they started (it holds the pipeline and must
    // end before the program does), then what that detection handed back.
    pipeline->queue().sync([] {});
    pipeline->detectQueue().sync([] {});
    pipeline->queue().sync([] {});
    const PipelineStats last = [&] {
        PipelineStats copy;
        // Copied on the pipeline's own queue, so no frame task on it changes the numbers while
        // they are read.
        pipeline->queue().sync([&] { copy = pipeline->stats(); });
        return copy;
    }();
    if (layer && layer->video) layer->video->stop();
    // Comes after the pipeline is drained: the sink receives its frames on that queue, so no
    // further PNG is added behind this wait.
    const std::int64_t written = sink->finish();
    std::fprintf(stderr, "camctl: %lld Bilder gesendet, %lld PNG in %s\n",
                 static_cast<long long>(last.sentToSink), static_cast<long long>(written),
                 options.pngFolder.c_str());
    // A stream that failed once stays failed, so this single test at the end covers each line
    // written during the run. Without --stats the stream was never opened and the result is 0.
    return !stats.is_open() || stats.good()
               ? 0
               : fail("Datei " + options.statsFile.string() + " unvollständig");
}

}  // namespace tessora::camctl
