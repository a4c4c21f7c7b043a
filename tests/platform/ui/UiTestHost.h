#pragma once
// The tests' host: UiProbe's one host of the process in the test environment (offscreen,
// software renderer, fixed clock, frozen animations); and a loader for small QML windows.

#include <QByteArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/ui/QmlHost.h"
#include "support/ui/UiProbe.h"

namespace tessora::platform::test {

inline QmlHost& uiHost() { return tessora::test::UiProbe::host(); }

// A window from QML text; nullptr (and a test failure naming the errors) when it does not load.
inline std::unique_ptr<QQuickWindow> loadWindow(const QByteArray& qml,
                                                const QVariantMap& properties = {}) {
    auto& host = uiHost();
    host.clearQmlErrors();
    QQmlComponent component(&host.engine());
    component.setData(qml, QUrl(QStringLiteral("qrc:/tests/View.qml")));
    // Qt 6.4 crashes creating from a component that did not load
    std::unique_ptr<QObject> made(
        component.isReady() ? component.createWithInitialProperties(properties) : nullptr);
    auto* window = qobject_cast<QQuickWindow*>(made.get());
    if (!window) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    made.release();
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    return std::unique_ptr<QQuickWindow>(window);
}

// The first item named so, depth first over the visual children (Repeater's delegates are no
// QObject children of their row).
inline QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
        if (auto* found = findItem(child, name)) return found;
    }
    return nullptr;
}

inline std::string qmlErrors() {
    return uiHost().qmlErrors().join(QLatin1Char('\n')).toStdString();
}

}  // namespace tessora::platform::test
