#pragma once
// Shows a file in the user's file manager: the freedesktop FileManager1 interface's ShowItems
// with the file's URI, which opens its folder with the file selected; where no file manager
// answers on the session bus, the folder opens through QDesktopServices. The settings window
// and the panel's clip card use it. Thread: main; the bus call is asynchronous, and the
// fallback runs when its error comes back. Nothing is reported to the caller.

#include <functional>
#include <memory>

#include <QString>

class QDBusConnection;
class QUrl;

namespace tessora::platform {

class FileManager {
public:
    struct Services {
        // Null: the session bus.
        std::shared_ptr<QDBusConnection> bus{};
        // Empty: QDesktopServices::openUrl.
        std::function<void(const QUrl& folder)> openFolder{};
    };

    static void showItem(const QString& file);
    static void showItem(const QString& file, const Services& services);
};

}  // namespace tessora::platform
