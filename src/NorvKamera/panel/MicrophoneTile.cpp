/*
 * Gathers what the microphone pipeline, its driver installer and its usage watch report into one
 * cached set of display values. Every source signal leads to the same refresh, which rebuilds all
 * values, compares them with the cache and emits one signal if something differs. User actions
 * write to the pipeline or the open card and leave the cache alone; the tile catches up through
 * the signals that follow.
 */
#include "NorvKamera/panel/MicrophoneTile.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>
#include <QVariantMap>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/panel/PanelShared.h"

namespace tessora {

namespace {

// Head, ellipsis and tail make 14 + 1 + 9 = 24 clusters, so a shortened name is as long as the
// longest one left whole. Keep the sum within that limit, or head and tail could overlap.
constexpr int longestWhole = 24;
constexpr int keptHead = 14;
constexpr int keptTail = 9;

}  // namespace

QString shortenedInputName(const QString& name) {
    // Cut at grapheme boundaries: counting UTF-16 units would split surrogate pairs and
    // combining marks.
    std::vector<qsizetype> bounds;  // the start of each cluster, then the end of the text
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    for (qsizetype at = finder.position(); at != -1; at = finder.toNextBoundary())
        bounds.push_back(at);
    // There is one more boundary than clusters, as the end of the text counts too.
    const auto clusters = static_cast<int>(bounds.size()) - 1;
    if (clusters <= longestWhole) return name;
    // Past the return there are at least 25 clusters, so both indices are in range. With 25, the
    // head ends at bounds[14] and the tail starts at bounds[16]: two clusters give way to the
    // ellipsis.
    const qsizetype headEnd = bounds[keptHead];
    const qsizetype tailStart = bounds[clusters - keptTail];
    return name.left(headEnd) + QStringLiteral("…") + name.mid(tailStart);
}

MicrophoneTile::MicrophoneTile(AppModel& model, OpenCard& open, QObject* parent)
    : QObject(parent), m_model(model), m_mic(model.microphone()), m_open(open) {
    connect(&m_model, &AppModel::changed, this, &MicrophoneTile::refresh);
    // The braced list deduces a single pointer type, so these signals must share one signature;
    // one with other parameters needs its own connect.
    for (auto signal : {&MicrophonePipeline::mutedChanged, &MicrophonePipeline::statusChanged,
                        &MicrophonePipeline::settingsChanged, &MicrophonePipeline::inputsChanged,
                        &MicrophonePipeline::automaticInputNameChanged})
        connect(&m_mic, signal, this, &MicrophoneTile::refresh);
    connect(&m_mic.driver(), &MicrophoneDriverInstaller::stateChanged, this,
            &MicrophoneTile::refresh);
    connect(&m_mic.usage(), &MicrophoneUsageWatch::viaTessoraChanged, this,
            &MicrophoneTile::refresh);
    refresh();
}

QString MicrophoneTile::title() const { return tr("Mikrofon"); }

QString MicrophoneTile::valueText(const Inputs& inputs, ProgramNames& names) {
    using Kind = MicrophonePipeline::Status::Kind;
    if (pluginMissing(inputs.driver)) return tr("Nicht eingerichtet");
    // Tested before the status, so a hand mute also covers a failure or a missing input.
    if (inputs.muted) return tr("Stumm", "Mikrofon von Hand stumm");
    switch (inputs.status.kind) {
    case Kind::running: {
        if (inputs.viaTessora.empty()) return tr("An", "Mikrofon nimmt auf");
        return tr("An – %1", "Mikrofon nimmt auf, Programme, die es nutzen")
            .arg(names.list(inputs.viaTessora));
    }
    case Kind::failed:
    case Kind::noInput:
    case Kind::permissionDenied: return tr("Problem", "Mikrofon: Zustand mit Fehler");
    case Kind::idle:
    // Reached only when the muted flag is already off while the status still says muted by hand;
    // the tile then reads as ready.
    case Kind::mutedByHand:
    case Kind::otherUser: return tr("Bereit");
    case Kind::muted: return tr("Stumm (Privat-Knopf)");
    }
    return {};
}

void MicrophoneTile::refresh() {
    const bool present = !pluginMissing(m_mic.driver().state());
    const bool muted = m_mic.muted();
    QString value = valueText({.driver = m_mic.driver().state(),
                               .muted = muted,
                               .status = m_mic.status(),
                               .viaTessora = m_mic.usage().viaTessora()},
                              m_names);
    // Either kind of mute strikes the symbol through, but active and warning below follow the hand
    // mute alone: under the privacy mute the tile stays active.
    QString symbol = muted || m_mic.status().kind == MicrophonePipeline::Status::Kind::muted
                         ? QStringLiteral("mic.slash.fill")
                         : QStringLiteral("mic.fill");
    const auto selected = m_mic.selectedInput();
    QString inputName = selected ? QString::fromStdString(selected->name)
                                 : tr("Kein Mikrofon gefunden");
    const auto& chosen = m_mic.settings().inputUID;
    // The automatic row is checked when no uid is stored. A stored uid that matches no current
    // input leaves every row unchecked.
    std::vector<InputRow> rows{{std::nullopt, m_mic.automaticInputLabel(), !chosen}};
    for (const AudioInputDevice& input : m_mic.inputs())
        rows.push_back({input.uid, QString::fromStdString(input.name), chosen == input.uid});

    // A new displayed value has to join this comparison, or a change in it alone would never reach
    // QML.
    if (value == m_value && symbol == m_symbol && (present && !muted) == m_active &&
        muted == m_warning && present == m_hasInputMenu && inputName == m_inputName &&
        rows == m_inputRows)
        return;
    m_value = std::move(value);
    m_symbol = std::move(symbol);
    m_active = present && !muted;
    m_warning = muted;
    m_hasInputMenu = present;
    m_inputName = std::move(inputName);
    m_inputRows = std::move(rows);
    Q_EMIT changed();
}

// An absent uid goes out as an empty string, which chooseInput turns back into the automatic
// choice.
QVariantList MicrophoneTile::inputRowEntries() const {
    QVariantList entries;
    for (const InputRow& row : m_inputRows)
        entries.append(QVariantMap{
            {QStringLiteral("uid"), QString::fromStdString(row.uid.value_or(std::string()))},
            {QStringLiteral("name"), row.name},
            {QStringLiteral("checked"), row.checked}});
    return entries;
}

void MicrophoneTile::press() {
    if (pluginMissing(m_mic.driver().state())) {
        m_open.toggle(PanelCard::voice);
        return;
    }
    // No refresh here: the pipeline's mutedChanged brings the new state back.
    m_mic.setMuted(!m_mic.muted());
}

void MicrophoneTile::chooseInput(const QString& uid) {
    // Edits a full copy, so the other microphone settings are written back as they were.
    MicrophoneSettings settings = m_mic.settings();
    if (uid.isEmpty()) {
        settings.inputUID.reset();
    } else {
        settings.inputUID = uid.toStdString();
    }
    m_mic.setSettings(settings);
}

void MicrophoneTile::openSoundSettings() { openSettingsTab(m_model, SettingsTab::sound); }

}  // namespace tessora
