/*
 * Turns a backdrop description into the layer that goes behind the person. The backdrop is drawn
 * once as an opaque base picture, and when it plays videos a second time on a transparent ground,
 * to lie over the moving picture. Both results are copied into matrices the layer owns. The video
 * player is created and started last, so a failed drawing returns nothing and leaves no player
 * running.
 */
#include "BackdropLayer.h"

#include <QImage>
#include <opencv2/core/mat.hpp>

#include "NorvKamera/backgrounds/BackdropRenderer.h"
#include "base/Log.h"
#include "base/PixelBufferViews.h"

namespace tessora::camctl {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "camctl"};

// The renderer's premultiplied ARGB32 is B G R A in memory; the layer keeps its own copy.
Image imageOf(const QImage& picture) {
    // cv::Mat takes only a non-const pointer, hence the cast; the view is just read. The step
    // comes from bytesPerLine because rows may be padded.
    const cv::Mat view(picture.height(), picture.width(), CV_8UC4,
                       const_cast<uchar*>(picture.constBits()),
                       static_cast<std::size_t>(picture.bytesPerLine()));
    return {.pixels = view.clone(), .origin = {0, 0}, .extent = view.size()};
}

}  // namespace

std::optional<BackgroundLayer> backdropLayer(const Backdrop& backdrop,
                                             const LayerRequest& request) {
    // A video fill with an empty list counts as a still picture and gets neither overlay nor
    // player.
    const bool playsVideo = backdrop.fill.isVideo() && !backdrop.videos.empty();
    BackdropRenderer::Request render{
        .width = request.width, .height = request.height, .folder = request.folder};
    // The poster stands for the video until its first frame is decoded.
    std::optional<base::PixelBuffer> poster = VideoBackdropPlayer::stillImage(backdrop);
    if (poster) render.still = base::imageView(*poster);
    const auto picture = BackdropRenderer::render(backdrop, render);
    if (!picture) return std::nullopt;

    BackgroundLayer layer{.image = imageOf(*picture),
                          .ai = request.ai || backdrop.isAIPicture(),
                          .video = nullptr,
                          .overlay = std::nullopt,
                          .blur = backdrop.blur,
                          .id = base::Uuid::random()};
    if (playsVideo) {
        // The same request is used again, so size and folder match the base picture; the poster is
        // taken out because the video itself now fills that place.
        render.transparent = true;
        render.still.reset();
        const auto overlay = BackdropRenderer::render(backdrop, render);
        if (!overlay) return std::nullopt;
        layer.overlay = imageOf(*overlay);
        layer.video = std::make_shared<VideoBackdropPlayer>(
            backdrop.videos, VideoBackdropPlayer::Options{.mainQueue = request.mainQueue});
        layer.video->start();
    }
    log.notice("Hintergrund hinter dem Kamerabild an, KI-Bild %{bool}d, Videos %ld", layer.ai,
               static_cast<long>(playsVideo ? backdrop.videos.size() : 0));
    return layer;
}

}  // namespace tessora::camctl
