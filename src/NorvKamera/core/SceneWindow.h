#pragma once
// One window scene of the application (welcome, mask editor, settings): a Qt Quick window made
// on its first opening, never at start, and kept hidden when closed so the next opening is
// quick. It is also its view's model: the view reads title and note and calls close().
// Thread: main.

#include <memory>
#include <optional>

#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

class QQmlEngine;
class QQuickView;

namespace tessora {

class SceneWindow final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString note READ note CONSTANT)

public:
    struct Options {
        QString title;
        // What the view says while it is only a stand-in; logged once at the first opening.
        QString note;
        QUrl view;
        // None: the size of the content, centred on the screen.
        std::optional<QSize> size;
    };

    SceneWindow(QQmlEngine& engine, Options options, QObject* parent = nullptr);
    ~SceneWindow() override;

    SceneWindow(const SceneWindow&) = delete;
    SceneWindow& operator=(const SceneWindow&) = delete;

    // Makes the window on the first call, then shows it and brings it to the front.
    void open();
    Q_INVOKABLE void close();

    QString title() const { return m_options.title; }
    QString note() const { return m_options.note; }
    // Null until the first open().
    QQuickView* window() const { return m_window.get(); }

private:
    QQmlEngine& m_engine;
    Options m_options;
    std::unique_ptr<QQuickView> m_window;
};

}  // namespace tessora
