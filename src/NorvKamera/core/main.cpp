// Tessora: the tray application. One instance per user: a second launch hands its links to the
// first and ends. The scenes are built first (and with them the model), then launching ends
// with the start sequence.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>

#include "NorvKamera/core/AppDelegate.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/core/AppVersion.h"
#include "NorvKamera/core/KameraApp.h"
#include "NorvKamera/core/QuitController.h"
#include "NorvDesign/NorvFont.h"
#include "NorvKamera/core/SingleInstance.h"
#include "platform/ui/QmlHost.h"

Q_IMPORT_QML_PLUGIN(Tessora_PlatformPlugin)
Q_IMPORT_QML_PLUGIN(Tessora_NorvDesignPlugin)
Q_IMPORT_QML_PLUGIN(Tessora_NorvUIPlugin)
// the update window's views
Q_IMPORT_QML_PLUGIN(Tessora_NorvUpdateKitPlugin)

using namespace tessora;

int main(int argc, char** argv) {
    // On a Wayland desktop with XWayland, the X11 platform: the mirror window places itself in the
    // screen's corner and on every desktop, which Wayland leaves to the compositor. A platform the
    // user names stays.
    if (std::getenv("WAYLAND_DISPLAY") != nullptr && std::getenv("DISPLAY") != nullptr)
        ::setenv("QT_QPA_PLATFORM", "xcb", 0);
    // The application object, the Controls style, the fonts and the one engine of every window.
    platform::QmlHost::Options hostOptions;
    hostOptions.registerBrandFaces = &NorvFont::registerFaces;
    platform::QmlHost host(argc, argv, std::move(hostOptions));
    QApplication::setApplicationName(QStringLiteral("Tessora"));
    // The about view, the feedback kit and the update check's links read the version from here.
    QApplication::setApplicationVersion(QString::fromStdString(appVersionText()));
    // Names the feedback history's folder and the desktop entry notifications point to.
    if (QGuiApplication::desktopFileName().isEmpty())
        QGuiApplication::setDesktopFileName(QStringLiteral("software.ombrelon.tessora"));
    // A tray program: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    host.application().setProperty("tessoraBuild", QString::fromStdString(appBuildText()));

    const std::vector<std::string> arguments(argv, argv + argc);
    const std::vector<std::string> links = SingleInstance::linksIn(arguments);

    std::optional<std::filesystem::path> runtimeDir;
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value != nullptr && *value != '\0') {
        runtimeDir = value;
    }
    auto instance = SingleInstance::claim(runtimeDir, links);
    switch (instance.kind) {
    case SingleInstance::Result::Kind::handedOver: return 0;
    case SingleInstance::Result::Kind::failed:
        std::fprintf(stderr, "%s\n", instance.message.c_str());
        return 1;
    case SingleInstance::Result::Kind::first:
    case SingleInstance::Result::Kind::unavailable: break;
    }

    AppModel::setSharedArguments(arguments);
    AppModel::setSharedEngine(host.engine());
    KameraApp scenes(AppModel::shared(), host.engine(),
                     {.resources = QApplication::applicationDirPath().toStdString() +
                                   "/../share/tessora",
                      .panelWindow = std::find(arguments.begin(), arguments.end(),
                                               "--panel-window") != arguments.end(),
                      .noStart = std::getenv("TESSORA_NO_START") != nullptr,
                      .clock = &host.clock()});
    auto& delegate = scenes.delegate();
    delegate.quitController().installSignalHandlers();
    if (instance.instance) {
        instance.instance->onLinks = [&](std::vector<std::string> handed) {
            if (handed.empty()) {
                scenes.showPanel();
            } else {
                delegate.linksFromSecondLaunch(handed);
            }
        };
    }

    scenes.show();
    delegate.didFinishLaunching();
    delegate.openLinks(links);
    return QApplication::exec();
}
