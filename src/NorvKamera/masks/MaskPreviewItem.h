#pragma once
// `MaskPreviewItem { mask; image; sourceSize; crop; accent }`: the settings' small preview of a
// mask over the source picture with the output crop, as MaskDrawing::preview draws it, in the
// source's aspect ratio fitted and centred in the item. One accessibility element, "Vorschau".
// Thread: main (see MaskItem).

#include <QColor>
#include <QRectF>
#include <QSizeF>

#include "NorvKamera/masks/MaskItem.h"

namespace tessora {

class MaskPreviewItem : public MaskItem {
    Q_OBJECT
    QML_ELEMENT
    // The source picture's size in pixels and the output's crop in them.
    Q_PROPERTY(QSizeF sourceSize READ sourceSize WRITE setSourceSize NOTIFY sourceSizeChanged)
    Q_PROPERTY(QRectF crop READ crop WRITE setCrop NOTIFY cropChanged)
    // The outline's colour: the style's accent.
    Q_PROPERTY(QColor accent READ accent WRITE setAccent NOTIFY accentChanged)
public:
    explicit MaskPreviewItem(QQuickItem* parent = nullptr);

    QSizeF sourceSize() const { return m_sourceSize; }
    void setSourceSize(const QSizeF& size);
    QRectF crop() const { return m_crop; }
    void setCrop(const QRectF& crop);
    QColor accent() const { return m_accent; }
    void setAccent(const QColor& accent);

    void paint(QPainter* painter) override;

protected:
    // Names the item for assistive technology ("Vorschau", a graphic).
    void componentComplete() override;

Q_SIGNALS:
    void sourceSizeChanged();
    void cropChanged();
    void accentChanged();

private:
    QSizeF m_sourceSize;
    QRectF m_crop;
    QColor m_accent;

    // Whether the item could be named for assistive technology yet.
    bool describe();
};

}  // namespace tessora
