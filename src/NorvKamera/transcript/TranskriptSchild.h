#pragma once
// The transcript badge drawn into the outgoing picture while a transcript runs. The app core
// makes one and hands it to the frame pipeline; the output stage asks it for its layer and
// composites that into a buffer of the badge's pool. Thread: pipeline queue; the fields are
// fixed at creation. bild gives none when the badge cannot be drawn.
// Least layer until the transcript issue draws the badge: bild always gives none.

#include <optional>
#include <string>

#include "CameraFraming/Image.h"
#include "NorvKamera/backgrounds/BGRAPufferVorrat.h"

namespace tessora {

class TranskriptSchild {
public:
    // The badge's proportions are fractions of the picture's height.
    explicit TranskriptSchild(std::string text = "Transkript", double hoehe = 0.06,
                              double rand = 0.04, double sicher = 4.0 / 3);
    virtual ~TranskriptSchild() = default;

    // The badge as a layer of a width × height picture, at the right edge when rechts is set
    // (the interpreter's badge sits top left), else at the left; origin (0, 0) of the picture.
    virtual std::optional<Image> bild(int width, int height, bool rechts);

    const std::string text;
    // The badge's height and its distance from the edges.
    const double hoehe;
    const double rand;
    // The aspect ratio of the area kept clear of cropping by a 4:3 viewer.
    const double sicher;

    // Where the composited picture goes.
    BGRAPufferVorrat vorrat;
};

}  // namespace tessora
