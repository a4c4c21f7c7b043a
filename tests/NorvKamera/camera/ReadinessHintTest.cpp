/*
 * Checks which hints the user gets for a given state of the pipeline, and in which order.
 * ReadinessHint::list() works from a PipelineStats snapshot plus the framing mode, the light
 * switch and the gesture effects switch. Each table case starts from goodPicture(), which yields
 * no hints, changes a few fields and names the complete list expected, so a surplus hint fails as
 * well as a lacking one. Two shorter tests cover the button labels and the defaults and comparison
 * of PipelineStats, on which the table relies for its empty frame.
 */
#include "NorvKamera/camera/ReadinessHint.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/camera/PipelineStats.h"

namespace tessora {
namespace {

using Level = ReadinessHint::Level;
using Fix = ReadinessHint::Fix;

// A 4:3 camera with a well-lit, tracked face in the middle at 30 frames per second: no hints.
// The height of 1200 makes 2 % and 3 % whole pixel rows.
PipelineStats goodPicture() {
    PipelineStats stats;
    stats.sourceSize = {1600, 1200};
    // The largest 16:9 crop of a 4:3 frame: full width, 900 rows high, centred with (1200 − 900) /
    // 2 = 150 rows above and below.
    stats.fullCrop = {0, 150, 1600, 900};
    stats.framedCrop = stats.fullCrop;
    stats.crop = stats.fullCrop;
    // The first number is the real rows in the crop, the second the rows of the output; 900 for
    // 720 leaves no loss of resolution.
    stats.quality = CropQuality{900, 720};
    stats.tracking = true;
    stats.face = cv::Rect2d{700, 500, 200, 200};
    // Lies between the limits for a dark face, 0.22, and a bright one, 0.82, and close enough to
    // the frame's luma not to count as back light.
    stats.faceLuma = 0.45;
    stats.frameLuma = 0.5;
    stats.fps = 30;
    return stats;
}

// One expected hint. An empty fix means that the hint comes without a button.
struct Expected {
    const char* id;
    Level level;
    const char* text;
    std::optional<Fix> fix;
};

// One line per hint, so that a failure shows the whole list in readable form.
std::string line(const std::string& id, Level level, const std::string& text,
                 std::optional<Fix> fix) {
    // The brackets around the choice are needed, since + binds tighter than == and ?:.
    std::string out = id + (level == Level::warning ? " warning " : " info ") + text;
    if (fix) out += " [" + label(*fix).toStdString() + "]";
    return out;
}

const char* const noFace = "Kein Gesicht im Bild";
const char* const darkLit = "Gesicht sehr dunkel – mehr Licht von vorn hilft";
// With the light automatic off, the dark hint offers to switch it on; with it on, that button
// would be pointless and darkLit asks for more light instead.
const char* const darkUnlit = "Gesicht zu dunkel – Licht-Automatik einschalten";
const char* const bright = "Gesicht sehr hell – Belichtung etwas senken";
const char* const backlight = "Gegenlicht – Fenster nicht im Rücken";
const char* const effectsFigure =
    "Gesten-Effekte hier aus- und im Meeting-Programm einschalten – mit Figur sind sie hier nicht "
    "zu sehen";
const char* const effectsCropped =
    "Gesten-Effekte hier aus- und im Meeting-Programm einschalten – hier werden sie beschnitten";
const char* const searching = "Automatik sucht die Hauptperson";
const char* const edge = "Kopf am Bildrand der Kamera – Kamera etwas neigen";

TEST(ReadinessHintTest, ListsWhatSpoilsThePictureInOrder) {
    const FramingMode autoNormal = FramingMode::automatic(ZoomLevel::normal);
    // 90 % of 720 rows is 648, so 647 is the first whole number that brings the resolution hint;
    // the case with 648 shows the other side.
    const auto quality647 = [](PipelineStats& s) { s.quality = CropQuality{647, 720}; };
    struct Case {
        const char* name;
        std::function<void(PipelineStats&)> change;
        FramingMode mode;
        bool lightOn;
        bool gestures;
        std::vector<Expected> hints;
    };
    // Many cases come in pairs on either side of a limit. The resolution hint offers zoomOut for
    // automatic normal and tight and for manual zoom 1.02, but not for manual 1.01, automatic wide
    // or framing off. For gesture effects the framed crop is compared with the full one: 1584 of
    // 1600 columns is 1 % less and passes, 1552 is 3 % less and counts as cropped.
    const Case cases[] = {
        {"a good picture, gesture effects on at the full crop", [](PipelineStats&) {}, autoNormal,
         true, true, {}},
        {"no frame yet, even without a face",
         [](PipelineStats& s) {
             // Resets the source size too, which marks that no frame has come. The low frame rate
             // and dark face set afterwards would otherwise bring hints, but the list must stay
             // empty.
             s = {};
             s.fps = 12;
             s.faceLuma = 0.1;
         },
         autoNormal, false, true, {}},

        {"no face at 12 frames per second",
         [](PipelineStats& s) {
             // Only the face goes; tracking stays on and the lumas keep their good values, so the
             // missing face is the one hint about the person.
             s.face.reset();
             s.fps = 12;
         },
         autoNormal, true, false,
         {{"noface", Level::warning, noFace, {}},
          {"fps", Level::info, "Nur 12 Bilder/s – oft zu wenig Licht", {}}}},
        {"19.9 frames per second are cut to 19", [](PipelineStats& s) { s.fps = 19.9; },
         autoNormal, true, false,
         {{"fps", Level::info, "Nur 19 Bilder/s – oft zu wenig Licht", {}}}},
        {"20 frames per second are enough", [](PipelineStats& s) { s.fps = 20; }, autoNormal, true,
         false, {}},
        {"0 frames per second is no measurement", [](PipelineStats& s) { s.fps = 0; }, autoNormal,
         true, false, {}},

        {"a dark face against a bright frame, light off",
         [](PipelineStats& s) { s.faceLuma = 0.2; }, autoNormal, false, false,
         {{"dark", Level::warning, darkUnlit, Fix::enableLight},
          {"backlight", Level::warning, backlight, {}}}},
        {"a dark face against a bright frame, light on", [](PipelineStats& s) { s.faceLuma = 0.2; },
         autoNormal, true, false,
         {{"dark", Level::warning, darkLit, {}}, {"backlight", Level::warning, backlight, {}}}},
        {"a bright face",
         [](PipelineStats& s) {
             s.faceLuma = 0.9;
             // Raised along with the face so that the two don't differ and no back light comes
             // into play.
             s.frameLuma = 0.9;
         },
         autoNormal, true, false, {{"bright", Level::info, bright, {}}}},
        {"face luma exactly 0.22",
         [](PipelineStats& s) {
             // The limit itself is not dark yet; 0.2 in the cases above is.
             s.faceLuma = 0.22;
             // Without a frame luma there can be no back light hint, so the face's own limit is
             // tested alone.
             s.frameLuma.reset();
         },
         autoNormal, false, false, {}},
        {"face luma exactly 0.82",
         [](PipelineStats& s) {
             // Likewise 0.82 is not bright yet, while 0.9 above is.
             s.faceLuma = 0.82;
             s.frameLuma.reset();
         },
         autoNormal, false, false, {}},
        {"frame luma without face luma is no back light",
         [](PipelineStats& s) {
             // Back light is a comparison of frame and face, so it needs both values, however
             // bright the frame is.
             s.faceLuma.reset();
             s.frameLuma = 0.95;
         },
         autoNormal, false, false, {}},
        {"frame a little brighter than the face",
         [](PipelineStats& s) {
             // 0.45 against 0.3 is not enough for back light, whereas 0.5 against 0.2 above is.
             s.faceLuma = 0.3;
             s.frameLuma = 0.45;
         },
         autoNormal, false, false, {}},

        {"647p of 720, manual zoom 1.01", quality647, FramingMode::manual({1.01, {0.5, 0.5}}), true,
         false,
         {{"res", Level::info, "Starker Zoom: nur noch 647p echte Auflösung", {}}}},
        {"647p of 720, manual zoom 1.02", quality647, FramingMode::manual({1.02, {0.5, 0.5}}), true,
         false,
         {{"res", Level::info, "Starker Zoom: nur noch 647p echte Auflösung", Fix::zoomOut}}},
        {"647p of 720, automatic normal", quality647, autoNormal, true, false,
         {{"res", Level::info, "Starker Zoom: nur noch 647p echte Auflösung", Fix::zoomOut}}},
        {"360p of 720, automatic tight",
         [](PipelineStats& s) { s.quality = CropQuality{360, 720}; },
         FramingMode::automatic(ZoomLevel::tight), true, false,
         {{"res", Level::info, "Starker Zoom: nur noch 360p echte Auflösung", Fix::zoomOut}}},
        {"647p of 720, automatic wide", quality647, FramingMode::automatic(ZoomLevel::wide), true,
         false,
         {{"res", Level::info, "Starker Zoom: nur noch 647p echte Auflösung", {}}}},
        {"647p of 720, framing off", quality647, FramingMode::off(), true, false,
         {{"res", Level::info, "Starker Zoom: nur noch 647p echte Auflösung", {}}}},
        {"648p of 720 is enough", [](PipelineStats& s) { s.quality = CropQuality{648, 720}; },
         autoNormal, true, false, {}},

        {"face top at 2 % of the height", [](PipelineStats& s) { s.face->y = 24; }, autoNormal,
         true, false, {{"edge", Level::info, edge, {}}}},
        {"face top at 3 % of the height", [](PipelineStats& s) { s.face->y = 36; }, autoNormal,
         true, false, {}},
        {"face bottom 2 % above the lower edge", [](PipelineStats& s) { s.face->y = 976; },
         autoNormal, true, false, {{"edge", Level::info, edge, {}}}},
        {"face at the left edge does not count", [](PipelineStats& s) { s.face->x = 0; },
         autoNormal, true, false, {}},

        {"automatic framing still searching", [](PipelineStats& s) { s.tracking = false; },
         autoNormal, true, false, {{"track", Level::info, searching, {}}}},
        {"searching with the head at the top edge",
         [](PipelineStats& s) {
             s.tracking = false;
             // Row 10 of 1200 is 0.8 % from the top. The limit lies between the 2 % and 3 % of the
             // cases above, and the lower edge is measured from the face's bottom: 1200 − (976 +
             // 200) = 24 rows, or 2 %.
             s.face->y = 10;
         },
         autoNormal, true, false,
         {{"track", Level::info, searching, {}}, {"edge", Level::info, edge, {}}}},
        {"not tracking a manual frame", [](PipelineStats& s) { s.tracking = false; },
         FramingMode::manual(ManualFrame::centered), true, false, {}},
        {"nothing to search without a face",
         [](PipelineStats& s) {
             // Lost tracking would bring the searching hint, but without a face the noface warning
             // takes its place.
             s.tracking = false;
             s.face.reset();
         },
         autoNormal, true, false, {{"noface", Level::warning, noFace, {}}}},

        {"gesture effects zoomed in by 1 %", [](PipelineStats& s) { s.framedCrop.width = 1584; },
         autoNormal, true, true, {}},
        {"gesture effects zoomed in by 3 %", [](PipelineStats& s) { s.framedCrop.width = 1552; },
         autoNormal, true, true,
         {{"systemeffects", Level::info, effectsCropped, Fix::videoEffects}}},
        {"gesture effects under a figure", [](PipelineStats& s) { s.figure = true; }, autoNormal,
         true, true, {{"systemeffects", Level::info, effectsFigure, Fix::videoEffects}}},
        {"a zoomed crop without gesture effects",
         [](PipelineStats& s) { s.framedCrop.width = 1552; }, autoNormal, true, false, {}},

        {"everything at once",
         [](PipelineStats& s) {
             // Sets off each hint that can occur together. Missing are noface, which needs the
             // face gone, and bright, which excludes dark. The warnings come first, then the infos
             // from systemeffects to fps, with 15.5 frames per second cut to 15.
             s.face->y = 10;
             s.faceLuma = 0.1;
             s.frameLuma = 0.6;
             s.framedCrop.width = 800;
             s.quality = CropQuality{450, 720};
             s.tracking = false;
             s.fps = 15.5;
         },
         FramingMode::automatic(ZoomLevel::tight), false, true,
         {{"dark", Level::warning, darkUnlit, Fix::enableLight},
          {"backlight", Level::warning, backlight, {}},
          {"systemeffects", Level::info, effectsCropped, Fix::videoEffects},
          {"res", Level::info, "Starker Zoom: nur noch 450p echte Auflösung", Fix::zoomOut},
          {"track", Level::info, searching, {}},
          {"edge", Level::info, edge, {}},
          {"fps", Level::info, "Nur 15 Bilder/s – oft zu wenig Licht", {}}}},
        {"no face with a figure, low resolution and frame rate",
         [](PipelineStats& s) {
             s.face.reset();
             // A figure picks its own text for the gesture effects, even though the framed crop is
             // still the full one.
             s.figure = true;
             s.quality = CropQuality{360, 1080};
             s.fps = 5;
         },
         FramingMode::off(), true, true,
         {{"noface", Level::warning, noFace, {}},
          {"systemeffects", Level::info, effectsFigure, Fix::videoEffects},
          {"res", Level::info, "Starker Zoom: nur noch 360p echte Auflösung", {}},
          {"fps", Level::info, "Nur 5 Bilder/s – oft zu wenig Licht", {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per case, since the change writes into it.
        PipelineStats stats = goodPicture();
        c.change(stats);
        const auto hints = ReadinessHint::list(stats, c.mode, c.lightOn, c.gestures);

        // The lists are compared twice: as text, which makes a failure easy to read, and then as
        // hints, which also covers what line() does not tell apart, such as a level other than
        // warning or info.
        std::vector<std::string> got;
        for (const ReadinessHint& h : hints) {
            got.push_back(line(h.id, h.level, h.text.toStdString(), h.fix));
        }
        std::vector<std::string> want;
        std::vector<ReadinessHint> wantHints;
        for (const Expected& e : c.hints) {
            want.push_back(line(e.id, e.level, e.text, e.fix));
            // no translation is loaded here, so the German source texts come back
            wantHints.push_back({e.id, e.level, QString::fromUtf8(e.text), e.fix});
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(hints, wantHints);
    }
}

TEST(ReadinessHintTest, FixesHaveTheirButtonLabels) {
    // line() calls label() for both the expected and the actual hints, so a wrong label would go
    // unnoticed there; here the words themselves are checked.
    EXPECT_EQ(label(Fix::enableLight), QString::fromUtf8("Aufhellen"));
    EXPECT_EQ(label(Fix::zoomOut), QString::fromUtf8("Weniger nah"));
    EXPECT_EQ(label(Fix::videoEffects), QString::fromUtf8("Videoeffekte"));
}

TEST(PipelineStatsTest, StartsEmptyAndComparesEveryField) {
    const PipelineStats initial;
    EXPECT_EQ(initial.sourceSize, cv::Size2d());
    // The braces copy the three crops into a temporary list that lives as long as the loop.
    for (const cv::Rect2d& rect : {initial.crop, initial.framedCrop, initial.fullCrop}) {
        EXPECT_EQ(rect, cv::Rect2d());
    }
    // These start as absent, not as 0, so that a picture not yet measured can't pass for a black
    // one.
    EXPECT_FALSE(initial.quality);
    EXPECT_FALSE(initial.face);
    EXPECT_FALSE(initial.faceLuma);
    EXPECT_FALSE(initial.frameLuma);
    for (const double number : {initial.lightEV, initial.fps, initial.processingMs, initial.maskMs,
                                initial.masksPerSecond, initial.maskAgeMs}) {
        EXPECT_EQ(number, 0);
    }
    EXPECT_EQ(initial.sentToSink, 0);
    EXPECT_EQ(initial.droppedAtSink, 0);
    EXPECT_EQ(initial.videoFramesPerSecond, 0);
    for (const bool flag : {initial.tracking, initial.autoAway, initial.background,
                            initial.systemEffect, initial.figure}) {
        EXPECT_FALSE(flag);
    }
    EXPECT_EQ(initial.maskQuality, "");

    // Optional fields compare their presence: a zero value differs from none.
    const std::function<void(PipelineStats&)> changes[] = {
        [](PipelineStats& s) { s.sourceSize.height = 720; },
        [](PipelineStats& s) { s.crop.x = 1; },
        [](PipelineStats& s) { s.quality = CropQuality{}; },
        [](PipelineStats& s) { s.face = cv::Rect2d(); },
        [](PipelineStats& s) { s.faceLuma = 0; },
        [](PipelineStats& s) { s.frameLuma = 0; },
        [](PipelineStats& s) { s.droppedAtSink = 1; },
        [](PipelineStats& s) { s.maskQuality = "fast"; },
        [](PipelineStats& s) { s.systemEffect = true; },
        [](PipelineStats& s) { s.figure = true; },
    };
    // Each change is applied alone to a fresh object, so an inequality can come only from that
    // change; the traced index tells which one failed.
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(i);
        PipelineStats changed;
        changes[i](changed);
        EXPECT_NE(changed, initial);
    }
    // The counterpart of the loop: a comparison that called any two objects different would pass
    // the checks above but fail here.
    EXPECT_EQ(PipelineStats(), initial);
}

}  // namespace
}  // namespace tessora
