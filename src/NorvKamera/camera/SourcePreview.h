#pragma once
// The uncropped camera picture for the crop and mask editors: the scaled-down frame, the
// frame's own size, the crop rectangle and the face box in source pixels (origin top left).
// Thread: main, its setters called by the PreviewHub. Each NOTIFY fires only on a real change;
// every new picture is one.

#include <optional>

#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QVariant>

namespace tessora {

class SourcePreview final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)
    Q_PROPERTY(QSizeF sourceSize READ sourceSize NOTIFY sourceSizeChanged)
    Q_PROPERTY(QRectF crop READ crop NOTIFY cropChanged)
    // A QRectF, or undefined when no face is known.
    Q_PROPERTY(QVariant face READ faceValue NOTIFY faceChanged)

public:
    explicit SourcePreview(QObject* parent = nullptr) : QObject(parent) {}

    // Null when there is none.
    const QImage& image() const { return m_image; }
    QSizeF sourceSize() const { return m_sourceSize; }
    QRectF crop() const { return m_crop; }
    const std::optional<QRectF>& face() const { return m_face; }
    QVariant faceValue() const { return m_face ? QVariant(*m_face) : QVariant(); }

    void setImage(QImage image);
    void setSourceSize(QSizeF size);
    void setCrop(QRectF crop);
    void setFace(std::optional<QRectF> face);

Q_SIGNALS:
    void imageChanged();
    void sourceSizeChanged();
    void cropChanged();
    void faceChanged();

private:
    QImage m_image;
    QSizeF m_sourceSize{0, 0};
    QRectF m_crop{0, 0, 0, 0};
    std::optional<QRectF> m_face;
};

}  // namespace tessora
