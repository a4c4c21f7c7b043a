#pragma once
// The object tree of a window for tests, shots and scripted desktop checks: every item with an
// objectName, depth first in child order, as {"objectName","type","visible","enabled","text",
// "checked","x","y","width","height"} in window coordinates, with effective visibility and
// enabled state; `text` is empty where the item has none. Thread: the window's (main).

#include <QByteArray>
#include <QJsonObject>
#include <QPoint>
#include <QString>

#include <optional>
#include <vector>

class QObject;
class QQuickWindow;

namespace tessora::platform {

class ObjectTree {
public:
    static std::vector<QJsonObject> dump(QQuickWindow& window);
    // One JSON line per item, keys in the order above; with a screen offset (the window's
    // position) each line also carries screenX and screenY.
    static QByteArray jsonLines(QQuickWindow& window,
                                std::optional<QPoint> screenOffset = std::nullopt);

    // The QML name of an object's type: a QML file's name, else the registered element name of
    // the nearest C++ class, else its class name without namespace.
    static QString typeName(const QObject& object);
};

}  // namespace tessora::platform
