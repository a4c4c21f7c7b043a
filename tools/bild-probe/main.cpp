// bild-probe --groesse WxH [--hoehe H] [--rand R] [--sicher S] [--ecke ECKE]
//            [--untertitel TEXT] [--kennzeichen PNG] OUT.png
// Draws the interpreter's badge (and the subtitle, when given) over a grey test picture through
// ZudadavizerBild::zeichne and writes the frame as PNG. Exit 0 on success, 1 when drawing or
// writing fails, 2 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>

#include <opencv2/imgproc.hpp>

#include "NorvKamera/interpreter/ZudadavizerBild.h"
#include "base/PixelBufferViews.h"

namespace {

using namespace tessora;

// Returns 2 itself, so that a caller can print the reason and leave main with the exit code for a
// bad command line in one return statement.
int nutzung(const std::string& warum) {
    std::fprintf(stderr,
                 "bild-probe: %s\nbild-probe --groesse WxH [--hoehe H] [--rand R] [--sicher S] "
                 "[--ecke obenRechts|obenLinks|untenRechts] [--untertitel TEXT] "
                 "[--kennzeichen PNG] OUT.png\n",
                 warum.c_str());
    return 2;
}

// strtod leaves ende at the first character it could not read, so "12px" stops at "p" and gives no
// value. The empty text needs its own test: there ende already stands on the terminator and would
// pass as 0.
std::optional<double> zahl(const std::string& text) {
    char* ende = nullptr;
    const double wert = std::strtod(text.c_str(), &ende);
    if (text.empty() || *ende != '\0') return std::nullopt;
    return wert;
}

// The installed layout: <exe dir>/../share/tessora.
std::string standardKennzeichen() {
    // Qt knows this path only once an application object exists, so main calls this after
    // constructing app.
    return QCoreApplication::applicationDirPath().toStdString() +
           "/../share/tessora/LABEL_AI_black.png";
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the QGuiApplication, which picks its platform while it is constructed.
    // The last argument 0 keeps a value the caller has already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);

    ZudadavizerKonfig konfig;
    konfig.paar = "en-de";
    konfig.kennzeichen = standardKennzeichen();
    // Without --groesse both stay 0, and it is FrameCropper::create that judges the size.
    int breite = 0;
    int hoehe = 0;
    std::optional<std::string> untertitel;
    std::optional<std::string> aus;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        // Each "--" option takes the next argument as its value, whatever that looks like:
        // "--untertitel --rand" makes "--rand" the subtitle.
        const bool mitWert = name.starts_with("--");
        if (mitWert && i + 1 >= argc) return nutzung("Wert fehlt für " + std::string(name));
        const std::string wert = mitWert ? argv[++i] : "";
        if (name == "--groesse") {
            // sscanf returns how many numbers it read: "1280x720" gives 2, "1280" only 1 and is
            // refused.
            if (std::sscanf(wert.c_str(), "%dx%d", &breite, &hoehe) != 2)
                return nutzung("Größe ist nicht BxH: " + wert);
        } else if (name == "--hoehe" || name == "--rand" || name == "--sicher") {
            const auto z = zahl(wert);
            if (!z) return nutzung("keine Zahl: " + wert);
            (name == "--hoehe" ? konfig.kennzeichenHoehe
                               : name == "--rand" ? konfig.kennzeichenRand : konfig.sicher) = *z;
        } else if (name == "--ecke") {
            const auto ecke = kennzeichenEckeFromText(wert);
            if (!ecke) return nutzung("unbekannte Ecke: " + wert);
            konfig.kennzeichenEcke = *ecke;
        } else if (name == "--untertitel") {
            untertitel = wert;
        } else if (name == "--kennzeichen") {
            konfig.kennzeichen = wert;
        } else if (mitWert) {
            return nutzung("unbekannte Option " + std::string(name));
        } else if (aus) {
            return nutzung("mehr als eine Ausgabedatei");
        } else {
            aus = std::string(name);
        }
    }
    if (!aus) return nutzung("Ausgabedatei fehlt");
    // Asks whether the option was given, not whether it has text, so an empty --untertitel still
    // switches the subtitle on.
    konfig.untertitel = untertitel.has_value();

    auto kontext = FrameCropper::create({breite, hoehe, 30});
    if (!kontext) return nutzung("Größe nicht möglich: " + std::to_string(breite) + "x" +
                                 std::to_string(hoehe));
    auto bild = ZudadavizerBild::erstelle(konfig);
    if (!bild) {
        std::fprintf(stderr, "bild-probe: %s\n", bild.error().errorDescription().c_str());
        return 1;
    }
    if (untertitel) (*bild)->zeigeUntertitel(*untertitel, 0, 10);

    auto kamera = base::PixelBuffer::create(base::PixelFormat::bgra, breite, hoehe);
    if (!kamera) return nutzung("Größe nicht möglich");
    base::matView(*kamera).setTo(cv::Scalar(128, 128, 128, 255));
    const auto gezeichnet = (*bild)->zeichne(*kamera, *kontext, {});
    if (!gezeichnet) {
        std::fprintf(stderr, "bild-probe: Kennzeichen nicht gezeichnet\n");
        return 1;
    }
    // The format is named explicitly, so the file is a PNG whatever its extension.
    if (!base::imageView(*gezeichnet).save(QString::fromStdString(*aus), "PNG")) {
        std::fprintf(stderr, "bild-probe: %s nicht geschrieben\n", aus->c_str());
        return 1;
    }
    return 0;
}
