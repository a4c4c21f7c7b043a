#pragma once
// What the two mask views share: the mask they draw (a CameraMask in a QVariant from a view
// model), the picture under it, and the resolved sources the drawing reads. They take no mouse,
// touch or hover events. Thread: main; paint may run on the render thread and reads only the
// copies made here, the mask picture included (the picture cache is the main thread's; the
// sources are resolved in the polish step before each redraw).

#include <QImage>
#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "NorvKamera/masks/MaskDrawing.h"

namespace tessora {

class MaskItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ANONYMOUS
    // A CameraMask in a QVariant; anything else is the default mask.
    Q_PROPERTY(QVariant mask READ maskValue WRITE setMaskValue NOTIFY maskChanged)
    // The picture under the mask, which the blur fill shows blurred.
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
public:
    explicit MaskItem(QQuickItem* parent = nullptr);

    const CameraMask& mask() const { return m_mask; }
    void setMask(const CameraMask& mask);
    QVariant maskValue() const { return QVariant::fromValue(m_mask); }
    void setMaskValue(const QVariant& value);
    QImage image() const { return m_image; }
    void setImage(const QImage& image);

Q_SIGNALS:
    void maskChanged();
    void imageChanged();

protected:
    const MaskDrawing::Sources& sources() const { return m_sources; }
    // Draws again, the sources resolved anew first: a picture that failed is tried again.
    void redraw();
    // On the main thread before every frame that redraws the item.
    void updatePolish() override;

private:
    CameraMask m_mask;
    QImage m_image;
    MaskDrawing::Sources m_sources;
};

}  // namespace tessora
