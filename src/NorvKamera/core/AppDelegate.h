#pragma once
// What the application does at the end of launching, with opened links and on quitting; the
// work itself is the model's. Thread: main. Links that arrive before the start sequence has
// run wait for it. The quit path is the one QuitController, for every way of quitting.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "NorvKamera/sharing/TeilenEmpfaenger.h"

namespace tessora {

class AppModel;
class QuitController;

class AppDelegate final : public QObject {
    Q_OBJECT

public:
    struct Options {
        // TESSORA_NO_START: launching ends before the start sequence.
        bool noStart = false;
    };

    AppDelegate(AppModel& model, Options options, QObject* parent = nullptr);
    ~AppDelegate() override;

    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The end of launching: the location check, then the model's start sequence.
    void didFinishLaunching();
    // Opened links, in their order.
    void openLinks(const std::vector<std::string>& addresses);
    // Links a second launch handed over: logged without their query, then opened.
    void linksFromSecondLaunch(const std::vector<std::string>& addresses);
    // Every way of quitting ends here; later requests join the pending one.
    void requestQuit();
    QuitController& quitController() { return *m_quit; }

    // What an opened link does: nothing (another scheme), bring up the listener that runs
    // already, or the code dialog over the parsed code.
    enum class LinkAction { ignore, showListener, codeDialog };
    static LinkAction linkAction(std::string_view address,
                                 TeilenEmpfaenger::Stand::Phase::Art phase);
    // Scheme and host only: a listen link's code never reaches the log.
    static std::string linkLogText(std::string_view address);

private:
    void handle(const std::string& address);

    AppModel& m_model;
    Options m_options;
    std::unique_ptr<QuitController> m_quit;
    bool m_launched = false;
    std::vector<std::string> m_waitingLinks;
};

}  // namespace tessora
