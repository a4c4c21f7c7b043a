/*
 * Builds the settings in layers: the defaults are topped up to eight profiles, every profile then
 * gets its terms, and the first one also gets the mask. Apart from the random area ids, the values
 * added here are the same on each call.
 */
#include "LargeSettings.h"

#include <string>

namespace tessora::bench {

namespace {

CameraMask largeMask() {
    CameraMask mask;
    mask.enabled = true;
    mask.edges = MaskEdges{.top = 0.05, .bottom = 0.05, .left = 0.1, .right = 0.1};
    for (int i = 0; i < 6; ++i) {
        MaskArea area;
        area.id = base::Uuid::random();
        // Areas 2 and 5 become polygons, the other four rectangles; polygons carry a rect as well.
        area.kind = i % 3 == 2 ? MaskArea::Kind::polygon : MaskArea::Kind::rectangle;
        area.rect = MaskRect{.origin = {0.1 * i, 0.05 * i}, .width = 0.2, .height = 0.15};
        if (area.kind == MaskArea::Kind::polygon) {
            area.points = {{0.1, 0.1}, {0.3, 0.12}, {0.25, 0.4}, {0.05, 0.33}};
        }
        mask.areas.push_back(area);
    }
    // 500 points in 5 strokes, as a few drags of the brush leave them.
    for (int s = 0; s < 5; ++s) {
        MaskStroke stroke;
        stroke.width = 0.03;
        stroke.erase = s == 4;
        for (int p = 0; p < 100; ++p) {
            // x runs from 0.2 to 0.794, while p % 7 makes y waver by up to 0.0078, so the points
            // don't lie on a straight line.
            stroke.points.push_back({0.2 + 0.006 * p, 0.3 + 0.1 * s + 0.0013 * (p % 7)});
        }
        mask.brush.strokes.push_back(std::move(stroke));
    }
    mask.picture = "8A402CF3-1D9B-4278-80A5-2180932AA979.jpg";
    return mask;
}

}  // namespace

AppSettings largeSettings() {
    AppSettings settings = AppSettings::defaults();
    // Adds nothing if the defaults already hold eight or more; decodeDocument expects exactly
    // eight.
    while (settings.profiles.size() < 8) {
        Profile profile;
        profile.name = "Profil " + std::to_string(settings.profiles.size() + 1);
        profile.apps = {"us.zoom.xos", "org.example.meet"};
        settings.profiles.push_back(std::move(profile));
    }
    for (Profile& profile : settings.profiles) {
        for (int i = 0; i < 100; ++i) {
            Begriff begriff;
            begriff.schreibung = "Fachbegriff Nummer " + std::to_string(i);
            begriff.aliase = {"Fachbegriff " + std::to_string(i), "FB" + std::to_string(i)};
            // 25 terms get a pronunciation and 34 a language, nine of them both, so the document
            // mixes sparse and full entries.
            if (i % 4 == 0) begriff.aussprache = "fach begriff " + std::to_string(i);
            if (i % 3 == 0) begriff.sprache = "de";
            profile.begriffe.push_back(std::move(begriff));
        }
    }
    settings.profiles[0].mask = largeMask();
    settings.knownApps = {"us.zoom.xos", "org.example.meet", "org.example/app"};
    settings.cameras["usb-046d-085b-C925e Webcam"] = CameraSettings{
        .inputFormat = "1920x1080@30", .hardware = {{"brightness", 128}, {"zoom", 100}}};
    return settings;
}

}  // namespace tessora::bench
