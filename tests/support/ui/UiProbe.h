#pragma once
// View tests: loads a fixture in-process the way tools/shot does and lets the test act on the
// view and read it back (items by objectName, pixels of a grab, accessibility, the object tree).
// Tests that load QML get their QApplication here (host()), never from a plain QCoreApplication.
// A fixture that does not load, or a QML warning while the probe lives, fails the test
// (expectQmlErrors() allows the latter). Thread: the test's main thread.
//
//     UiProbe probe(QStringLiteral("NorvUI/gallery.json"));
//     ASSERT_TRUE(probe.loaded());
//     probe.advance(8);
//     EXPECT_TRUE(probe.find(QStringLiteral("retryButton"))->isEnabled());

#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class QAccessibleInterface;
class QByteArray;
class QQuickItem;
class QQuickWindow;

namespace tessora::platform {
class QmlHost;
}

namespace tessora::test {

class ViewRun;

class UiProbe {
public:
    // The process's one host in the test environment, with every registered view's module;
    // made on first use and kept for the process.
    static platform::QmlHost& host();

    // A fixture file: relative paths are taken under tests/fixtures/ui/ of the source tree.
    explicit UiProbe(const QString& fixtureFile);
    // A fixture given as JSON text.
    static UiProbe fromJson(const QByteArray& json);
    ~UiProbe();
    UiProbe(UiProbe&&) noexcept;
    UiProbe& operator=(UiProbe&&) noexcept;

    bool loaded() const { return m_run != nullptr; }
    // Why it did not load.
    const QString& error() const { return m_error; }

    QQuickWindow* window() const;
    QObject* root() const;
    QQuickItem* find(const QString& objectName) const;

    // Each fails the test when no item has that name.
    void click(const QString& name, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = {});
    void press(const QString& name, Qt::MouseButton button = Qt::LeftButton);
    void hover(const QString& name);
    void wheel(const QString& name, int angleY);
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {});
    void advance(double seconds);

    QImage grab() const;
    // A pixel of a fresh grab, in window coordinates.
    QColor pixel(int x, int y) const;
    // Null for an item that sets no Accessible property: the offscreen platform runs no
    // accessibility bridge, so controls make their accessible objects only when a view asks.
    QAccessibleInterface* accessible(const QString& name) const;
    std::vector<QJsonObject> tree() const;

    // The QML warnings seen since the load; allows them for this probe.
    QStringList expectQmlErrors();

private:
    UiProbe() = default;
    void load(const QByteArray& json, const QString& origin);
    void report(const std::optional<QString>& error) const;

    std::unique_ptr<ViewRun> m_run;
    QString m_error;
    bool m_qmlErrorsExpected = false;
};

}  // namespace tessora::test
