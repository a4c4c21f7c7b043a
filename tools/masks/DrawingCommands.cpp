// tessora-masks overlay --mask M.json --size WxH [--under] [--image IMG] -o OUT.png: the mask's
// overlay as the mask views draw it, transparent where nothing is covered; IMG is the picture
// under the mask, which blur fills show.
// tessora-masks preview --mask M.json --source WxH --crop x,y,w,h --width N [--image IMG]
// -o OUT.png: the settings' preview of the mask over IMG (stretched to the source) with the
// output crop, its outline in the light accent colour.

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <QImage>
#include <QImageReader>
#include <QRectF>
#include <QString>

#include "Commands.h"
#include "MaskFile.h"
#include "NorvKamera/masks/MaskDrawing.h"
#include "SizeText.h"
#include "Subcommands.h"
#include "platform/ui/SystemStyle.h"

namespace {

using namespace tessora;

// The arguments after the command's name, with a flag taken out; whether it was there.
bool takeFlag(tools::Arguments& arguments, const std::string& flag) {
    const auto found = std::find(arguments.begin(), arguments.end(), flag);
    if (found == arguments.end())
        return false;
    arguments.erase(found);
    return true;
}

// An optional --image into image (null when not given); false, said on stderr, when it cannot
// be read.
bool readImage(const std::string& path, QImage& image) {
    if (path.empty())
        return true;
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(false);
    image = reader.read();
    if (image.isNull()) {
        tools::fail(path + ": kein lesbares Bild");
        return false;
    }
    return true;
}

bool save(const QImage& picture, const std::string& path) {
    return !picture.isNull() &&
           picture.convertToFormat(QImage::Format_ARGB32).save(QString::fromStdString(path),
                                                               "PNG");
}

std::optional<QRectF> readCrop(const std::string& text) {
    static const std::regex pattern("([^,]+),([^,]+),([^,]+),([^,]+)");
    std::smatch match;
    if (!std::regex_match(text, match, pattern))
        return std::nullopt;
    double values[4];
    for (int i = 0; i < 4; ++i) {
        const auto value = tools::readNumber<double>(match[i + 1].str());
        if (!value)
            return std::nullopt;
        values[i] = *value;
    }
    return QRectF(values[0], values[1], values[2], values[3]);
}

}  // namespace

int runOverlay(int argc, char** argv) {
    tools::Arguments arguments(argv + 1, argv + argc);
    const bool under = takeFlag(arguments, "--under");
    std::map<std::string, std::string> options{
        {"--mask", ""}, {"--size", ""}, {"--image", ""}, {"-o", ""}};
    if (const int code =
            tools::readOptions("overlay", arguments, options, {"--mask", "--size", "-o"}))
        return code;
    const auto size = masktool::readSizeText(options["--size"]);
    if (!size)
        return tools::badArguments("--size ist BxH, etwa 160x90, nicht »" + options["--size"] +
                                   "«");
    const auto mask = tools::readMaskFile(options["--mask"]);
    if (!mask)
        return 1;
    QImage image;
    if (!readImage(options["--image"], image))
        return 1;
    const QImage drawn =
        MaskDrawing::overlay(*mask, MaskDrawing::sourcesFor(*mask, image), under, *size);
    if (!save(drawn, options["-o"]))
        return tools::fail(options["-o"] + " nicht geschrieben");
    return 0;
}

int runPreview(int argc, char** argv) {
    const tools::Arguments arguments(argv + 1, argv + argc);
    std::map<std::string, std::string> options{{"--mask", ""},  {"--source", ""}, {"--crop", ""},
                                               {"--width", ""}, {"--image", ""},  {"-o", ""}};
    if (const int code = tools::readOptions("preview", arguments, options,
                                            {"--mask", "--source", "--crop", "--width", "-o"}))
        return code;
    const auto source = masktool::readSizeText(options["--source"]);
    if (!source)
        return tools::badArguments("--source ist BxH, etwa 1920x1080, nicht »" +
                                   options["--source"] + "«");
    const auto crop = readCrop(options["--crop"]);
    if (!crop)
        return tools::badArguments("--crop ist x,y,b,h in Bildpunkten der Quelle, nicht »" +
                                   options["--crop"] + "«");
    const auto width = tools::readNumber<int>(options["--width"]);
    if (!width || *width < 1 || *width > 16384)
        return tools::badArguments("--width ist eine Breite von 1 bis 16384, nicht »" +
                                   options["--width"] + "«");
    const auto mask = tools::readMaskFile(options["--mask"]);
    if (!mask)
        return 1;
    QImage image;
    if (!readImage(options["--image"], image))
        return 1;
    const QColor accent =
        platform::SystemStyle::color(platform::SystemStyle::Colour::accent, false);
    const QImage drawn = MaskDrawing::preview(*mask, MaskDrawing::sourcesFor(*mask, image),
                                              QSizeF(*source), *crop, *width, accent);
    if (!save(drawn, options["-o"]))
        return tools::fail(options["-o"] + " nicht geschrieben");
    return 0;
}
