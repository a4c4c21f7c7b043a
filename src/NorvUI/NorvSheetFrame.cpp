/*
 * Computes a sheet frame's height from its natural height and the maximum that applies to it. It
 * watches the frame and all its ancestors, since a maximum set on any of them, or a move to
 * another parent, can change the result. Either event leads to resolve(), which signals only when
 * the maximum differs.
 */
#include "NorvUI/NorvSheetFrame.h"

#include <QQuickItem>

#include "NorvUI/NorvSheet.h"
#include "NorvUI/NorvSheetHeight.h"

namespace tessora {

NorvSheetFrame::NorvSheetFrame(QObject* parent)
    : QObject(parent), m_maxHeight(NorvSheetHeight::current()) {}

// Watched items can outlive this object, so their connections are cut before its members go.
NorvSheetFrame::~NorvSheetFrame() {
    for (const auto& connection : m_watches) disconnect(connection);
}

QQuickItem* NorvSheetFrame::frame() const { return m_frame; }

void NorvSheetFrame::setFrame(QQuickItem* frame) {
    if (frame == m_frame) return;
    m_frame = frame;
    Q_EMIT frameChanged();
    watch();
}

void NorvSheetFrame::setNaturalHeight(qreal height) {
    if (height == m_naturalHeight) return;
    m_naturalHeight = height;
    Q_EMIT heightChanged();
}

qreal NorvSheetFrame::height() const { return NorvSheetHeight::height(m_naturalHeight, m_maxHeight); }

qreal NorvSheetFrame::minimumHeight() { return NorvSheetHeight::minimum; }

void NorvSheetFrame::watch() {
    // The chain is rebuilt from scratch, or former ancestors would still trigger this object and
    // current ones would do so twice.
    for (const auto& connection : m_watches) disconnect(connection);
    m_watches.clear();
    for (QQuickItem* item = m_frame; item; item = item->parentItem()) {
        // made here if QML set none yet, so that a later assignment is seen
        NorvSheetAttached* attached = NorvSheet::attachedTo(item, true);
        if (attached) {
            m_watches.push_back(connect(attached, &NorvSheetAttached::maxHeightChanged, this,
                                        &NorvSheetFrame::resolve));
        }
        m_watches.push_back(
            connect(item, &QQuickItem::parentChanged, this, &NorvSheetFrame::watch));
    }
    // Runs for a null frame too: nothing is watched then, and no explicit maximum is found.
    resolve();
}

void NorvSheetFrame::resolve() {
    const qreal maxHeight = NorvSheetHeight::effectiveMaximum(NorvSheet::maxHeightAbove(m_frame),
                                                              NorvSheetHeight::current());
    if (maxHeight == m_maxHeight) return;
    m_maxHeight = maxHeight;
    Q_EMIT heightChanged();
}

}  // namespace tessora
