#pragma once
// Tests that need Qt's main loop call qtTestApp() first. The application object is made once, on
// the thread that runs the tests, and kept for the whole process: Qt does not promise that a
// second QCoreApplication after a first one works, and tearing it down during static
// destruction races Qt's own statics. pumpUntil() runs the main loop until a condition holds.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

#include "WaitUntil.h"

namespace tessora::test {

inline QCoreApplication& qtTestApp() {
    if (auto* app = QCoreApplication::instance()) return *app;
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs the main loop (posted events and timers) until `done` holds or `timeout` has passed;
// returns `done()`. The timeout is a generous bound for a broken test, not a measurement.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    qtTestApp();
    // Each step is a millisecond of a real event loop, so deferred deletes run as well.
    return waitUntil(done, timeout, [] {
        QEventLoop loop;
        QTimer::singleShot(std::chrono::milliseconds(1), &loop, &QEventLoop::quit);
        loop.exec();
    });
}

}  // namespace tessora::test
