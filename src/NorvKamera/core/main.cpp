// Tessora: the tray application. One instance per user: a second launch hands its links to the
// first and ends. The scenes are built first (and with them the model), then launching ends
// with the start sequence.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QQuickStyle>

#include "NorvKamera/core/AppDelegate.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/core/AppVersion.h"
#include "NorvKamera/core/KameraApp.h"
#include "NorvKamera/core/QuitController.h"
#include "NorvKamera/core/SingleInstance.h"

using namespace tessora;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessora"));
    // A tray program: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    application.setProperty("tessoraBuild", QString::fromStdString(appBuildText()));
    QQuickStyle::setStyle(QStringLiteral("Fusion"));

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
    KameraApp scenes(AppModel::shared(),
                     {.resources = QApplication::applicationDirPath().toStdString() +
                                   "/../share/tessora",
                      .panelWindow = std::find(arguments.begin(), arguments.end(),
                                               "--panel-window") != arguments.end(),
                      .noStart = std::getenv("TESSORA_NO_START") != nullptr});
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
