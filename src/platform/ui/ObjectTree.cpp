/*
 * Walks a window's item tree and turns the items that have an objectName into JSON objects, or
 * into text with one object per line. The text form takes its entries from dump, so both show the
 * same items in the same order, and typeName gives each entry its QML type. No result is kept
 * between calls: each one reads the items as they are at that moment.
 */
#include "platform/ui/ObjectTree.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaClassInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>

#include <array>

namespace tessora::platform {

namespace {

// Fixes the order in the text, since QJsonObject sorts its keys by name. A key added to entryFor
// but not here stays out of the lines.
constexpr std::array keys{"objectName", "type", "visible", "enabled", "text",
                          "checked",    "x",    "y",       "width",   "height"};

QString stripNamespace(QString name) {
    const auto at = name.lastIndexOf(QLatin1String("::"));
    return at < 0 ? name : name.mid(at + 2);
}

QJsonObject entryFor(const QQuickItem& item) {
    // The position includes the transforms of the ancestors; width and height below are the item's
    // own, unscaled.
    const QPointF position = item.mapToScene(QPointF(0, 0));
    const QVariant text = item.property("text");
    const QVariant checked = item.property("checked");
    // A property that is missing or no bool, such as a number, reads as unchecked.
    return {
        {"objectName", item.objectName()},
        {"type", ObjectTree::typeName(item)},
        {"visible", item.isVisible()},
        {"enabled", item.isEnabled()},
        {"text", text.canConvert<QString>() ? text.toString() : QString()},
        {"checked", checked.metaType() == QMetaType::fromType<bool>() && checked.toBool()},
        {"x", position.x()},
        {"y", position.y()},
        {"width", item.width()},
        {"height", item.height()},
    };
}

void collect(const QQuickItem& item, std::vector<QJsonObject>& out) {
    // An item without a name is left out, but its children are still visited.
    if (!item.objectName().isEmpty()) out.push_back(entryFor(item));
    for (const QQuickItem* child : item.childItems()) collect(*child, out);
}

// A value as its compact JSON text, for writing keys in a fixed order.
QByteArray jsonText(const QJsonValue& value) {
    // QJsonDocument takes only an array or object at the top, so the value goes into an array and
    // the brackets are cut off: ["a"] becomes "a", with its quotes and escapes.
    QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

}  // namespace

QString ObjectTree::typeName(const QObject& object) {
    const QMetaObject* meta = object.metaObject();
    const QString className = QString::fromLatin1(meta->className());
    // a QML file's type is "<File>_QMLTYPE_<n>"; an inline object with own members "<C++>_QML_<n>"
    static const QRegularExpression composite(QStringLiteral("^(.+)_QMLTYPE_\\d+$"));
    // Button_QMLTYPE_12 gives Button.
    if (const auto match = composite.match(className); match.hasMatch()) return match.captured(1);
    for (; meta; meta = meta->superClass()) {
        const int at = meta->indexOfClassInfo("QML.Element");
        // indexOfClassInfo also searches the base classes, and gives -1 where nothing is found;
        // both lie below this class's own offset.
        if (at < meta->classInfoOffset()) continue;  // inherited: the subclass has none of its own
        const QString element = QString::fromLatin1(meta->classInfo(at).value());
        if (element == QLatin1String("anonymous")) continue;
        if (element == QLatin1String("auto")) {
            return stripNamespace(QString::fromLatin1(meta->className()));
        }
        return element;
    }
    static const QRegularExpression inlineType(QStringLiteral("_QML_\\d+$"));
    // Reached when no class in the chain has a usable element name: app::Gauge_QML_3 gives Gauge.
    return stripNamespace(QString(className).remove(inlineType));
}

std::vector<QJsonObject> ObjectTree::dump(QQuickWindow& window) {
    std::vector<QJsonObject> out;
    collect(*window.contentItem(), out);
    return out;
}

QByteArray ObjectTree::jsonLines(QQuickWindow& window, std::optional<QPoint> screenOffset) {
    QByteArray lines;
    for (const QJsonObject& entry : dump(window)) {
        QByteArray line = "{";
        for (const char* key : keys) {
            if (line.size() > 1) line += ',';
            line += '"' + QByteArray(key) + "\":" + jsonText(entry.value(QLatin1String(key)));
        }
        // An item at x 10 in a window at screen x 200 gets screenX 210.
        if (screenOffset) {
            line += ",\"screenX\":" +
                    jsonText(entry.value(QLatin1String("x")).toDouble() + screenOffset->x());
            line += ",\"screenY\":" +
                    jsonText(entry.value(QLatin1String("y")).toDouble() + screenOffset->y());
        }
        lines += line + "}\n";
    }
    return lines;
}

}  // namespace tessora::platform
