#pragma once
// The transcript badge drawn into the outgoing picture while a transcript runs. The app core
// hands one to the frame pipeline; the output stage asks it for its layer and composites that
// into a buffer of the badge's pool. Thread: pipeline queue. bild gives none when the badge
// cannot be drawn. Interface only until the transcript subsystem arrives.

#include <optional>

#include "CameraFraming/Image.h"
#include "NorvKamera/backgrounds/BGRAPufferVorrat.h"

namespace tessora {

class TranskriptSchild {
public:
    virtual ~TranskriptSchild() = default;

    // The badge as a layer of a width × height picture, at the right edge when rechts is set
    // (the interpreter's badge sits top left), else at the left; origin (0, 0) of the picture.
    virtual std::optional<Image> bild(int width, int height, bool rechts) = 0;

    // Where the composited picture goes.
    BGRAPufferVorrat vorrat;
};

}  // namespace tessora
