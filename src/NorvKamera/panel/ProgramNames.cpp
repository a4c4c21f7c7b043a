/*
 * Looks up display names for a list of identifiers and keeps the latest result.
 */
#include "NorvKamera/panel/ProgramNames.h"

#include "NorvKamera/core/ConsumerNames.h"
#include "NorvKamera/setup/PanelStatus.h"

namespace tessora {

const std::vector<std::string>& ProgramNames::names(const std::vector<std::string>& ids) {
    // The same ids in another order count as a new list.
    if (m_looked && ids == m_ids) return m_names;
    m_names.clear();
    if (!ids.empty()) {
        const auto dataDirs = xdgDataDirs();
        m_names.reserve(ids.size());
        for (const std::string& id : ids) m_names.push_back(consumerDisplayName(id, dataDirs));
    }
    m_ids = ids;
    m_looked = true;
    // This refers to the cache itself; a later call with other ids overwrites what the caller
    // sees.
    return m_names;
}

QString ProgramNames::list(const std::vector<std::string>& ids) {
    return QString::fromStdString(joinedNames(names(ids), panelLocale()));
}

}  // namespace tessora
