#pragma once
// The look of a banner kind, for NorvBanner.qml (QML: `NorvBannerKind`): its symbol and tint,
// the card's fill (the tint at 0.1) and its 1 px border (the tint at 0.35), and the title's
// font (the platform's body style at semibold). Thread: main.

#include <QColor>
#include <QFont>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "NorvUI/NorvLook.h"

namespace tessora {

class NorvBanner : public NorvLook {
    Q_OBJECT
    QML_NAMED_ELEMENT(NorvBannerKind)
    Q_PROPERTY(Kind kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(QString symbol READ symbol NOTIFY kindChanged)
    Q_PROPERTY(QColor tint READ tint NOTIFY lookChanged)
    Q_PROPERTY(QColor fill READ fill NOTIFY lookChanged)
    Q_PROPERTY(QColor border READ border NOTIFY lookChanged)
    Q_PROPERTY(QFont titleFont READ titleFont NOTIFY lookChanged)
public:
    enum Kind { Info, Success, Warning, Error };
    Q_ENUM(Kind)

    static constexpr double fillOpacity = 0.1;
    static constexpr double borderOpacity = 0.35;

    static QString symbolFor(Kind kind);
    static NorvColors::Field tintFor(Kind kind);

    explicit NorvBanner(QObject* parent = nullptr);

    Kind kind() const { return m_kind; }
    void setKind(Kind kind);
    QString symbol() const { return symbolFor(m_kind); }
    QColor tint() const { return resolve(tintFor(m_kind)); }
    QColor fill() const { return withOpacity(tint(), fillOpacity); }
    QColor border() const { return withOpacity(tint(), borderOpacity); }
    QFont titleFont() const;

Q_SIGNALS:
    void kindChanged();

private:
    Kind m_kind = Info;
};

}  // namespace tessora
