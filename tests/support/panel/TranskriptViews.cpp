#include "support/panel/TranskriptViews.h"

#include "support/ui/ViewCatalogue.h"

namespace tessora::test {

void registerTranskriptViews(ViewCatalogue& catalogue) {
    // The dialog needs no model: its only state is the box, which a fixture's actions set.
    catalogue.registerView({.name = QStringLiteral("TranskriptHinweis"),
                            .qmlType = QStringLiteral("Tessora/TranskriptHinweis"),
                            .bind = [](FixtureObject&, ViewContext&) { return QVariantMap{}; }});
}

}  // namespace tessora::test
