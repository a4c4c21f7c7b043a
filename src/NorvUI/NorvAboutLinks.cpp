/*
 * Offers about links to a view as a flat, read-only list model. The constructor filters the links
 * through distinct() once; rowCount() and data() then work on that filtered list, so a row can
 * differ from the link's position in the original input.
 */
#include "NorvUI/NorvAboutLinks.h"

#include <QSet>

#include "NorvUI/NorvStrings.h"

namespace tessora {

// QT_TRANSLATE_NOOP only marks the literal for extraction and yields it unchanged; the lookup
// happens on each call.
QString NorvAboutLink::manualTitle() { return NorvStrings::lookup(QT_TRANSLATE_NOOP("NorvUI", "Manual")); }
QString NorvAboutLink::storePageTitle() {
    return NorvStrings::lookup(QT_TRANSLATE_NOOP("NorvUI", "Store page"));
}
QString NorvAboutLink::privacyPolicyTitle() {
    return NorvStrings::lookup(QT_TRANSLATE_NOOP("NorvUI", "Privacy policy"));
}
QString NorvAboutLink::imprintTitle() { return NorvStrings::lookup(QT_TRANSLATE_NOOP("NorvUI", "Imprint")); }
QString NorvAboutLink::termsTitle() { return NorvStrings::lookup(QT_TRANSLATE_NOOP("NorvUI", "Terms")); }

NorvAboutLinks::NorvAboutLinks(const std::vector<NorvAboutLink>& links, QObject* parent)
    : QAbstractListModel(parent), m_links(distinct(links)) {}

std::vector<NorvAboutLink> NorvAboutLinks::distinct(const std::vector<NorvAboutLink>& links) {
    std::vector<NorvAboutLink> kept;
    QSet<QString> seen;
    for (const NorvAboutLink& link : links) {
        // Only the address counts: links with different titles but the same URL text collapse into
        // the first, and so do several links with an empty URL.
        if (seen.contains(link.id())) continue;
        seen.insert(link.id());
        kept.push_back(link);
    }
    return kept;
}

int NorvAboutLinks::rowCount(const QModelIndex& parent) const {
    // A valid parent means a view asks for children of a row, and a flat list has none.
    return parent.isValid() ? 0 : int(m_links.size());
}

QVariant NorvAboutLinks::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const NorvAboutLink& link = m_links[size_t(index.row())];
    switch (role) {
    case TitleRole: return link.title;
    case UrlRole: return link.url;
    // The empty string stands for a missing symbol here; HasSymbolRole tells it apart from a
    // symbol that is set but empty.
    case SymbolRole: return link.symbol.value_or(QString());
    case HasSymbolRole: return link.symbol.has_value();
    default: return {};
    }
}

QHash<int, QByteArray> NorvAboutLinks::roleNames() const {
    return {{TitleRole, "title"}, {UrlRole, "url"}, {SymbolRole, "symbol"},
            {HasSymbolRole, "hasSymbol"}};
}

}  // namespace tessora
