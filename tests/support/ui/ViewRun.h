#pragma once
// One registered view loaded from a fixture into a window of its own, the same way for
// tools/shot and for UiProbe: the fixture's clock and appearance, the binder's models, the
// root's size, then the fixture's actions in order. Errors are either the fixture's (a usage
// error: an unknown view or key, an item that is not there) or QML's (errors and warnings while
// loading or acting). Thread: main; the host must be in the test environment.

#include <memory>
#include <optional>
#include <variant>

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

#include "support/ui/Fixture.h"

class QObject;
class QQuickItem;
class QQuickWindow;

namespace tessora::platform {
class QmlHost;
}

namespace tessora::test {

class ViewCatalogue;

// The first item named so, depth first over the visual children (a Repeater's delegates are no
// QObject children of their row); none without one.
QQuickItem* findItem(QQuickItem* root, const QString& name);

class ViewRun {
public:
    struct Error {
        enum class Kind { fixture, qml };
        Kind kind;
        QString message;
    };

    // Loads and shows the view and applies the fixture's actions.
    static std::variant<std::unique_ptr<ViewRun>, Error> load(platform::QmlHost& host,
                                                              const ViewCatalogue& catalogue,
                                                              const Fixture& fixture);
    ~ViewRun();

    ViewRun(const ViewRun&) = delete;
    ViewRun& operator=(const ViewRun&) = delete;

    QQuickWindow& window() { return *m_window; }
    QObject* root() { return m_root; }
    // The first item of that objectName, depth first from the window's content.
    QQuickItem* find(const QString& objectName) const;

    // The fixture's actions; an item that is not there (or a property it lacks) is the error.
    std::optional<QString> apply(const FixtureAction& action);
    std::optional<QString> click(const QString& name, Qt::MouseButton button = Qt::LeftButton,
                                 Qt::KeyboardModifiers modifiers = {});
    // Held until the run ends.
    std::optional<QString> press(const QString& name, Qt::MouseButton button = Qt::LeftButton,
                                 Qt::KeyboardModifiers modifiers = {});
    std::optional<QString> hover(const QString& name);
    std::optional<QString> wheel(const QString& name, int angleY);
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {});
    std::optional<QString> set(const QString& name, const QString& property,
                               const QVariant& value);
    // The clock's due ticks and the frozen animations, then what they set off.
    void advance(double seconds);

    // Lets posted events, deferred deletes and the layouts' polish run.
    void settle();
    // The window as an RGBA image of exactly its size, alpha kept.
    QImage grab();

private:
    ViewRun(platform::QmlHost& host, std::optional<QSize> size);
    // The window takes the fixture's size, or the root's implicit size.
    void fitSize();
    // Where a pointer acts on the item: its centre in window coordinates.
    std::optional<QPoint> centre(const QString& name) const;

    platform::QmlHost& m_host;
    std::optional<QSize> m_size;
    std::unique_ptr<QObject> m_models;
    std::unique_ptr<QQuickWindow> m_window;
    QObject* m_root = nullptr;
};

}  // namespace tessora::test
