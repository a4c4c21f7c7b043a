#pragma once
// Blends a camera mask over the picture: its edges, areas and brush strokes over the camera image
// before cropping (applyAreas) and the outside of its frame shape over the output (applyShape).
// The frame pipeline owns one and calls both from its filters. Thread: pipeline queue.
// Least layer until the masks subsystem arrives: both steps leave the picture unchanged;
// generation and shapeKey are kept, since the pipeline invalidates them on every mask change.

#include <cstdint>
#include <optional>
#include <string>

#include "CameraFraming/Image.h"
#include "NorvKamera/masks/CameraMask.h"

namespace tessora {

// Whether a mask covers anything at all: an edge, a visible area or brush stroke.
// Least layer: nothing is drawn yet, so no mask covers anything.
bool hasCoverage(const CameraMask& mask);

class MaskRenderer {
public:
    // Moves on with every change of the mask, so baked layers of an older mask are not used.
    std::int64_t generation = 0;
    // The frame shape the cached shape layer was made for; none after a mask change.
    std::optional<std::string> shapeKey;

    // image covers part of a width × height camera picture; changed in place.
    void applyAreas(Image& image, const CameraMask& mask, int width, int height);
    // image is the output picture of width × height; changed in place.
    void applyShape(Image& image, const CameraMask& mask, int width, int height);
};

}  // namespace tessora
