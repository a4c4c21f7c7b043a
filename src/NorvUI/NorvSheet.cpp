/*
 * Implements the sheet's attached properties and the proxy that scrolls a frame's body. Both the
 * height limit and the proxy are found by walking up the parent items from the asking item, so the
 * nearest one set wins.
 */
#include "NorvUI/NorvSheet.h"

#include <QQuickItem>
#include <QtQml/qqml.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessora {

NorvScrollProxy::NorvScrollProxy(QQuickItem& body, QObject* parent)
    : QObject(parent), m_body(&body) {}

qreal NorvScrollProxy::contentYFor(qreal itemY, qreal itemHeight, qreal viewHeight,
                                   qreal contentHeight, qreal anchor) {
    // An item at 500, 100 high, in a view of 300 with anchor 0.5 gives 500 + 50 - 150 = 400.
    const qreal wanted = itemY + itemHeight * anchor - viewHeight * anchor;
    // Content shorter than the view would make the upper bound negative; the inner maximum keeps
    // the range valid and the position at 0.
    return std::clamp(wanted, 0.0, std::max(0.0, contentHeight - viewHeight));
}

void NorvScrollProxy::scrollTo(QQuickItem* item, qreal anchor) {
    if (!item || !m_body) return;
    auto* content = m_body->property("contentItem").value<QQuickItem*>();
    if (!content) return;
    // Mapped into the content item, whose coordinates don't shift with scrolling, so the result
    // serves directly as a contentY.
    const QPointF at = item->mapToItem(content, QPointF(0, 0));
    m_body->setProperty("contentY",
                        contentYFor(at.y(), item->height(), m_body->height(),
                                    m_body->property("contentHeight").toReal(), anchor));
}

NorvSheetAttached* NorvSheet::qmlAttachedProperties(QObject* object) {
    return new NorvSheetAttached(object);
}

NorvSheetAttached* NorvSheet::attachedTo(QObject* object, bool create) {
    // QML keeps one attached object per item; ask it so that C++ and QML share it
    if (auto* attached = qobject_cast<NorvSheetAttached*>(
            qmlAttachedPropertiesObject<NorvSheet>(object, create))) {
        return attached;
    }
    if (!object) return nullptr;
    // without QML (a test of the C++ alone) the object is ours to find or make
    auto* attached = object->findChild<NorvSheetAttached*>(QString(), Qt::FindDirectChildrenOnly);
    if (!attached && create) attached = new NorvSheetAttached(object);
    return attached;
}

std::optional<double> NorvSheet::maxHeightAbove(const QQuickItem* item) {
    for (; item; item = item->parentItem()) {
        // Passing false keeps this lookup from creating attached objects on the items it passes.
        auto* attached = attachedTo(const_cast<QQuickItem*>(item), false);
        // Tests whether a maximum is set, not its value, so an explicit 0 also ends the search.
        if (attached && attached->explicitMaxHeight()) return attached->explicitMaxHeight();
    }
    return std::nullopt;
}

NorvSheetAttached::NorvSheetAttached(QObject* attachee) : QObject(attachee) {
    if (auto* item = qobject_cast<QQuickItem*>(attachee)) {
        connect(item, &QQuickItem::parentChanged, this, &NorvSheetAttached::scrollProxyChanged);
    }
}

qreal NorvSheetAttached::maxHeight() const {
    return m_maxHeight.value_or(std::numeric_limits<qreal>::quiet_NaN());
}

void NorvSheetAttached::setMaxHeight(qreal height) {
    // NaN is what the getter reports while unset, so writing it back means unset. It must be
    // caught before the comparison below, as NaN equals nothing, itself included.
    if (std::isnan(height)) {
        resetMaxHeight();
        return;
    }
    if (m_maxHeight == height) return;
    m_maxHeight = height;
    Q_EMIT maxHeightChanged();
}

void NorvSheetAttached::resetMaxHeight() {
    if (!m_maxHeight) return;
    m_maxHeight.reset();
    Q_EMIT maxHeightChanged();
}

QQuickItem* NorvSheetAttached::scrollBody() const { return m_body; }

void NorvSheetAttached::setScrollBody(QQuickItem* body) {
    if (body == m_body) return;
    m_body = body;
    // A proxy is bound to one body for life, so a new body needs a new proxy.
    delete m_proxy;
    m_proxy = body ? new NorvScrollProxy(*body, this) : nullptr;
    Q_EMIT scrollBodyChanged();
    Q_EMIT scrollProxyChanged();
}

NorvScrollProxy* NorvSheetAttached::scrollProxy() const {
    for (auto* item = qobject_cast<QQuickItem*>(parent()); item; item = item->parentItem()) {
        auto* attached = NorvSheet::attachedTo(item, false);
        // Once the body item is destroyed its guarded pointer is null, and the search goes on
        // upwards past the leftover proxy.
        if (attached && attached->m_proxy && attached->m_body) return attached->m_proxy;
    }
    return nullptr;
}

}  // namespace tessora
