#include "NorvKamera/masks/MaskPreviewItem.h"

#include <algorithm>

#include <QAccessible>
#include <QCoreApplication>
#include <QPainter>
#include <QtQml/qqml.h>

#include "platform/ui/SystemStyle.h"

namespace tessora {

namespace {

// Qt Quick's Accessible attached object. Its class is no public C++ API, so it is found by its
// meta-type name, which Qt Quick registers once its types are first used: none before that.
QObject* accessibleOf(QObject* item) {
    const QMetaType type = QMetaType::fromName("QQuickAccessibleAttached*");
    const QMetaObject* meta = type.isValid() ? type.metaObject() : nullptr;
    if (meta == nullptr)
        return nullptr;
    const auto attach = qmlAttachedPropertiesFunction(item, meta);
    return attach ? qmlAttachedPropertiesObject(item, attach, true) : nullptr;
}

}  // namespace

MaskPreviewItem::MaskPreviewItem(QQuickItem* parent)
    : MaskItem(parent),
      m_accent(platform::SystemStyle::color(platform::SystemStyle::Colour::accent, false)) {}

void MaskPreviewItem::componentComplete() {
    MaskItem::componentComplete();
    if (!describe()) {
        // Made by the first QML file that uses Qt Quick: its types are registered once that
        // file is complete.
        QMetaObject::invokeMethod(this, [this] { describe(); }, Qt::QueuedConnection);
    }
}

bool MaskPreviewItem::describe() {
    // One element for the whole picture: nothing inside it is read out on its own.
    QObject* accessible = accessibleOf(this);
    if (accessible == nullptr)
        return false;
    accessible->setProperty("role", QVariant::fromValue(QAccessible::Graphic));
    accessible->setProperty("name", QCoreApplication::translate("MaskPreview", "Vorschau"));
    return true;
}

void MaskPreviewItem::setSourceSize(const QSizeF& size) {
    if (size == m_sourceSize)
        return;
    m_sourceSize = size;
    redraw();
    Q_EMIT sourceSizeChanged();
}

void MaskPreviewItem::setCrop(const QRectF& crop) {
    if (crop == m_crop)
        return;
    m_crop = crop;
    redraw();
    Q_EMIT cropChanged();
}

void MaskPreviewItem::setAccent(const QColor& accent) {
    if (accent == m_accent)
        return;
    m_accent = accent;
    redraw();
    Q_EMIT accentChanged();
}

void MaskPreviewItem::paint(QPainter* painter) {
    // The source's aspect ratio, fitted into the item and centred in it.
    const QSizeF space = boundingRect().size();
    if (space.isEmpty())
        return;
    const double aspect = MaskDrawing::previewAspect(m_sourceSize);
    const int width = static_cast<int>(std::min(space.width(), space.height() * aspect));
    const QImage drawn =
        MaskDrawing::preview(mask(), sources(), m_sourceSize, m_crop, width, m_accent);
    if (drawn.isNull())
        return;
    painter->drawImage(QPointF((space.width() - drawn.width()) / 2,
                               (space.height() - drawn.height()) / 2),
                       drawn);
}

}  // namespace tessora
