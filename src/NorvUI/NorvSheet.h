#pragma once
// The sheet frame's attached properties. `NorvSheet.maxHeight` set on an item replaces the
// screen fitting for every frame inside it (undefined restores it); a frame reads it from the
// nearest ancestor, itself included, that sets it. `NorvSheet.scrollProxy` is, for an item in a
// frame's body, the handle that scrolls the body (`scrollTo(item, anchor)`), and null anywhere
// else; the frame marks its body with `NorvSheet.scrollBody`. Thread: main.

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQuickItem;
Q_MOC_INCLUDE(<QQuickItem>)

namespace tessora {

class NorvSheetAttached;

// Scrolls one frame's body (a Flickable) so that an item of its content shows at an anchor of
// the visible area: 0 its top edge at the top, 0.5 its middle in the middle, 1 its bottom edge
// at the bottom.
class NorvScrollProxy : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
public:
    explicit NorvScrollProxy(QQuickItem& body, QObject* parent = nullptr);

    Q_INVOKABLE void scrollTo(QQuickItem* item, qreal anchor = 0);

    static qreal contentYFor(qreal itemY, qreal itemHeight, qreal viewHeight,
                             qreal contentHeight, qreal anchor);

private:
    QPointer<QQuickItem> m_body;
};

class NorvSheet : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("NorvSheet is only an attached property")
    QML_ATTACHED(tessora::NorvSheetAttached)
public:
    static NorvSheetAttached* qmlAttachedProperties(QObject* object);
    // The item's attached object; made when `create`, else null where QML set none.
    static NorvSheetAttached* attachedTo(QObject* object, bool create);
    // The explicit maximum of the nearest ancestor (the item itself included) that sets one.
    static std::optional<double> maxHeightAbove(const QQuickItem* item);
};

class NorvSheetAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(qreal maxHeight READ maxHeight WRITE setMaxHeight RESET resetMaxHeight NOTIFY
                   maxHeightChanged)
    Q_PROPERTY(QQuickItem* scrollBody READ scrollBody WRITE setScrollBody NOTIFY scrollBodyChanged)
    Q_PROPERTY(tessora::NorvScrollProxy* scrollProxy READ scrollProxy NOTIFY scrollProxyChanged)
public:
    explicit NorvSheetAttached(QObject* attachee);

    // NaN while unset.
    qreal maxHeight() const;
    std::optional<double> explicitMaxHeight() const { return m_maxHeight; }
    void setMaxHeight(qreal height);
    void resetMaxHeight();

    QQuickItem* scrollBody() const;
    void setScrollBody(QQuickItem* body);
    // The proxy of the nearest ancestor that is a frame's body, or null.
    NorvScrollProxy* scrollProxy() const;

Q_SIGNALS:
    void maxHeightChanged();
    void scrollBodyChanged();
    void scrollProxyChanged();

private:
    std::optional<double> m_maxHeight;
    QPointer<QQuickItem> m_body;
    NorvScrollProxy* m_proxy = nullptr;
};

}  // namespace tessora
