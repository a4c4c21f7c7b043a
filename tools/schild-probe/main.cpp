// schild-probe: the transcript badge over a mid-grey frame, as the frame pipeline's output stage
// composites it when no interpreter badge is shown (a buffer of the badge's pool), saved as PNG.
//
//   schild-probe --groesse WxH --seite links|rechts OUT.png
//
// Exit status: 0 written; 2 wrong arguments; 1 the badge or the file could not be made.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <QGuiApplication>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "NorvKamera/camera/ImageComposite.h"
#include "NorvKamera/transcript/TranskriptSchild.h"
#include "base/PixelBufferViews.h"

using namespace tessora;

namespace {

constexpr const char* gebrauch = "schild-probe --groesse WxH --seite links|rechts OUT.png\n";

int falsch(const std::string& text) {
    std::fprintf(stderr, "schild-probe: %s\n%s", text.c_str(), gebrauch);
    return 2;
}

std::optional<std::pair<int, int>> groesse(const std::string& text) {
    int w = 0;
    int h = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &rest) != 2 || w <= 0 || h <= 0 ||
        w > 16384 || h > 16384)
        return std::nullopt;
    return std::pair{w, h};
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::pair<int, int>> format;
    std::optional<bool> rechts;
    std::string ziel;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--groesse" && i + 1 < argc) {
            format = groesse(argv[++i]);
            if (!format) return falsch("--groesse braucht BxH");
        } else if (a == "--seite" && i + 1 < argc) {
            const std::string seite = argv[++i];
            if (seite != "links" && seite != "rechts") return falsch("--seite: links oder rechts");
            rechts = seite == "rechts";
        } else if (!a.starts_with("--") && ziel.empty()) {
            ziel = a;
        } else {
            return falsch("unerwartet: " + a);
        }
    }
    if (!format || !rechts || ziel.empty()) return falsch("--groesse, --seite und OUT.png fehlen");

    // The badge's text is drawn with Qt's fonts, which need a GUI application without a screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);

    TranskriptSchild schild;
    const auto [w, h] = *format;
    const std::optional<Image> ebene = schild.bild(w, h, *rechts);
    if (!ebene) {
        std::fprintf(stderr, "schild-probe: kein Schild für %dx%d\n", w, h);
        return 1;
    }
    std::optional<base::PixelBuffer> puffer = schild.vorrat.puffer(w, h);
    if (!puffer) {
        std::fprintf(stderr, "schild-probe: kein Puffer für %dx%d\n", w, h);
        return 1;
    }
    cv::Mat bild = base::matView(*puffer);
    bild.setTo(cv::Scalar(128, 128, 128, 255));
    compositeOver(*ebene, bild);
    cv::Mat bgr;
    cv::cvtColor(bild, bgr, cv::COLOR_BGRA2BGR);
    if (!cv::imwrite(ziel, bgr)) {
        std::fprintf(stderr, "schild-probe: %s nicht geschrieben\n", ziel.c_str());
        return 1;
    }
    return 0;
}
