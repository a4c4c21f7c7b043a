// tessora-backdrop compose --in IMG --backdrop B.json --folder DIR [--ai] [--models DIR]
// [--probe x,y,w,h]… -o OUT.png: puts the person of a picture in front of a backdrop as the frame
// pipeline does, with the real masker and compositor at the picture's size, once a mask has been
// accepted. Prints the face box the Haar cascade finds and, for it and each probe, how sharp the
// output is there against the input (variance of the Laplacian of the grey, output over input).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "BackdropLayer.h"
#include "Backdrop.h"
#include "FaceSearch.h"
#include "PictureFile.h"
#include "NorvKamera/backgrounds/BackgroundCompositor.h"
#include "base/MainQueue.h"
#include "base/PixelBufferViews.h"

namespace tessora::backdroptool {

namespace {

// A mask job of a large picture on a busy machine stays well below this.
constexpr auto maskPatience = std::chrono::seconds(60);
constexpr double frameSpacing = 1.0 / 30;
// Past the compositor's request interval, so that a failed job is followed by another.
constexpr double requestSpacing = 0.1;

// "x,y,w,h" in whole pixels; none for anything else.
std::optional<cv::Rect> readBox(const std::string& text) {
    static const std::regex pattern("([0-9]{1,5}),([0-9]{1,5}),([1-9][0-9]{0,4}),([1-9][0-9]{0,4})");
    std::smatch match;
    if (!std::regex_match(text, match, pattern))
        return std::nullopt;
    return cv::Rect(std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]),
                    std::stoi(match[4]));
}

// The executor the compositor hands its mask results to: run by the command itself.
class ResultQueue final : public base::Executor {
public:
    void post(std::function<void()> task) override {
        std::lock_guard guard(lock);
        m_tasks.push_back(std::move(task));
    }
    bool isCurrent() const override { return true; }
    const std::string& label() const override { return m_label; }
    // Runs what was posted; whether anything was.
    bool run() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard guard(lock);
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks)
            task();
        return !tasks.empty();
    }

private:
    std::mutex lock;
    std::vector<std::function<void()>> m_tasks;  // guarded by lock
    std::string m_label = "software.ombrelon.tessora.pipeline";
};

cv::Mat laplacianOfGrey(const cv::Mat& bgra) {
    cv::Mat grey;
    cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    cv::Mat laplacian;
    cv::Laplacian(grey, laplacian, CV_64F);
    return laplacian;
}

double varianceIn(const cv::Mat& laplacian, const cv::Rect& box) {
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(laplacian(box), mean, deviation);
    return deviation[0] * deviation[0];
}

}  // namespace

int compose(const tools::Arguments& arguments) {
    tools::Arguments pairs;
    bool ai = false;
    std::vector<cv::Rect> probes;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--ai") {
            ai = true;
        } else if (arguments[i] == "--probe") {
            if (i + 1 == arguments.size())
                return tools::badArguments("--probe braucht x,y,b,h");
            const auto box = readBox(arguments[++i]);
            if (!box)
                return tools::badArguments("--probe ist x,y,b,h in Pixeln, nicht »" +
                                           arguments[i] + "«");
            probes.push_back(*box);
        } else {
            pairs.push_back(arguments[i]);
        }
    }
    std::map<std::string, std::string> options{
        {"--in", ""}, {"--backdrop", ""}, {"--folder", ""}, {"--models", ""}, {"-o", ""}};
    if (const int code = tools::readOptions("compose", pairs, options,
                                            {"--in", "--backdrop", "--folder", "-o"}))
        return code;
    const auto backdrop = readBackdropFile(options["--backdrop"]);
    if (!backdrop)
        return 1;

    // Text and the badge need a GUI application; no display is needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int argc = 1;
    char name[] = "tessora-backdrop";
    char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);

    const auto frame = tools::loadPicture(options["--in"]);
    if (!frame)
        return tools::fail(options["--in"] + ": kein lesbares Bild");
    const int width = frame->width();
    const int height = frame->height();
    for (const cv::Rect& probe : probes)
        if ((probe & cv::Rect(0, 0, width, height)) != probe)
            return tools::badArguments("--probe liegt nicht ganz im Bild");
    const cv::Mat input = base::matView(*frame);

    // The layer as the app builds it, at the picture's size.
    base::MainQueue mainQueue;
    const auto layer = tools::backdropLayer(*backdrop, {.width = width,
                                                         .height = height,
                                                         .folder = options["--folder"],
                                                         .ai = ai,
                                                         .mainQueue = &mainQueue});
    if (!layer)
        return tools::fail("kein Hintergrund in dieser Größe");

    BackgroundCompositor::Options compositorOptions;
    compositorOptions.modelFolder = options["--models"];
    BackgroundCompositor compositor(std::move(compositorOptions));
    compositor.layer = *layer;
    // Whether a masker can be had at all (settled when the compositor is made); it logs why not.
    const bool maskable = compositor.showsBackground();

    ResultQueue results;
    double frameTime = 0;
    const auto giveUp = std::chrono::steady_clock::now() + maskPatience;
    // One request at a time, and the frame time stands still while it runs, so the mask is
    // fresh when the picture is composed.
    while (maskable && !compositor.storedMask()) {
        compositor.process(*frame, std::nullopt, results, frameTime);
        for (;;) {
            const bool applied = results.run();
            if (!applied && !compositor.jobInFlight())
                break;
            if (std::chrono::steady_clock::now() > giveUp)
                return tools::fail("keine Maske angenommen");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (std::chrono::steady_clock::now() > giveUp)
            return tools::fail("keine Maske angenommen");
        frameTime += requestSpacing;
    }
    frameTime += frameSpacing;
    const Image camera{.pixels = input, .origin = {0, 0}, .extent = {width, height}};
    const auto composed = compositor.backgroundImage(camera, width, height,
                                                     cv::Rect2d(0, 0, width, height), width,
                                                     height, frameTime, {});
    if (!composed)
        return tools::fail("kein Bild zusammengesetzt");
    const cv::Mat output = composed->pixels.clone();
    QImage written(output.data, output.cols, output.rows, static_cast<qsizetype>(output.step),
                   QImage::Format_ARGB32_Premultiplied);
    if (layer->video)
        layer->video->stop();
    if (!written.save(QString::fromStdString(options["-o"]), "PNG"))
        return tools::fail(options["-o"] + ": nicht geschrieben");

    const cv::Mat before = laplacianOfGrey(input);
    const cv::Mat after = laplacianOfGrey(output);
    const auto report = [&](const char* what, const cv::Rect& box) {
        const double inputVariance = varianceIn(before, box);
        const double ratio = inputVariance > 0 ? varianceIn(after, box) / inputVariance : 0;
        std::printf("%s %d,%d,%d,%d Schärfe %.3f\n", what, box.x, box.y, box.width, box.height,
                    ratio);
    };
    const std::optional<cv::Rect> face = surestFace(*frame);
    if (face && !face->empty())
        report("Gesicht", *face);
    else
        std::printf("Gesicht keines\n");
    for (const cv::Rect& probe : probes)
        report("Probe", probe);
    return 0;
}

}  // namespace tessora::backdroptool
