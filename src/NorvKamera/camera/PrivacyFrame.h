#pragma once
// The picture the pipeline sends instead of the live one while a privacy mode or auto-away is on:
// rendered once per mode, sign and output format and sent again from a cache. Owned by the frame
// pipeline, which invalidates the cache on the changes that alter the picture.
// Thread: pipeline queue. render gives none (and logs why) when no picture can be made.
// Least layer, completed with the privacy frame: frozen, away and black all send a black
// picture; live passes the given picture through.

#include <optional>

#include "CameraFraming/FrameCropper.h"
#include "NorvKamera/backgrounds/AwaySignFace.h"
#include "NorvKamera/camera/StreamFormatSpec.h"
#include "NorvKamera/core/PrivacyMode.h"
#include "NorvKamera/masks/PrivacyRenderer.h"
#include "base/PixelBuffer.h"

namespace tessora {

class PrivacyFrame {
public:
    struct Request {
        // away while auto-away is on, else the mode the user chose.
        PrivacyMode mode = PrivacyMode::live;
        const AwaySign::Face& sign;
        // Wall-clock seconds the away time counts from.
        double awaySince = 0;
        const StreamFormatSpec& output;
        // The last live picture, when there is one.
        const base::PixelBuffer* lastLive = nullptr;
        // The rendering context; none when no cropper can be made.
        const FrameCropper* cropper = nullptr;
    };

    explicit PrivacyFrame(base::PixelAllocator allocator = {});

    // The picture to send now; picture is the live frame just rendered, none from the ticker.
    std::optional<base::PixelBuffer> render(const std::optional<base::PixelBuffer>& picture,
                                            const Request& request);
    void invalidate() { m_cached.reset(); }
    bool isCached() const { return m_cached.has_value(); }

    // The AI flag of a privacy picture: black never shows AI content, the others show the last
    // live picture's.
    static bool showsAI(bool autoAway, PrivacyMode privacy, bool hasLastLive, bool lastLiveAI);

private:
    struct Entry {
        PrivacyMode mode;
        AwaySign::Face sign;
        StreamFormatSpec size;
        base::PixelBuffer buffer;
    };

    std::optional<Entry> m_cached;
    PrivacyRenderer m_renderer;
};

}  // namespace tessora
