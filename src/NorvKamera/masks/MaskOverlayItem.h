#pragma once
// `MaskOverlayItem { mask; image; under }`: every covered place of a mask drawn over the picture
// beneath it, as MaskDrawing::overlay draws it, sized to the item. The mask editor lays it over
// its own picture of the source. Thread: main (see MaskItem).

#include "NorvKamera/masks/MaskItem.h"

namespace tessora {

class MaskOverlayItem : public MaskItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool under READ under WRITE setUnder NOTIFY underChanged)
public:
    explicit MaskOverlayItem(QQuickItem* parent = nullptr) : MaskItem(parent) {}

    bool under() const { return m_under; }
    void setUnder(bool under);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void underChanged();

private:
    bool m_under = false;
};

}  // namespace tessora
