#include "NorvKamera/camera/SourcePreview.h"

#include <utility>

namespace tessora {

void SourcePreview::setImage(QImage image) {
    // Comparing pictures would cost a pass over the pixels; only none-to-none is no change.
    if (image.isNull() && m_image.isNull()) return;
    m_image = std::move(image);
    Q_EMIT imageChanged();
}

void SourcePreview::setSourceSize(QSizeF size) {
    if (size == m_sourceSize) return;
    m_sourceSize = size;
    Q_EMIT sourceSizeChanged();
}

void SourcePreview::setCrop(QRectF crop) {
    if (crop == m_crop) return;
    m_crop = crop;
    Q_EMIT cropChanged();
}

void SourcePreview::setFace(std::optional<QRectF> face) {
    if (face == m_face) return;
    m_face = face;
    Q_EMIT faceChanged();
}

}  // namespace tessora
