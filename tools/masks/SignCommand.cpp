// tessora-masks sign --symbol S --title T [--detail D] --minutes N --at HH:MM --background
// blurred|color:r,g,b|image:FILE --camera IMG --size WxH -o OUT.png: an away frame composed as
// the frame pipeline composes it, the camera picture covering the frame; the sign counts its
// return time from HH:MM today. Each line goes to stdout as "<role> <size> <text>".

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <QDate>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <QTime>

#include "Commands.h"
#include "SizeText.h"
#include "NorvKamera/masks/PrivacyRenderer.h"
#include "Subcommands.h"
#include "base/PixelBufferViews.h"

namespace {

using namespace tessora;

// HH:MM today in local time, as wall-clock seconds.
std::optional<double> readClock(const std::string& text) {
    const QTime time = QTime::fromString(QString::fromStdString(text), QStringLiteral("HH:mm"));
    if (!time.isValid())
        return std::nullopt;
    // The parsed time has no seconds, so the sign starts on a full minute. The result depends on
    // the day and time zone of the run: 14:58 gives another number tomorrow.
    return static_cast<double>(QDateTime(QDate::currentDate(), time).toSecsSinceEpoch());
}

// "blurred", "color:r,g,b" (0…1 each) or "image:FILE".
std::optional<std::pair<AwaySign::Background, std::optional<std::filesystem::path>>> readBackground(
    const std::string& text) {
    if (text == "blurred")
        return std::pair{AwaySign::Background::blurred(), std::optional<std::filesystem::path>()};
    // The prefix is six characters long, so a bare "image:" is not taken here but falls through to
    // the colour pattern and is refused. For image:a/b.png the background gets only b.png, while
    // the second value keeps the whole a/b.png.
    if (text.rfind("image:", 0) == 0 && text.size() > 6) {
        const std::filesystem::path file = text.substr(6);
        return std::pair{AwaySign::Background::image(file.filename().string()),
                         std::optional<std::filesystem::path>(file)};
    }
    // The pattern fixes only the shape, three non-empty parts between commas; the loop below
    // checks the numbers. color:0.2,0.4 fails here, color:0.2,0.4,2 in the loop.
    static const std::regex color("color:([^,]+),([^,]+),([^,]+)");
    std::smatch match;
    if (!std::regex_match(text, match, color))
        return std::nullopt;
    double components[3];
    for (int i = 0; i < 3; ++i) {
        const auto value = tools::readNumber<double>(match[i + 1].str());
        // Both ends are allowed: 0 and 1 pass, 255 is refused.
        if (!value || *value < 0 || *value > 1)
            return std::nullopt;
        components[i] = *value;
    }
    return std::pair{AwaySign::Background::color({components[0], components[1], components[2]}),
                     std::optional<std::filesystem::path>()};
}

}  // namespace

int runSign(int argc, char** argv) {
    const tools::Arguments arguments(argv + 1, argv + argc);
    std::map<std::string, std::string> options{
        {"--symbol", ""},     {"--title", ""},  {"--detail", ""}, {"--minutes", ""},
        {"--at", ""},         {"--background", ""}, {"--camera", ""}, {"--size", ""},
        {"-o", ""}};
    // --detail is the one option missing from the required list; left out, it stays empty, and so
    // does the sign's detail.
    if (const int code = tools::readOptions("sign", arguments, options,
                                            {"--symbol", "--title", "--minutes", "--at",
                                             "--background", "--camera", "--size", "-o"}))
        return code;
    const auto size = masktool::readSizeText(options["--size"]);
    if (!size)
        return tools::badArguments("--size ist BxH, etwa 1280x720, nicht »" + options["--size"] +
                                   "«");
    const auto minutes = tools::readNumber<std::int64_t>(options["--minutes"]);
    if (!minutes)
        return tools::badArguments("--minutes ist eine ganze Zahl, nicht »" +
                                   options["--minutes"] + "«");
    const auto background = readBackground(options["--background"]);
    if (!background)
        return tools::badArguments("--background ist blurred, color:r,g,b (je 0…1) oder "
                                   "image:DATEI, nicht »" + options["--background"] + "«");

    // The sign's fonts need a GUI application, without a screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QGuiApplication takes the count by reference and keeps using it and the array, so both must
    // outlive it. Qt gets only a program name, not the sign's options, which it might otherwise
    // read as its own.
    static int qtArgc = 1;
    static char name[] = "tessora-masks";
    static char* qtArgv[] = {name, nullptr};
    // The constructor picks the platform plugin, so the variable has to be set before this line.
    // The 0 passed to setenv keeps a value already in the environment.
    const QGuiApplication application(qtArgc, qtArgv);

    const auto awaySince = readClock(options["--at"]);
    if (!awaySince)
        return tools::badArguments("--at ist HH:MM, etwa 14:58, nicht »" + options["--at"] + "«");

    const cv::Rect frame(0, 0, size->width(), size->height());
    // The camera picture covers the frame, as the last output frame would.
    const auto camera = PrivacyRenderer::imageBackground(options["--camera"], frame);
    if (!camera)
        return tools::fail(options["--camera"] + ": kein lesbares Bild");

    AwaySign::Face face;
    face.symbol = options["--symbol"];
    face.title = options["--title"];
    face.detail = options["--detail"];
    face.returnMinutes = *minutes;
    // The imageURL set below stays empty for blurred and colour backgrounds.
    face.background = background->first;
    face.imageURL = background->second;

    // The lines are printed before the frame is composed, so they are written even when composing
    // or saving fails afterwards. Layout and composing must get the same face, time and size, or
    // the listing no longer describes the picture.
    for (const auto& line :
         PrivacyRenderer::layout(face, *awaySince, size->width(), size->height())) {
        // At most six significant digits, without trailing zeros: 42.0 prints as 42, 33.333333 as
        // 33.3333.
        std::cout << caseName(line.role) << ' ' << QString::number(line.size, 'g', 6).toStdString()
                  << ' ' << line.text << '\n';
    }
    PrivacyRenderer renderer;
    const auto composed =
        renderer.composeSignFrame(face, *awaySince, *camera, size->width(), size->height());
    if (!composed)
        return tools::fail("kein Bildpuffer für " + options["--size"]);
    const QImage picture = base::imageView(*composed).convertToFormat(QImage::Format_ARGB32);
    if (!picture.save(QString::fromStdString(options["-o"]), "PNG"))
        return tools::fail(options["-o"] + " nicht geschrieben");
    return 0;
}
