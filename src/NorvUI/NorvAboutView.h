#pragma once
// The model of the kit's about view (QML: `NorvAboutViewModel`, made in C++): product name,
// version line, optional channel badge, tagline, icon and links, and the footer texts. The
// product facts come from an information dictionary, by default the application's (display name,
// else name, else "App"; version and the "tessoraBuild" property, else "?"); tests pass their
// own. Links open with the desktop's handler. Thread: main.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

#include "NorvUI/NorvAboutLinks.h"

namespace tessora {

class NorvAboutView : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(NorvAboutViewModel)
    QML_UNCREATABLE("NorvAboutViewModel is made in C++")
    Q_PROPERTY(QString productName READ productName CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString build READ build CONSTANT)
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
    Q_PROPERTY(bool hasChannel READ hasChannel CONSTANT)
    Q_PROPERTY(QString channel READ channel CONSTANT)
    Q_PROPERTY(bool hasTagline READ hasTagline CONSTANT)
    Q_PROPERTY(QString tagline READ tagline CONSTANT)
    Q_PROPERTY(QString developer READ developer CONSTANT)
    Q_PROPERTY(bool hasIcon READ hasIcon CONSTANT)
    Q_PROPERTY(QUrl icon READ icon CONSTANT)
    Q_PROPERTY(bool hasLinks READ hasLinks CONSTANT)
    Q_PROPERTY(QAbstractItemModel* links READ links CONSTANT)
    Q_PROPERTY(int copyrightYear READ copyrightYear CONSTANT)
    Q_PROPERTY(QString copyrightLine READ copyrightLine CONSTANT)
    Q_PROPERTY(QString developedByText READ developedByText CONSTANT)
    Q_PROPERTY(QString rightsText READ rightsText CONSTANT)
public:
    // A value counts only when it is non-empty text.
    struct Info {
        QVariant displayName;
        QVariant name;
        QVariant version;
        QVariant build;

        static Info ofApplication();
    };

    struct Fields {
        QString productName;
        QString version;
        QString build;
        std::optional<QString> channel;
        std::optional<QString> tagline;
        QString developer;
        // Empty: no icon.
        QUrl icon;
        std::vector<NorvAboutLink> links;
        int copyrightYear = 0;
    };

    // What the caller adds to the dictionary's facts.
    struct Extras {
        std::optional<QString> channel;
        std::optional<QString> tagline;
        QString developer;
        QUrl icon;
        std::vector<NorvAboutLink> links;
    };

    static Fields fromInfo(const Info& info, Extras extras, int copyrightYear);

    explicit NorvAboutView(Fields fields, QObject* parent = nullptr);

    QString productName() const { return m_fields.productName; }
    QString version() const { return m_fields.version; }
    QString build() const { return m_fields.build; }
    QString versionLine() const { return versionLine(m_fields.version, m_fields.build); }
    bool hasChannel() const { return m_fields.channel.has_value(); }
    QString channel() const { return m_fields.channel.value_or(QString()); }
    bool hasTagline() const { return m_fields.tagline.has_value(); }
    QString tagline() const { return m_fields.tagline.value_or(QString()); }
    QString developer() const { return m_fields.developer; }
    bool hasIcon() const { return !m_fields.icon.isEmpty(); }
    QUrl icon() const { return m_fields.icon; }
    bool hasLinks() const { return m_links->rowCount() > 0; }
    NorvAboutLinks* links() const { return m_links; }
    int copyrightYear() const { return m_fields.copyrightYear; }
    QString copyrightLine() const { return copyrightLine(m_fields.copyrightYear, m_fields.developer); }

    static QString versionLine(const QString& version, const QString& build);
    // "© 2026 <developer>": the year in plain digits, never grouped.
    static QString copyrightLine(int year, const QString& developer);
    static QString developedByText();
    static QString rightsText();

    // Opens the link of that row with the desktop's handler.
    Q_INVOKABLE void openLink(int row);
    // What opening does; tests set their own.
    std::function<void(const QUrl&)> onOpenLink;

private:
    Fields m_fields;
    NorvAboutLinks* m_links;
};

}  // namespace tessora
