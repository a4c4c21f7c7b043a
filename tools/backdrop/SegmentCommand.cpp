// tessora-backdrop segment --in IMG [--quality fast|balanced|accurate] [--models DIR] -o MASK.png:
// one person mask of a picture as the compositor's mask job makes it (masker, upscaling to the
// picture, edge refinement), written as a grey PNG. Prints the model file and its input size
// (height × width, as the model takes it), the milliseconds of the model and of the whole mask,
// and the face box the Haar cascade finds, against which the mask can be checked.

#include <chrono>
#include <cstdio>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "Backdrop.h"
#include "FaceSearch.h"
#include "PictureFile.h"
#include "CharacterRender/PersonMasker.h"
#include "NorvKamera/backgrounds/PersonMaskJob.h"
#include "base/PixelBufferViews.h"

namespace tessora::backdroptool {

int segment(const tools::Arguments& arguments) {
    // The quickest quality is the default: the one a slow machine ends up with.
    std::map<std::string, std::string> options{
        {"--in", ""}, {"--quality", "fast"}, {"--models", ""}, {"-o", ""}};
    if (const int code = tools::readOptions("segment", arguments, options, {"--in", "-o"}))
        return code;
    const auto quality = qualityFromText(options["--quality"]);
    if (!quality)
        return tools::badArguments("--quality ist fast, balanced oder accurate, nicht »" +
                                   options["--quality"] + "«");
    const auto picture = tools::loadPicture(options["--in"]);
    if (!picture)
        return tools::fail(options["--in"] + ": kein lesbares Bild");

    auto job = PersonMaskJob::create({.quality = *quality, .modelFolder = options["--models"]});
    if (!job)
        return tools::fail("Freistellung nicht verfügbar: " + job.error().logText() +
                           "; das Kamerabild bleibt ohne Hintergrund");
    const auto start = std::chrono::steady_clock::now();
    auto mask = job->run(*picture, false);
    const double wholeMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    if (!mask)
        return tools::fail("Freistellung: " + mask.error().logText());
    if (!cv::imwrite(options["-o"], base::matView(*mask)))
        return tools::fail(options["-o"] + ": nicht geschrieben");

    const PersonMasker::ModelInfo model = PersonMasker::modelInfo(*quality);
    std::printf("%.*s %dx%d\n", static_cast<int>(model.file.size()), model.file.data(),
                model.height, model.width);
    std::printf("Modell %.1f ms\nMaske %.1f ms\n", job->lastInferenceMs(), wholeMs);
    if (const auto face = surestFace(*picture))
        std::printf("Gesicht %d,%d,%d,%d\n", face->x, face->y, face->width, face->height);
    else
        std::printf("Gesicht keines\n");
    return 0;
}

}  // namespace tessora::backdroptool
