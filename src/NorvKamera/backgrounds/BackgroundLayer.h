#pragma once
// What the frame pipeline composites behind the person: the background picture, whether it is
// AI-generated, an optional video and overlay, the blur and the layer's id. Made by the app core
// when the effective background changes; any thread, a plain value.

#include <memory>
#include <optional>

#include "CameraFraming/Image.h"
#include "NorvKamera/backgrounds/VideoBackdropPlayer.h"
#include "base/Uuid.h"

class QImage;

namespace tessora {

struct BackgroundLayer {
    Image image;
    bool ai = false;
    std::shared_ptr<VideoBackdropPlayer> video;
    std::optional<Image> overlay;
    double blur = 0;
    base::Uuid id;

    // One shared neutral layer, made on first use from any thread: a 640 × 360 picture of the
    // first built-in gradient ("Schiefer"), lighter at the top, no AI mark, video or overlay.
    // Its picture is empty if even that small canvas cannot be drawn.
    static const BackgroundLayer& placeholder();

    // A copy of what the backdrop renderer drew (premultiplied ARGB32) as a layer picture; empty
    // for a picture of another format.
    static Image imageOf(const QImage& rendered);
};

}  // namespace tessora
