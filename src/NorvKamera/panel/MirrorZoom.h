#pragma once
// `MirrorZoom.pinned`, set by a host on its MirrorZoomControl: the zoom bar stays visible. No
// view of the panel sets it. Thread: main.

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tessora {

class MirrorZoomAttached final : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool pinned READ pinned WRITE setPinned NOTIFY pinnedChanged)

public:
    explicit MirrorZoomAttached(QObject* parent) : QObject(parent) {}

    bool pinned() const { return m_pinned; }
    void setPinned(bool pinned) {
        if (pinned == m_pinned) return;
        m_pinned = pinned;
        Q_EMIT pinnedChanged();
    }

Q_SIGNALS:
    void pinnedChanged();

private:
    bool m_pinned = false;
};

class MirrorZoom : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("MirrorZoom is only an attached property")
    QML_ATTACHED(MirrorZoomAttached)

public:
    static MirrorZoomAttached* qmlAttachedProperties(QObject* object) {
        return new MirrorZoomAttached(object);
    }
};

}  // namespace tessora
