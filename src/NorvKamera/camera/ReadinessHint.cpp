/*
 * Measures one set of pipeline statistics against fixed thresholds and builds the matching hints
 * afresh on each call. The wordings are constant records holding untranslated source text; they
 * are translated only when a hint is made, so a change of language shows in the next list. The
 * checks run in a fixed order, which is the order of the result, and several can hit at once.
 * Placeholders are filled in after translation, because the lookup needs the source text
 * unchanged.
 */
#include "NorvKamera/camera/ReadinessHint.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>

namespace tessora {
namespace {

using Level = ReadinessHint::Level;
using Fix = ReadinessHint::Fix;

// One kind of hint: its id, level, text (a translation source with its comment) and fix.
struct Kind {
    const char* id;
    Level level;
    // Shaped like the braces QT_TRANSLATE_NOOP3 expands to, source then comment. QT_TRANSLATE_NOOP
    // yields the bare source, so those entries write the braces and a null comment themselves.
    struct {
        const char* source;
        const char* comment;
    } text;
    std::optional<Fix> fix;
};

constexpr Kind noFace{
    "noface",
    Level::warning,
    {QT_TRANSLATE_NOOP("ReadinessHint", "Kein Gesicht im Bild"), nullptr},
    std::nullopt};
constexpr Kind darkWithLight{
    "dark",
    Level::warning,
    {QT_TRANSLATE_NOOP("ReadinessHint", "Gesicht sehr dunkel – mehr Licht von vorn hilft"),
     nullptr},
    std::nullopt};
// Shares its id with darkWithLight, as the two system effects kinds share theirs. list() picks one
// of each pair, so an id appears at most once in a list.
constexpr Kind darkWithoutLight{
    "dark",
    Level::warning,
    {QT_TRANSLATE_NOOP("ReadinessHint", "Gesicht zu dunkel – Licht-Automatik einschalten"),
     nullptr},
    Fix::enableLight};
constexpr Kind bright{
    "bright",
    Level::info,
    {QT_TRANSLATE_NOOP("ReadinessHint", "Gesicht sehr hell – Belichtung etwas senken"), nullptr},
    std::nullopt};
constexpr Kind backlight{
    "backlight",
    Level::warning,
    {QT_TRANSLATE_NOOP("ReadinessHint", "Gegenlicht – Fenster nicht im Rücken"), nullptr},
    std::nullopt};
constexpr Kind effectsUnderFigure{
    "systemeffects",
    Level::info,
    QT_TRANSLATE_NOOP3("ReadinessHint",
                       "Gesten-Effekte hier aus- und im Meeting-Programm einschalten – mit Figur "
                       "sind sie hier nicht zu sehen",
                       "Hinweis: Die Video-Effekte des Systems (Ballons, Konfetti) per Geste sind "
                       "für Tessora an, die Figur ersetzt aber das Kamerabild; dort aus-, in der "
                       "Call-App einschalten"),
    Fix::videoEffects};
constexpr Kind effectsCropped{
    "systemeffects",
    Level::info,
    QT_TRANSLATE_NOOP3("ReadinessHint",
                       "Gesten-Effekte hier aus- und im Meeting-Programm einschalten – hier werden "
                       "sie beschnitten",
                       "Hinweis: Die Video-Effekte des Systems (Ballons, Konfetti) per Geste sind "
                       "für Tessora an; dort aus-, in der Call-App einschalten"),
    Fix::videoEffects};
// %1 is the crop quality's label.
constexpr Kind lowResolution{
    "res",
    Level::info,
    QT_TRANSLATE_NOOP3("ReadinessHint", "Starker Zoom: nur noch %1 echte Auflösung", "z. B. 360p"),
    std::nullopt};
constexpr Kind searching{
    "track",
    Level::info,
    {QT_TRANSLATE_NOOP("ReadinessHint", "Automatik sucht die Hauptperson"), nullptr},
    std::nullopt};
constexpr Kind atEdge{
    "edge",
    Level::info,
    {QT_TRANSLATE_NOOP("ReadinessHint", "Kopf am Bildrand der Kamera – Kamera etwas neigen"),
     nullptr},
    std::nullopt};
// %1 is the frame rate as a whole number.
constexpr Kind lowFrameRate{
    "fps",
    Level::info,
    {QT_TRANSLATE_NOOP("ReadinessHint", "Nur %1 Bilder/s – oft zu wenig Licht"), nullptr},
    std::nullopt};

QString translated(const Kind& kind) {
    // Context, source and comment must equal those in the NOOP macros; on a mismatch Qt finds no
    // translation and returns the German source.
    return QCoreApplication::translate("ReadinessHint", kind.text.source, kind.text.comment);
}

ReadinessHint hint(const Kind& kind) { return {kind.id, kind.level, translated(kind), kind.fix}; }

// Whether a lower zoom would give the output more real pixel rows.
bool canZoomOut(const FramingMode& mode) {
    // A manual frame decides alone, and the zoom level is not asked then. The margin above 1 keeps
    // a zoom of practically 1.0 from offering a step out that would gain nothing.
    if (const auto frame = mode.manualFrame()) return frame->zoom > 1.01;
    if (const auto zoom = mode.zoomLevel()) return *zoom != ZoomLevel::wide;
    return false;
}

}  // namespace

std::vector<ReadinessHint> ReadinessHint::list(const PipelineStats& stats,
                                               const FramingMode& framingMode, bool lightOn,
                                               bool gestureReactionsOn) {
    std::vector<ReadinessHint> hints;
    // No frame yet: nothing is known about the picture.
    if (stats.sourceSize.width == 0 && stats.sourceSize.height == 0) return hints;

    if (!stats.face) hints.push_back(hint(noFace));

    if (const auto face = stats.faceLuma) {
        if (*face < 0.22) {
            // With the light already on, switching it on is no remedy, so that variant carries no
            // fix.
            hints.push_back(hint(lightOn ? darkWithLight : darkWithoutLight));
        } else if (*face > 0.82) {
            hints.push_back(hint(bright));
        }
        // Independent of the dark and bright checks: a face at 0.20 in a frame at 0.45 differs by
        // 0.25 and gives both the dark and the backlight hint.
        if (stats.frameLuma && *stats.frameLuma - *face > 0.18) hints.push_back(hint(backlight));
    }

    if (gestureReactionsOn) {
        // The effects are drawn into the whole camera picture: a figure replaces them and a
        // crop cuts them off.
        if (stats.figure) {
            hints.push_back(hint(effectsUnderFigure));
        } else if (stats.framedCrop.width < 0.98 * stats.fullCrop.width) {
            // The 2 % tolerance ignores a crop that is barely narrower: with a full width of 1920
            // the hint starts below 1881.6.
            hints.push_back(hint(effectsCropped));
        }
    }

    if (stats.quality && stats.quality->isLow()) {
        ReadinessHint res = hint(lowResolution);
        res.text = res.text.arg(QString::fromStdString(stats.quality->label()));
        // The fix is set per call, since the same low resolution offers a button only when the
        // framing mode leaves room to zoom out.
        if (canZoomOut(framingMode)) res.fix = Fix::zoomOut;
        hints.push_back(std::move(res));
    }

    // Without a face the first check has already reported that, so searching is told only when a
    // face is there but not tracked.
    if (framingMode.kind() == FramingMode::Kind::automatic && stats.face && !stats.tracking) {
        hints.push_back(hint(searching));
    }

    // Rectangles are top-left with y down, so only the top and bottom edges count.
    const double height = stats.sourceSize.height;
    if (stats.face && height > 0) {
        // The smaller of the gaps below and above the face. In a 1080 high source, a face at y 20
        // with height 300 leaves 760 and 20; 20 / 1080 is about 0.019, under 0.03, so the hint
        // appears. A box reaching past the picture gives a negative gap and counts too.
        const double margin =
            std::min(height - (stats.face->y + stats.face->height), stats.face->y);
        if (margin / height < 0.03) hints.push_back(hint(atEdge));
    }

    // A rate of 0 gives no hint.
    if (stats.fps > 0 && stats.fps < 20) {
        ReadinessHint fps = hint(lowFrameRate);
        // Cut off, not rounded: 19.7 reads as 19, whereas rounding would show 20, a rate that
        // raises no hint.
        fps.text = fps.text.arg(static_cast<qint64>(std::trunc(stats.fps)));
        hints.push_back(std::move(fps));
    }
    return hints;
}

QString label(ReadinessHint::Fix fix) {
    switch (fix) {
    case Fix::enableLight:
        return QCoreApplication::translate("ReadinessHint", "Aufhellen",
                                           "Knopf am Hinweis: Licht-Automatik einschalten");
    case Fix::zoomOut:
        return QCoreApplication::translate("ReadinessHint", "Weniger nah",
                                           "Knopf am Hinweis: weniger zoomen");
    case Fix::videoEffects:
        return QCoreApplication::translate("ReadinessHint", "Videoeffekte",
                                           "Knopf am Hinweis: Videoeffekte des Systems öffnen");
    }
    // Reached only by a value outside the enum. Leaving out a default case lets compilers warn
    // when a new fix has no label.
    return {};
}

}  // namespace tessora
