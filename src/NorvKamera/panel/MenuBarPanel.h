#pragma once
// The tray panel's content model: the status line, the mirror, the setup checklist or the
// profile area with the immediate section, and the footer, with the one open-card state the
// tiles share. Which rows show follows the setup guide and the settings on every change of the
// model. Thread: main.

#include <QColor>
#include <QObject>

#include "NorvKamera/panel/PanelFooter.h"

namespace tessora {

namespace platform {
class UiClock;
}

class AppModel;
class ImmediateSection;
class OpenCard;
class PanelController;
class PanelMirror;
class ProfileGroup;
class StatusHeader;

class MenuBarPanel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* app READ app CONSTANT)
    Q_PROPERTY(QObject* controller READ controller CONSTANT)
    Q_PROPERTY(QObject* openCard READ openCardObject CONSTANT)
    Q_PROPERTY(QObject* statusHeader READ statusHeaderObject CONSTANT)
    Q_PROPERTY(QObject* footer READ footerObject CONSTANT)
    Q_PROPERTY(QObject* mirror READ mirrorObject CONSTANT)
    Q_PROPERTY(QObject* profileGroup READ profileGroupObject CONSTANT)
    Q_PROPERTY(QObject* immediateSection READ immediateSectionObject CONSTANT)
    Q_PROPERTY(bool setupDone READ setupDone NOTIFY changed)
    Q_PROPERTY(bool showsChooseInAppHint READ showsChooseInAppHint NOTIFY changed)
    Q_PROPERTY(bool showsLoginQuestion READ showsLoginQuestion NOTIFY changed)

public:
    // The panel's signal colour (panelRed): the private state, a running clip, warning tiles.
    static QColor runningColor();

    // `clock` ticks the clip card's line.
    MenuBarPanel(AppModel& model, platform::UiClock& clock, PanelFooter::Actions footerActions,
                 QObject* parent = nullptr);
    ~MenuBarPanel() override;

    MenuBarPanel(const MenuBarPanel&) = delete;
    MenuBarPanel& operator=(const MenuBarPanel&) = delete;

    AppModel& model() { return m_model; }
    OpenCard& openCard() { return *m_openCard; }
    StatusHeader& statusHeader() { return *m_statusHeader; }
    PanelFooter& footer() { return *m_footer; }
    PanelMirror& mirror() { return *m_mirror; }
    ProfileGroup& profileGroup() { return *m_profileGroup; }
    ImmediateSection& immediateSection() { return *m_immediateSection; }

    // The camera is set up: the profile area shows instead of the setup checklist.
    bool setupDone() const { return m_setupDone; }
    // Set up, and no meeting program has taken the picture yet.
    bool showsChooseInAppHint() const { return m_showsChooseInAppHint; }
    // Set up, and the login-item question was never answered.
    bool showsLoginQuestion() const { return m_showsLoginQuestion; }

    QObject* app() const;
    QObject* controller() const;
    QObject* openCardObject() const;
    QObject* statusHeaderObject() const;
    QObject* footerObject() const;
    QObject* mirrorObject() const;
    QObject* profileGroupObject() const;
    QObject* immediateSectionObject() const;

Q_SIGNALS:
    void changed();

private:
    void refresh();

    AppModel& m_model;
    OpenCard* m_openCard;
    StatusHeader* m_statusHeader;
    PanelFooter* m_footer;
    PanelMirror* m_mirror;
    ProfileGroup* m_profileGroup;
    ImmediateSection* m_immediateSection;
    bool m_setupDone = false;
    bool m_showsChooseInAppHint = false;
    bool m_showsLoginQuestion = false;
};

}  // namespace tessora
