#pragma once
// The transcript badge drawn into the outgoing picture while a transcript runs. The app core
// makes one and hands it to the frame pipeline; the output stage asks it for its layer and
// composites that into a buffer of the badge's pool. Thread: any for bild (the pipeline queue
// calls it per frame); `sperre` guards the one-entry cache, the other fields are fixed at
// creation. bild gives none when the badge cannot be drawn (no font, no memory).

#include <mutex>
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
    // (the interpreter's badge sits top left), else at the left: premultiplied BGRA pixels of
    // the plate, origin its top-left corner in the picture. Drawn once per size and side, then
    // the same pixels again.
    virtual std::optional<Image> bild(int width, int height, bool rechts);

    // How often a picture was drawn rather than taken from the cache.
    int zeichnungen() const;

    const std::string text;
    // The badge's height and its distance from the edges.
    const double hoehe;
    const double rand;
    // The aspect ratio of the area kept clear of cropping by a 4:3 viewer.
    const double sicher;

    // Where the composited picture goes.
    BGRAPufferVorrat vorrat;

private:
    struct Ebene {
        int width = 0;
        int height = 0;
        bool rechts = false;
        Image bild;
    };

    mutable std::mutex sperre;
    std::optional<Ebene> ebene;  // guarded by sperre
    int m_zeichnungen = 0;       // guarded by sperre
};

}  // namespace tessora
