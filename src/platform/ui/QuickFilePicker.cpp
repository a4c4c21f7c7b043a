/*
 * Shows a file dialog in its own window and hands the choice back through coroutines. Opening and
 * saving both await run, which builds the window, suspends until DialogEnd reports how the dialog
 * ended, and reads the chosen files before the window goes. The window, the component and
 * DialogEnd live in run's coroutine frame, so they last for exactly one request.
 */
#include "platform/ui/QuickFilePicker.h"

#include <QDir>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>

#include <QCoroSignal>

#include <memory>

#include "base/Log.h"

namespace tessora::platform {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "ui"};

const QUrl windowUrl(QStringLiteral("qrc:/qt/qml/Tessora/Platform/FilePickerWindow.qml"));

// The dialog's end as one signal: accepted, rejected, or its window closed.
class DialogEnd : public QObject {
    Q_OBJECT
public:
    // Set by the first ending; later ones are ignored, so a window hidden after an accept does not
    // turn it into a cancel.
    bool done = false;

Q_SIGNALS:
    void finished(bool accepted);

public Q_SLOTS:
    void accept() { finish(true); }
    void reject() { finish(false); }
    void windowVisible(bool visible) {
        // Showing the window reports true here and must not end the request.
        if (!visible) finish(false);
    }

private:
    void finish(bool accepted) {
        if (done) return;
        done = true;
        Q_EMIT finished(accepted);
    }
};

}  // namespace

// The engine is held by reference and must outlive the picker and its pending requests.
QuickFilePicker::QuickFilePicker(QQmlEngine& engine) : m_engine(engine) {}

QCoro::Task<std::optional<QuickFilePicker::Chosen>> QuickFilePicker::run(QString title, Mode mode,
                                                                        QStringList nameFilters,
                                                                        QString suggestedName) {
    const QString home = QDir::homePath();
    QVariantMap properties{
        {QStringLiteral("title"), title},
        {QStringLiteral("fileMode"), static_cast<int>(mode)},
        {QStringLiteral("currentFolder"), QUrl::fromLocalFile(home)},
    };
    // Without filters the property is not set at all, so the dialog keeps its own default.
    if (!nameFilters.isEmpty()) properties.insert(QStringLiteral("nameFilters"), nameFilters);
    if (mode == Mode::saveFile) {
        properties.insert(QStringLiteral("selectedFile"),
                          QUrl::fromLocalFile(pathInFolder(home, suggestedName)));
    }
    QQmlComponent component(&m_engine, windowUrl);
    // Qt 6.4 crashes creating from a component that did not load
    std::unique_ptr<QObject> made(
        component.isReady() ? component.createWithInitialProperties(properties) : nullptr);
    // A component that failed leaves `made` null, and the casts pass that on, so the one check on
    // `dialog` covers a failed load, a wrong root type and a missing dialog property.
    auto* window = qobject_cast<QQuickWindow*>(made.get());
    auto* dialog = window ? window->property("dialog").value<QObject*>() : nullptr;
    if (!dialog) {
        log.error("Dateiauswahl lässt sich nicht öffnen: %{public}s",
                  component.errorString().toStdString());
        co_return std::nullopt;
    }
    DialogEnd end;
    // Connected by name, since the dialog is known here only as a QObject.
    QObject::connect(dialog, SIGNAL(accepted()), &end, SLOT(accept()));
    QObject::connect(dialog, SIGNAL(rejected()), &end, SLOT(reject()));
    QObject::connect(window, &QWindow::visibleChanged, &end, &DialogEnd::windowVisible);
    window->show();
    QMetaObject::invokeMethod(dialog, "open");

    const bool accepted = co_await qCoro(&end, &DialogEnd::finished);
    std::optional<Chosen> chosen;
    if (accepted) {
        // Read while the window still exists, as the dialog is reached through it.
        chosen = Chosen{.files = {}, .folder = dialog->property("currentFolder").toUrl().toLocalFile()};
        for (const QUrl& url : dialog->property("selectedFiles").value<QList<QUrl>>()) {
            // URLs that are not local are skipped, so an accepted dialog can still yield an empty
            // list.
            if (url.isLocalFile()) chosen->files.append(url.toLocalFile());
        }
    }
    // Closing hides the window, which would otherwise reach windowVisible as one more ending.
    QObject::disconnect(window, nullptr, &end, nullptr);
    window->close();
    co_return chosen;
}

QCoro::Task<QStringList> QuickFilePicker::open(QString title, QStringList nameFilters,
                                               bool multiple) {
    const auto chosen = co_await run(std::move(title), multiple ? Mode::openFiles : Mode::openFile,
                                     std::move(nameFilters), QString());
    if (!chosen) co_return QStringList();
    // In single mode mid(0, 1) gives at most one file, and an empty list stays empty. A cancel
    // gives an empty list too.
    co_return multiple ? chosen->files : chosen->files.mid(0, 1);
}

QCoro::Task<QString> QuickFilePicker::save(QString title, QString suggestedName,
                                           QStringList nameFilters) {
    const auto chosen =
        co_await run(std::move(title), Mode::saveFile, std::move(nameFilters), suggestedName);
    // An empty string stands for a cancel and also for a choice without a local file.
    if (!chosen || chosen->files.isEmpty()) co_return QString();
    // What the user typed may hold "/" or "..": it stays one name inside the shown folder.
    const QString folder = chosen->folder.isEmpty() ? QFileInfo(chosen->files.front()).path()
                                                    : chosen->folder;
    // With the folder /home/u/Docs and the file /home/u/Docs/a/b.txt the relative path is a/b.txt,
    // which pathInFolder then turns into the result.
    co_return pathInFolder(folder, QDir(folder).relativeFilePath(chosen->files.front()));
}

}  // namespace tessora::platform

#include "QuickFilePicker.moc"
