/*
 * Tries the session bus first and falls back to opening the folder, either at once when there is
 * no connection or later when the asynchronous call fails. The watcher's lambda carries copies of
 * all it needs, because showItem has returned by then.
 */
#include "platform/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include "base/Log.h"

namespace tessora::platform {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "ui"};

// A file manager that is started by the bus may take a moment to come up.
constexpr int callTimeoutMs = 10000;

}  // namespace

void FileManager::showItem(const QString& file) { showItem(file, Services{}); }

void FileManager::showItem(const QString& file, const Services& services) {
    const QFileInfo info(file);
    const QUrl folder = QUrl::fromLocalFile(info.absolutePath());
    // A copy, since the lambda below runs after `services` may be gone.
    std::function<void(const QUrl&)> openFolder = services.openFolder;
    if (!openFolder) openFolder = [](const QUrl& url) { QDesktopServices::openUrl(url); };

    const QDBusConnection bus = services.bus ? *services.bus : QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs, so the single file is wrapped in one; FullyEncoded turns a
    // space in the name into %20.
    call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)}
         << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, callTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, openFolder, folder] {
                         if (watcher->isError()) {
                             log.info("Kein Dateimanager am Bus (%{public}s), öffne den Ordner",
                                      watcher->error().name().toStdString());
                             openFolder(folder);
                         }
                         // The watcher has no parent, so this frees it after success and error
                         // alike; deleteLater because it is still emitting `finished` here.
                         watcher->deleteLater();
                     });
}

}  // namespace tessora::platform
