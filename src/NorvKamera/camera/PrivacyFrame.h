#pragma once
// The picture the pipeline sends instead of the live one while a privacy mode or auto-away is on:
// the frozen last live picture, black, or the away sign over its background. Rendered once per
// mode, sign and output format (its rate included) and sent again from a cache, which follows no
// new live pictures: the frame pipeline drops it on the changes that alter the picture.
// Thread: pipeline queue. render gives none (and logs why) when no picture can be made.

#include <optional>

#include "CameraFraming/FrameCropper.h"
#include "NorvKamera/backgrounds/AwaySignFace.h"
#include "NorvKamera/core/PrivacyMode.h"
#include "NorvKamera/masks/PrivacyRenderer.h"
#include "base/PixelBuffer.h"
#include "camera-extension/protocol/StreamFormatSpec.h"

namespace tessora {

class PrivacyFrame {
public:
    struct Request {
        // away while auto-away is on, else the mode the user chose.
        PrivacyMode mode = PrivacyMode::live;
        const AwaySign::Face& sign;
        // Wall-clock seconds the away time counts from (awayTime).
        double awaySince = 0;
        const StreamFormatSpec& output;
        // The last live picture, when there is one: what frozen and blurred pictures show.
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

    // Where the away time counts from: the user's own away period when the user chose away,
    // else (auto-away) when auto-away began.
    static double awayTime(PrivacyMode chosen, double awaySince, double autoAwaySince);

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
