#pragma once
// What NorvText binds: a role's font and shown text for the scheme of the item's window and the
// platform's style (QML passes the `SystemStyle` instance), and whether the role takes the brand
// colour. Thread: main.

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "NorvDesign/NorvTextRole.h"

namespace tessora::platform {
class SystemStyle;
}

namespace tessora {

class NorvTextRoleFont : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessora::NorvTextRole::Role role READ role WRITE setRole NOTIFY inputsChanged)
    Q_PROPERTY(bool brand READ brand WRITE setBrand NOTIFY inputsChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY inputsChanged)
    Q_PROPERTY(QObject* systemStyle READ systemStyle WRITE setSystemStyle NOTIFY inputsChanged)
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    // Links underline their titles.
    Q_PROPERTY(bool underline READ underline WRITE setUnderline NOTIFY inputsChanged)
    Q_PROPERTY(QFont font READ font NOTIFY inputsChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(bool brandColoured READ brandColoured NOTIFY inputsChanged)
public:
    explicit NorvTextRoleFont(QObject* parent = nullptr);

    NorvTextRole::Role role() const { return m_role; }
    void setRole(NorvTextRole::Role role);
    bool brand() const { return m_brand; }
    void setBrand(bool brand);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    QObject* systemStyle() const;
    void setSystemStyle(QObject* style);
    QString source() const { return m_source; }
    void setSource(const QString& source);
    bool underline() const { return m_underline; }
    void setUnderline(bool underline);

    QFont font() const;
    QString text() const { return NorvTextRole::displayText(m_role, m_source); }
    bool brandColoured() const { return NorvTextRole::brandColoured(m_role); }

Q_SIGNALS:
    void inputsChanged();
    void sourceChanged();
    void textChanged();

private:
    NorvTextRole::Role m_role = NorvTextRole::Body;
    bool m_brand = false;
    bool m_dark = false;
    bool m_underline = false;
    QPointer<platform::SystemStyle> m_style;
    QString m_source;
};

}  // namespace tessora
