#pragma once
// The panel's last row: the "more" menu (update check, feedback, quick tour, complete removal)
// and the quit button. Commands that bring up a window run after the panel has closed
// (PanelController::asyncOnMain); quitting goes to the shell's one quit path. The menu is a
// popup window of its own, so that it can open with the pointer over its first item even where
// the panel ends just below the button. Thread: main.

#include <functional>
#include <memory>

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QMenu;
class QQuickItem;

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

    ~PanelFooter() override;

    QString quitToolTip() const;

    // Opens the "more" menu for the button: with the pointer over its first item when the
    // pointer is on the button, else below the button; in the button's appearance.
    Q_INVOKABLE void openMoreMenu(QQuickItem* button);
    // The menu, once opened.
    QMenu* moreMenu() const { return m_moreMenu.get(); }
    // Where a menu of `size` goes so that `pointer` lies inside its first item (at `firstItem`
    // within the menu), wholly inside `area`; where the area has no room below, it opens above
    // the pointer, which then lies over none of its items.
    static QPoint moreMenuPlace(QPoint pointer, const QRect& firstItem, QSize size,
                                const QRect& area);

    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void showFeedback();
    Q_INVOKABLE void startQuickTour();
    Q_INVOKABLE void requestUninstall();
    Q_INVOKABLE void quit();

    // What the deferred commands do once the panel is closed.
    static void quickTour(AppModel& model);
    static void uninstall(AppModel& model);

private:
    void makeMoreMenu();

    AppModel& m_model;
    Actions m_actions;
    std::unique_ptr<QMenu> m_moreMenu;
};

}  // namespace tessora
