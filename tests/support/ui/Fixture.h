#pragma once
// A view fixture (tests/fixtures/ui/<module>/<state>.json) as read: which view, its size, light
// or dark, the clock, the "model" object for the view's binder and the actions that lead to the
// named state. A malformed file gives the path of the first bad key. Thread: any.

#include <optional>
#include <variant>
#include <vector>

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QSize>
#include <QString>

namespace tessora::test {

struct FixtureAction {
    enum class Kind { click, press, hover, key, wheel, set, advance };
    Kind kind = Kind::click;
    // Its key path, "actions[2]", for messages.
    QString path;
    // The objectName of the item it acts on (click, press, hover, wheel, set).
    QString name;
    Qt::MouseButton button = Qt::LeftButton;      // click, press
    Qt::KeyboardModifiers modifiers;               // click, press, key
    Qt::Key key = Qt::Key_unknown;                 // key
    int angleY = 0;                                // wheel
    QString property;                              // set
    QJsonValue value;                              // set
    double seconds = 0;                            // advance
};

struct Fixture {
    QString view;
    // Absent: the root's implicit size.
    std::optional<QSize> size;
    bool dark = false;
    QDateTime clock = QDateTime::fromString(QStringLiteral("2026-05-04T14:37:00+02:00"),
                                            Qt::ISODate);
    QJsonObject model;
    std::vector<FixtureAction> actions;

    // The error is "<key path>: <what is wrong>", or names the file.
    static std::variant<Fixture, QString> read(const QString& file);
    static std::variant<Fixture, QString> parse(const QByteArray& json);
};

}  // namespace tessora::test
