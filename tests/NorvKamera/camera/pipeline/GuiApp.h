#pragma once
// The one Qt GUI application of the pipeline tests, which the sign's fonts need: made on first
// use with the offscreen platform and kept for the process, so every test file shares it.

#include <cstdlib>

#include <QGuiApplication>

namespace tessora::test {

inline QGuiApplication& guiApp() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static auto* app = new QGuiApplication(argc, argv);
    return *app;
}

}  // namespace tessora::test
