/*
 * Keeps the view entries in a map sorted by name, which gives names() its order.
 */
#include "support/ui/ViewCatalogue.h"

#include <utility>

namespace tessora::test {

void ViewCatalogue::registerView(ViewEntry entry) {
    // Copied first, because the entry that holds the name is itself moved into the map.
    QString name = entry.name;
    const bool added = m_entries.emplace(std::move(name), std::move(entry)).second;
    Q_ASSERT_X(added, "ViewCatalogue::registerView", "a view name is registered twice");
    // Release builds drop the assertion, which would leave the variable unused.
    Q_UNUSED(added);
}

const ViewEntry* ViewCatalogue::find(const QString& name) const {
    const auto found = m_entries.find(name);
    return found == m_entries.end() ? nullptr : &found->second;
}

QStringList ViewCatalogue::names() const {
    QStringList names;
    for (const auto& [name, entry] : m_entries) names.append(name);
    return names;
}

}  // namespace tessora::test
