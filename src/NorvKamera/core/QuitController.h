#pragma once
// The one way the application ends: the tray entry, the panel button, SIGTERM/SIGINT/SIGHUP and
// the model's own requests all call requestQuit. The image helper is told to end, a clip being
// saved gets until its outcome or 5 s, and the one-shot reply then runs willTerminate, teardown
// and exit(0) exactly once. Thread: main (the signal handlers only write to a self-pipe).

#include <functional>
#include <memory>

#include <QObject>

#include "base/CancelToken.h"
#include "base/UniqueFd.h"

class QSocketNotifier;

namespace tessora {

namespace base {
class MainQueue;
}

class QuitController final : public QObject {
    Q_OBJECT

public:
    // What a quit does; an empty step is skipped (`after` and `exit` take their defaults:
    // base::MainQueue::after and QCoreApplication::exit).
    struct Steps {
        std::function<void()> endImageHelper{};
        // Asked with the one-shot reply; true: the reply comes when the clip is finished.
        std::function<bool(std::function<void()> reply)> finishClipBeforeQuit{};
        std::function<void()> willTerminate{};
        std::function<void()> teardown{};
        std::function<void(int status)> exit{};
        std::function<base::CancelToken(double seconds, std::function<void()> task)> after{};
    };

    // A clip that is not finished by then is given up.
    static constexpr double clipWait = 5.0;

    explicit QuitController(Steps steps, QObject* parent = nullptr);
    // Puts the default actions of the signals back when it installed its handlers.
    ~QuitController() override;

    QuitController(const QuitController&) = delete;
    QuitController& operator=(const QuitController&) = delete;

    // Starts the quit; while one waits for its clip, or after it has ended, a request joins it.
    void requestQuit();
    // SIGTERM, SIGINT and SIGHUP become requestQuit on the main loop. Once per controller.
    void installSignalHandlers();

    // A quit has been requested (and may still wait for its clip).
    bool quitting() const { return m_quitting; }

private:
    void reply();
    void readSignals();

    Steps m_steps;
    std::unique_ptr<base::MainQueue> m_mainQueue;  // only for the default `after`
    bool m_quitting = false;
    bool m_replied = false;
    base::CancelToken m_fallback;
    // The self-pipe: read end for the notifier, write end for the handlers.
    base::UniqueFd m_signalRead;
    base::UniqueFd m_signalWrite;
    std::unique_ptr<QSocketNotifier> m_signalNotifier;
};

}  // namespace tessora
