#pragma once
// The panel's last row: the "more" menu (update check, feedback, quick tour, complete removal)
// and the quit button. Commands that bring up a window run after the panel has closed
// (PanelController::asyncOnMain); quitting goes to the shell's one quit path. Thread: main.

#include <functional>

#include <QObject>
#include <QString>

namespace tessora {

class AppModel;

class PanelFooter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString quitToolTip READ quitToolTip CONSTANT)

public:
    // What the shell does for the footer.
    struct Actions {
        // The quit controller's request; never QCoreApplication::quit.
        std::function<void()> quit;
        // The "Feedback & Support" window.
        std::function<void()> showFeedback;
    };

    PanelFooter(AppModel& model, Actions actions, QObject* parent = nullptr);

    PanelFooter(const PanelFooter&) = delete;
    PanelFooter& operator=(const PanelFooter&) = delete;

    QString quitToolTip() const;

    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void showFeedback();
    Q_INVOKABLE void startQuickTour();
    Q_INVOKABLE void requestUninstall();
    Q_INVOKABLE void quit();

    // What the deferred commands do once the panel is closed.
    static void quickTour(AppModel& model);
    static void uninstall(AppModel& model);

private:
    AppModel& m_model;
    Actions m_actions;
};

}  // namespace tessora
