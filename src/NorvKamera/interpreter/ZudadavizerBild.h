#pragma once
// The interpreter's picture layer: its badge and subtitles, drawn over every outgoing frame.
// The interpreter hands one to the frame pipeline while it runs; the output stage reads the
// badge's corner and calls zeichne. Thread: pipeline queue; the corner is guarded by sperre.
// zeichne gives none when the badge or a buffer cannot be made.
// Interface only until the interpreter subsystem arrives: nothing in the app sets one yet.

#include <mutex>
#include <optional>
#include <vector>

#include "CameraFraming/FrameCropper.h"
#include "CameraFraming/Image.h"
#include "NorvKamera/interpreter-ui/UebersetzenWahl.h"
#include "base/PixelBuffer.h"

namespace tessora {

class ZudadavizerBild {
public:
    virtual ~ZudadavizerBild() = default;

    KennzeichenEcke ecke() const {
        std::lock_guard lock(sperre);
        return eckeWert;
    }
    void setzeEcke(KennzeichenEcke ecke) {
        std::lock_guard lock(sperre);
        eckeWert = ecke;
    }

    // A new buffer of the picture's size from the layer's own pool: the picture, then badge and
    // subtitles, then the extra layers (the transcript badge) over them. The cropper is the
    // rendering context.
    virtual std::optional<base::PixelBuffer> zeichne(const base::PixelBuffer& bild,
                                                     const FrameCropper& kontext,
                                                     const std::vector<Image>& ebenen) = 0;

protected:
    mutable std::mutex sperre;
    KennzeichenEcke eckeWert = KennzeichenEcke::obenRechts;  // guarded by sperre
};

}  // namespace tessora
