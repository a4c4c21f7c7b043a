// headfit and crop: the head fit onto a landmark list and the face crop of a picture.

#include <charconv>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "Commands.h"
#include "PictureFile.h"
#include "CharacterFace/FaceCrop.h"
#include "CharacterFace/HeadFit.h"
#include "base/Files.h"
#include "base/JsonReading.h"
#include "base/PixelBufferViews.h"

namespace tessora::figuredata {
namespace {

// The list read by headfit must have this exact length. The usage and error texts spell 478 out by
// hand, so they change together with this constant.
constexpr std::size_t landmarkCount = 478;

// "X,Y" as two finite numbers.
std::optional<figure::Vec2f> pair(const std::string& text) {
    // The split is at the first comma, so "120.5,80" gives x 120.5 and y 80. Text without a comma
    // gives nothing.
    const auto comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const auto x = tools::readNumber<float>(std::string_view(text).substr(0, comma));
    const auto y = tools::readNumber<float>(std::string_view(text).substr(comma + 1));
    if (!x || !y) return std::nullopt;
    return figure::Vec2f{*x, *y};
}

}  // namespace

// Reads the landmarks from a JSON file, checks their shape completely, then prints two lines: the
// pose angles, and the centre with the scale. Nothing is printed to stdout unless the whole list
// was valid.
int headfit(const tools::Arguments& arguments) {
    if (arguments.size() != 1) return tools::badArguments("headfit braucht eine Datei mit 478 [x,y,z]");
    // The file may hold at most 16 MiB (16 << 20 = 16777216 bytes).
    auto bytes = base::readFile(arguments[0], std::size_t(16) << 20);
    if (!bytes) return tools::fail(arguments[0] + ": " + base::describe(bytes.error()));
    auto json = base::parseJson(base::toString(*bytes));
    if (!json || !json->is_array() || json->size() != landmarkCount)
        return tools::fail(arguments[0] + ": eine Liste von 478 [x,y,z] erwartet");
    std::vector<figure::Vec3f> landmarks;
    for (const auto& point : *json) {
        float xyz[3];
        if (!point.is_array() || point.size() != 3) return tools::fail(arguments[0] + ": [x,y,z] erwartet");
        for (int k = 0; k < 3; ++k) {
            auto v = base::asDouble(point[std::size_t(k)]);
            if (!v) return tools::fail(arguments[0] + ": [x,y,z] erwartet");
            // JSON numbers arrive as double and are narrowed here, because the fit works on float
            // points.
            xyz[k] = float(*v);
        }
        landmarks.push_back({xyz[0], xyz[1], xyz[2]});
    }
    // From here on there are exactly 478 points, in the order of the file.
    const auto fit = figure::HeadFit::fit(landmarks);
    std::printf("roll %s yaw %s pitch %s\n", floatText(fit.pose.roll).c_str(), floatText(fit.pose.yaw).c_str(),
                floatText(fit.pose.pitch).c_str());
    std::printf("center %s %s scale %s\n", floatText(fit.center.x).c_str(), floatText(fit.center.y).c_str(),
                floatText(fit.scale).c_str());
    return 0;
}

int crop(const tools::Arguments& arguments) {
    // The rotation is missing from the required names below because its default "0" already parses
    // as a number.
    std::map<std::string, std::string> options{
        {"--in", ""}, {"--center", ""}, {"--size", ""}, {"--rotation", "0"}, {"--out", ""}};
    if (const int code = tools::readOptions("crop", arguments, options, {"--in", "--center", "--size", "--out"}))
        return code;
    // The numbers are parsed before the picture is loaded, so a mistyped value ends with the usage
    // code 2 and costs no decoding.
    const auto center = pair(options["--center"]);
    const auto size = tools::readNumber<float>(options["--size"]);
    const auto rotation = tools::readNumber<float>(options["--rotation"]);
    if (!center || !size || !rotation) return tools::badArguments("--center X,Y, --size S und --rotation R sind Zahlen");
    auto picture = tools::loadPicture(options["--in"]);
    if (!picture) return tools::fail(options["--in"] + ": kein lesbares Bild");
    // The crop is always 256 by 256 pixels, whatever --size says; --size goes into the warp, not
    // into this buffer.
    auto out = figure::makeBGRAPixelBuffer(256, 256);
    if (!out) return tools::fail(out.error().describe());
    figure::warpFaceCrop(*picture, *out, {*center, *size, *rotation});
    // OpenCV picks the file format from the extension of the --out name.
    if (!cv::imwrite(options["--out"], base::matView(*out))) return tools::fail(options["--out"] + ": nicht schreibbar");
    return 0;
}

}  // namespace tessora::figuredata
