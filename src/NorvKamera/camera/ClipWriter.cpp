/*
 * Derives a clip's encoder settings from its size and frame rate, and lists the metadata entries
 * for its file.
 */
#include "NorvKamera/camera/ClipWriter.h"

#include <algorithm>

namespace tessora {

// Takes 64-bit values, so a size can be checked before it is narrowed to the ints of forFormat().
bool ClipEncoderSettings::acceptable(std::int64_t width, std::int64_t height, std::int64_t fps) {
    const auto side = [](std::int64_t value) {
        return value >= minSide && value <= maxSide && value % 2 == 0;
    };
    return side(width) && side(height) && fps >= 1 && fps <= maxFps;
}

ClipEncoderSettings ClipEncoderSettings::forFormat(int width, int height, int fps) {
    ClipEncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.fps = std::max(1, fps);
    // Multiplied in double because 8192 × 8192 × 240 does not fit an int; 1920 × 1080 at 30 fps
    // gives 6220800.
    settings.videoBitRate = static_cast<std::int64_t>(static_cast<double>(width) * height *
                                                      settings.fps * 0.1);
    settings.gopSize = 2 * settings.fps;
    return settings;
}

std::vector<ClipMetadataItem> clipMetadata(bool ai) {
    // "encoding_tool" becomes the ©too atom; "encoder" would be overwritten by the muxer.
    std::vector<ClipMetadataItem> items{{"encoding_tool", "Tessora"}};
    if (ai) items.push_back({"description", "Contains AI-generated content (Tessora)"});
    return items;
}

}  // namespace tessora
