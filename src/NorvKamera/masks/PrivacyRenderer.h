#pragma once
// The parts of the privacy picture: its buffer, the blurred camera picture, a picture file as
// background and the sign's texts. The frame pipeline's privacy frame calls them when it renders
// a new picture. Thread: pipeline queue for makePixelBuffer (its pool); the rest keep no state.
// Failures give none. Least layer until the masks subsystem arrives: drawSign draws only the
// title and the detail, centred; the card, the symbol and the time text come with it.

#include <filesystem>
#include <optional>

#include <opencv2/core/types.hpp>

#include "CameraFraming/Image.h"
#include "NorvKamera/backgrounds/AwaySignFace.h"
#include "NorvKamera/backgrounds/BGRAPufferVorrat.h"
#include "base/PixelBuffer.h"

namespace tessora {

class PrivacyRenderer {
public:
    explicit PrivacyRenderer(base::PixelAllocator allocator = {});

    // A BGRA buffer of that size from the renderer's pool.
    std::optional<base::PixelBuffer> makePixelBuffer(int width, int height);

    // The picture blurred (radius referenceLength ÷ 22, edges repeated), darkened by 0.25 and
    // desaturated to 0.6, cut to rect. The pipeline passes the output height and rectangle.
    static Image blurredCamera(const Image& image, double referenceLength, const cv::Rect& rect);

    // The picture file scaled to fill rect, centred and cut to it; none when it cannot be read.
    static std::optional<Image> imageBackground(const std::filesystem::path& file,
                                                const cv::Rect& rect);

    // Text style 2 draws dark text, any other light text; 0 adds a drop shadow. Fonts need the
    // Qt GUI application: without one nothing is drawn.
    static void drawSign(const AwaySign::Face& face, double awaySince, int textStyle,
                         base::PixelBuffer& buffer);

private:
    BGRAPufferVorrat m_buffers;
};

}  // namespace tessora
