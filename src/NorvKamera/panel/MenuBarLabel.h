#pragma once
// The tray icon and its panel. The icon follows the model and the microphone's usage watch, and
// the desktop's appearance: a dark symbol on a light panel, a light one on a dark panel;
// a left click toggles the panel (a frameless window under the icon, or above it for a tray in
// the screen's lower half, closed through the model's PanelController when it loses the focus),
// the context menu quits. Where no tray host exists (or with --panel-window) the panel
// is a normal window titled "Tessora" instead. Showing the icon or the panel installs the
// model's window openers. Thread: main; needs a QApplication.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>

class QMenu;
class QQmlEngine;
class QQuickView;
class QSystemTrayIcon;

namespace tessora {

class AppModel;
class MenuBarPanel;

class MenuBarLabel final : public QObject {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> quit;
        std::function<void()> openWelcome;
        std::function<void()> openSettings;
    };
    struct Options {
        // Holds <symbol>.svg for every symbol of menuBarSymbol.
        std::filesystem::path iconFolder;
        // The panel as a normal window from the start.
        bool panelWindow = false;
        // How long a missing tray host may take to appear before the panel becomes a window.
        int trayWaitMilliseconds = 2000;
    };

    MenuBarLabel(AppModel& model, MenuBarPanel& panel, QQmlEngine& engine, Actions actions,
                 Options options, QObject* parent = nullptr);
    ~MenuBarLabel() override;

    MenuBarLabel(const MenuBarLabel&) = delete;
    MenuBarLabel& operator=(const MenuBarLabel&) = delete;

    // Puts the icon on screen (or the panel window where there is no tray).
    void show();
    // Shows the panel: at the icon, or as the window (a second launch without links).
    void showPanel();

    // The panel's window, once made.
    QQuickView* panelWindow() const { return m_panel.get(); }
    bool asWindow() const { return m_asWindow; }

    // Where the panel of `size` goes for the icon at `icon` (the pointer's 1 × 1 rectangle where
    // the host reports no geometry): under it, or above it when it lies in the lower half of
    // `area`, always wholly inside `area`.
    static QRect panelFrame(const QRect& icon, const QSize& size, const QRect& area);

    // The symbol the icon shows now.
    std::string symbol() const { return m_symbol; }
    // The icon as handed to the tray.
    QIcon trayIcon() const;

    // The symbol's drawing (<symbol>.svg, dark strokes, white for the gaps cut into them) at
    // `size` pixels, in the tone that stands out on a dark or a light panel; the gaps become
    // transparent. Null for a drawing that does not load.
    static QImage picture(const QString& svgFile, int size, bool darkPanel);

private:
    void updateIcon();
    // The desktop's appearance changed: a panel of the other tone needs the other symbol.
    void updateTone();
    void togglePanel();
    void makePanel();
    // Puts the panel at m_anchor for its current size (panelFrame).
    void placePanel();
    // Caps the panel at `height`, past which its content scrolls.
    void limitHeight(int height);
    void becomeWindow();
    void installOpeners();
    QIcon icon(const std::string& symbol);

    AppModel& m_model;
    MenuBarPanel& m_panelModel;
    QQmlEngine& m_engine;
    Actions m_actions;
    Options m_options;

    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QQuickView> m_panel;
    bool m_asWindow = false;
    // The icon's rectangle (or the pointer's) the shown panel belongs to.
    QRect m_anchor;
    std::string m_symbol;
    bool m_darkPanel = false;
    QHash<QString, QIcon> m_icons;
};

}  // namespace tessora
