/*
 * Keeps the first of the model's readiness hints as ready-made rows. refresh builds them through
 * rowsFor and compares them with the last set, rowEntries turns them into maps for QML, and fix
 * takes a row's index in that same list back to the owner's handler.
 */
#include "NorvKamera/panel/HintList.h"

#include <QVariantMap>

#include "NorvKamera/core/AppModel.h"
#include "platform/ui/SystemStyle.h"

namespace tessora {

// Keeps the order of `hints` and stops at the limit, so a list of five yields its first three.
std::vector<HintList::Row> HintList::rowsFor(const std::vector<ReadinessHint>& hints,
                                             bool fixable) {
    using Style = platform::SystemStyle;
    std::vector<Row> rows;
    for (const ReadinessHint& hint : hints) {
        if (rows.size() == shownHints) break;
        const bool warning = hint.level == ReadinessHint::Level::warning;
        // The rows lie on black at 60 %, so the yellow is the dark appearance's.
        rows.push_back({.id = hint.id,
                        .text = hint.text,
                        .symbol = warning ? QStringLiteral("exclamationmark.triangle.fill")
                                          : QStringLiteral("info.circle.fill"),
                        .color = warning ? Style::color(Style::Colour::yellow, true)
                                         : QColor(Qt::white),
                        .fix = fixable ? hint.fix : std::nullopt});
    }
    return rows;
}

HintList::HintList(AppModel& model, std::function<void(ReadinessHint::Fix)> onFix,
                   QObject* parent)
    : QObject(parent), m_model(model), m_onFix(std::move(onFix)) {
    connect(&m_model, &AppModel::changed, this, &HintList::refresh);
    refresh();
}

void HintList::refresh() {
    // Without a handler no row carries a fix, so rowEntries leaves each fixLabel empty.
    std::vector<Row> rows = rowsFor(m_model.readinessHint(), static_cast<bool>(m_onFix));
    if (rows == m_rows) return;
    m_rows = std::move(rows);
    Q_EMIT changed();
}

QVariantList HintList::rowEntries() const {
    QVariantList entries;
    for (const Row& row : m_rows)
        entries.append(QVariantMap{{QStringLiteral("id"), QString::fromStdString(row.id)},
                                   {QStringLiteral("text"), row.text},
                                   {QStringLiteral("symbol"), row.symbol},
                                   {QStringLiteral("color"), row.color},
                                   {QStringLiteral("fixLabel"),
                                    row.fix ? label(*row.fix) : QString()}});
    return entries;
}

// The index comes from QML, so it is checked against the current rows.
void HintList::fix(int row) {
    if (row < 0 || row >= static_cast<int>(m_rows.size())) return;
    // A copy, since the handler may change the model, and a refresh would then replace m_rows
    // during the call.
    const auto fix = m_rows[static_cast<std::size_t>(row)].fix;
    if (fix && m_onFix) m_onFix(*fix);
}

}  // namespace tessora
