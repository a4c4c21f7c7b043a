#include "NorvKamera/backgrounds/BackgroundLayer.h"

#include <QImage>

#include "NorvKamera/backgrounds/Backdrop.h"
#include "NorvKamera/backgrounds/BackdropRenderer.h"

namespace tessora {

const BackgroundLayer& BackgroundLayer::placeholder() {
    // A function-local static: C++ makes its first initialisation thread-safe.
    static const BackgroundLayer neutral = [] {
        BackgroundLayer layer;
        layer.id = base::Uuid::random();
        // A default backdrop is exactly the first gradient, without logo or titles.
        const auto drawn = BackdropRenderer::render(Backdrop{}, {.width = 640, .height = 360});
        if (drawn)
            layer.image = imageOf(*drawn);
        return layer;
    }();
    return neutral;
}

Image BackgroundLayer::imageOf(const QImage& rendered) {
    if (rendered.format() != QImage::Format_ARGB32_Premultiplied || rendered.isNull())
        return {};
    // QImage's premultiplied ARGB32 is B, G, R, A in memory on our little-endian hosts.
    const cv::Mat view(rendered.height(), rendered.width(), CV_8UC4,
                       const_cast<uchar*>(rendered.constBits()),
                       static_cast<std::size_t>(rendered.bytesPerLine()));
    return {.pixels = view.clone(), .origin = {0, 0}, .extent = view.size()};
}

}  // namespace tessora
