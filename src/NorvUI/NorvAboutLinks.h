#pragma once
// The links of an about view as a list model: one row per address (its absolute text), the
// first link kept where several share one. Roles title, url, symbol and hasSymbol. Thread: main.

#include <QAbstractListModel>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace tessora {

struct NorvAboutLink {
    QString title;
    QUrl url;
    // A symbol name shown before the title.
    std::optional<QString> symbol;

    // The identity in a list: the address's absolute text.
    QString id() const { return url.toString(); }
    friend bool operator==(const NorvAboutLink&, const NorvAboutLink&) = default;

    // The kit's standard titles.
    static QString manualTitle();
    static QString storePageTitle();
    static QString privacyPolicyTitle();
    static QString imprintTitle();
    static QString termsTitle();
};

class NorvAboutLinks : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { TitleRole = Qt::UserRole, UrlRole, SymbolRole, HasSymbolRole };

    explicit NorvAboutLinks(const std::vector<NorvAboutLink>& links, QObject* parent = nullptr);

    // In order, without a second link to an address already listed.
    static std::vector<NorvAboutLink> distinct(const std::vector<NorvAboutLink>& links);

    const std::vector<NorvAboutLink>& links() const { return m_links; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<NorvAboutLink> m_links;
};

}  // namespace tessora
