// tessora-masks apply --in IMG --mask M.json --size WxH [--bake-dir DIR] -o OUT.png: the picture
// scaled to W × H, then the mask's edges, areas and strokes and its frame shape as the frame
// pipeline draws them. With --bake-dir the baked layers are written too: layer-N.png in drawing
// order and shape-<kind>.png, at bake size.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "MaskFile.h"
#include "MaskTool.h"
#include "NorvKamera/masks/MaskRenderer.h"
#include "PictureFile.h"
#include "SizeText.h"
#include "base/PixelBufferViews.h"

namespace tessora::masktool {

namespace {

bool writeLayers(const MaskRenderer& renderer, const CameraMask& mask,
                 const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        tools::fail("Ordner " + folder.string() + ": " + error.message());
        return false;
    }
    bool written = true;
    for (std::size_t i = 0; i < renderer.roomLayers.size(); ++i) {
        const auto file = folder / ("layer-" + std::to_string(i) + ".png");
        written = cv::imwrite(file.string(), renderer.roomLayers[i].mask) && written;
    }
    if (renderer.shapeLayer) {
        const auto file =
            folder / ("shape-" + std::string(caseName(mask.shape.kind)) + ".png");
        written = cv::imwrite(file.string(), *renderer.shapeLayer) && written;
    }
    if (!written)
        tools::fail("Ebenen in " + folder.string() + " nicht alle geschrieben");
    return written;
}

}  // namespace

int apply(const tools::Arguments& arguments) {
    std::map<std::string, std::string> options{
        {"--in", ""}, {"--mask", ""}, {"--size", ""}, {"--bake-dir", ""}, {"-o", ""}};
    if (const int code =
            tools::readOptions("apply", arguments, options, {"--in", "--mask", "--size", "-o"}))
        return code;
    const auto sizeText = readSizeText(options["--size"]);
    if (!sizeText)
        return tools::badArguments("--size ist BxH, etwa 1280x720, nicht »" + options["--size"] +
                                   "«");
    const cv::Size size(sizeText->width(), sizeText->height());
    const auto mask = tools::readMaskFile(options["--mask"]);
    if (!mask)
        return 1;
    const auto input = tools::loadPicture(options["--in"]);
    if (!input)
        return tools::fail(options["--in"] + ": kein lesbares Bild");

    Image image;
    cv::resize(base::matView(*input), image.pixels, size, 0, 0, cv::INTER_AREA);
    image.extent = size;

    MaskRenderer renderer;
    // A picture fill loads on the renderer's queue; a first pass starts it, as the first frames
    // of the pipeline would, and the frame drawn after it shows the picture.
    {
        Image first{.pixels = image.pixels.clone(), .origin = {}, .extent = size};
        renderer.applyAreas(first, *mask, size.width, size.height);
        renderer.applyShape(first, *mask, size.width, size.height);
        renderer.work.sync([] {});
    }
    renderer.applyAreas(image, *mask, size.width, size.height);
    renderer.applyShape(image, *mask, size.width, size.height);

    if (!options["--bake-dir"].empty() && !writeLayers(renderer, *mask, options["--bake-dir"]))
        return 1;
    cv::Mat bgr;
    cv::cvtColor(image.pixels, bgr, cv::COLOR_BGRA2BGR);
    if (!cv::imwrite(options["-o"], bgr))
        return tools::fail(options["-o"] + " nicht geschrieben");
    return 0;
}

}  // namespace tessora::masktool
