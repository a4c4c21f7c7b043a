/*
 * Turns the model's clip state into the button's texts and status line. refresh takes over model
 * changes, takeClip starts or drops the recording's timeline, and its ticks reach updateStatus,
 * which rewrites the status line alone. A tick or model change that leaves the clip and both
 * stored texts as they were emits nothing.
 */
#include "NorvKamera/panel/ClipCard.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QDateTime>

#include "platform/FileManager.h"
#include "platform/ui/UiClock.h"

namespace tessora {

namespace {

using Kind = AppModel::ClipState::Kind;

// Takes seconds since the epoch, as nowSeconds gives them, and rounds to whole milliseconds:
// 12.3456 becomes 12346 ms.
QDateTime wallTime(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000)));
}

QString recordingLine(int elapsed) {
    return ClipCard::tr("Aufnahme %1 von %2", "Laufzeit des Clips, Höchstlänge")
        .arg(ClipCard::duration(elapsed), ClipCard::duration(ClipCard::longestSeconds));
}

}  // namespace

// Negative input counts as 0, and minutes are not wrapped into hours: 75 gives 1:15, 3600 gives
// 60:00.
QString ClipCard::duration(int seconds) {
    seconds = std::max(seconds, 0);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString ClipCard::statusText(const AppModel::ClipState& clip, double now) {
    switch (clip.kind) {
    // Whole seconds passed, rounded down: 9.9 s in still reads 0:09.
    case Kind::recording:
        // Below 0 (a clock set back) counts as 0.
        return recordingLine(static_cast<int>(std::floor(std::max(now - clip.since, 0.0))));
    // The finished length is rounded to the nearest second, so 9.6 s reads 0:10.
    case Kind::saved:
        return tr("Clip %1 gespeichert", "Länge des Clips")
            .arg(duration(static_cast<int>(std::lround(clip.seconds))));
    case Kind::failed:
        return tr("Clip nicht gespeichert: %1", "Grund").arg(QString::fromStdString(clip.text));
    case Kind::idle: return tr("Bis 60 s, wie die anderen dich sehen und hören");
    case Kind::saving: return tr("Clip wird gespeichert …");
    }
    return {};
}

ClipCard::ClipCard(AppModel& model, platform::UiClock& clock, ShortcutHeld held, QObject* parent)
    : QObject(parent),
      m_model(model),
      m_clock(clock),
      m_held(held ? std::move(held) : heldShortcuts(model)),
      m_showItem([](const QString& file) { platform::FileManager::showItem(file); }) {
    connect(&m_model, &AppModel::changed, this, &ClipCard::refresh);
    // Comes before the shortcut and the status line, since both are worked out from m_clip.
    takeClip(m_model.clip());
    m_shortcut = shortcutNow();
    m_statusText = statusText(m_clip, nowSeconds());
}

ClipCard::~ClipCard() = default;

QString ClipCard::title() const { return recording() ? tr("Clip stoppen") : tr("Clip aufnehmen"); }

QString ClipCard::symbol() const {
    return recording() ? QStringLiteral("stop.fill") : QStringLiteral("record.circle");
}

QString ClipCard::tooltip() const {
    const QString text = tr("Clip aufnehmen/beenden");
    const QString key = shortcutText(HotKeyCenter::Action::toggleClip, m_held);
    return key.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, key);
}

QString ClipCard::folderTooltip() const { return tr("Im Dateimanager zeigen"); }

double ClipCard::nowSeconds() const { return m_clock.now().toMSecsSinceEpoch() / 1000.0; }

QString ClipCard::shortcutNow() const {
    return saved() ? QString() : shortcutText(HotKeyCenter::Action::toggleClip, m_held);
}

// The old timeline goes first, so its ticks can't reach updateStatus for the next state. Deleting
// the QPointer's target also clears it, which leaves m_ticks null outside a recording.
void ClipCard::takeClip(const AppModel::ClipState& clip) {
    m_clip = clip;
    delete m_ticks;
    if (recording()) {
        m_ticks = m_clock.ticks(wallTime(m_clip.since), this);
        connect(m_ticks, &platform::UiClockTicks::tick, this, &ClipCard::updateStatus);
    }
}

void ClipCard::refresh() {
    // Compared before takeClip overwrites m_clip. A model change that leaves the clip alone keeps
    // the running timeline.
    const bool newClip = m_model.clip() != m_clip;
    if (newClip) takeClip(m_model.clip());
    QString shortcut = shortcutNow();
    QString status = statusText(m_clip, nowSeconds());
    // A new clip is announced even when both texts match, because title, symbol and the state
    // flags come from m_clip.
    if (!newClip && shortcut == m_shortcut && status == m_statusText) return;
    m_shortcut = std::move(shortcut);
    m_statusText = std::move(status);
    Q_EMIT changed();
}

void ClipCard::updateStatus() {
    QString status = statusText(m_clip, nowSeconds());
    if (status == m_statusText) return;
    m_statusText = std::move(status);
    Q_EMIT changed();
}

void ClipCard::toggle() { m_model.toggleClip(); }

void ClipCard::setShowItem(std::function<void(const QString& file)> showItem) {
    m_showItem = std::move(showItem);
}

// Does nothing unless the current clip is saved, or when setShowItem was given an empty function.
void ClipCard::showInFileManager() {
    if (!saved() || !m_showItem) return;
    m_showItem(QString::fromStdString(m_clip.file.string()));
}

}  // namespace tessora
