#pragma once
// The clip block of the panel's immediate section (ClipCard.qml): the record button with its
// title, symbol, spinner and status line, the shortcut, and once a clip is saved the button that
// shows it in the file manager. While a clip records, the status line ticks once a second from
// the clip's start on the UI clock. Thread: main. Follows the model; `changed` fires only on a
// real change, and once a second while recording.

#include <functional>

#include <QObject>
#include <QPointer>
#include <QString>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/panel/PanelShared.h"

namespace tessora::platform {
class UiClock;
class UiClockTicks;
}  // namespace tessora::platform

namespace tessora {

class ClipCard final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool recording READ recording NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool saved READ saved NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
    // The status line, also the button's accessibility value.
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    // Empty once a clip is saved or while the clip's hot key is not held.
    Q_PROPERTY(QString shortcut READ shortcut NOTIFY changed)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY changed)
    Q_PROPERTY(QString folderTooltip READ folderTooltip CONSTANT)

public:
    // Clips stop by themselves at one minute.
    static constexpr int longestSeconds = 60;

    // "0:10": whole minutes, a colon, two-digit seconds.
    static QString duration(int seconds);
    // The status line of `clip` at wall-clock time `now` (seconds).
    static QString statusText(const AppModel::ClipState& clip, double now);

    // `clock`: the UI clock the recording line ticks on; `held`: which hot keys show a shortcut,
    // empty asks the model's hot-key centre.
    ClipCard(AppModel& model, platform::UiClock& clock, ShortcutHeld held = {},
             QObject* parent = nullptr);
    ~ClipCard() override;

    ClipCard(const ClipCard&) = delete;
    ClipCard& operator=(const ClipCard&) = delete;

    bool recording() const { return m_clip.kind == AppModel::ClipState::Kind::recording; }
    bool saving() const { return m_clip.kind == AppModel::ClipState::Kind::saving; }
    bool saved() const { return m_clip.kind == AppModel::ClipState::Kind::saved; }
    QString title() const;
    QString symbol() const;
    QString statusText() const { return m_statusText; }
    QString shortcut() const { return m_shortcut; }
    QString tooltip() const;
    QString folderTooltip() const;

    // What shows a file in the file manager; platform::FileManager::showItem unless replaced.
    void setShowItem(std::function<void(const QString& file)> showItem);

    // Stops a recording clip, starts one otherwise; nothing while saving.
    Q_INVOKABLE void toggle();
    // Opens the saved clip's folder with the clip selected.
    Q_INVOKABLE void showInFileManager();

Q_SIGNALS:
    void changed();

private:
    void refresh();
    // Keeps the clip and, while it records, a timeline from its start.
    void takeClip(const AppModel::ClipState& clip);
    void updateStatus();
    double nowSeconds() const;
    QString shortcutNow() const;

    AppModel& m_model;
    platform::UiClock& m_clock;
    const ShortcutHeld m_held;
    // The recording's timeline; none in every other state.
    QPointer<platform::UiClockTicks> m_ticks;
    std::function<void(const QString& file)> m_showItem;

    AppModel::ClipState m_clip;
    QString m_statusText;
    QString m_shortcut;
};

}  // namespace tessora
