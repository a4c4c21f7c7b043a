/*
 * Holds a notice's texts and kind for QML and forwards its OK; UpToDate gets the check mark, the
 * other kinds share the warning triangle.
 */
#include "NorvUpdateKit/views/UpdateStatus.h"

namespace tessora::update {

UpdateStatus::UpdateStatus(Record record, QIcon appIcon, QObject* parent)
    : QObject(parent), m_record(std::move(record)), m_appIcon(std::move(appIcon)) {}

QString UpdateStatus::symbol() const {
    return m_record.kind == UpToDate ? QStringLiteral("checkmark.circle.fill")
                                     : QStringLiteral("exclamationmark.triangle.fill");
}

void UpdateStatus::done() {
    if (onDone) onDone();
}

}  // namespace tessora::update
