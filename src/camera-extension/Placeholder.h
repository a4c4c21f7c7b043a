#pragma once
// The picture the source stream shows while the app sends nothing: a dark fill, the product name
// and a hint to open the camera app, drawn with FreeType into BGRA. The device draws it once per
// format and copies it afterwards.
// Thread: any; a plain function. Without the font the picture is the fill alone (logged).

#include <cstddef>
#include <filesystem>
#include <vector>

#include "camera-extension/protocol/StreamFormatSpec.h"

namespace tessora::camera {

struct PlaceholderStyle {
    double fill[3] = {0.11, 0.11, 0.12};  // RGB
    const char* title = "Tessora";
    double titleSize = 0.07;  // pixels, times the height
    double titleAlpha = 0.9;
    double titleBaseline = 0.52;  // from the bottom edge, times the height
    const char* hint = "Kamera-App öffnen, um das Bild zu zeigen";
    double hintSize = 0.035;
    double hintAlpha = 0.55;
    double hintBaseline = 0.42;
};

// The bundled UI font: share/tessora/fonts/LiberationSans-Regular.ttf below the nearest folder
// above the running executable that holds it (the build tree and the installed prefix alike).
// Empty when none does.
std::filesystem::path placeholderFont();

// width * 4 bytes per row, opaque BGRA.
std::vector<std::byte> renderPlaceholder(const StreamFormatSpec& format,
                                         const std::filesystem::path& font,
                                         const PlaceholderStyle& style = {});

}  // namespace tessora::camera
