#pragma once
// The kit's six text roles. Each fixes a size, a weight that depends on the colour scheme and a
// letter spacing; the kicker is also upper case and drawn in the brand colour. With brand off a
// role uses the platform's family (body and small its body and footnote styles); with brand on
// (or NorvFont::brandByDefault) the Poppins face of its weight. Linux has no dynamic type, so
// every size is fixed. QML applies a role with NorvText; other controls take font(). Thread: main.

#include <QFont>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>

namespace tessora::platform {
class SystemStyle;
}

namespace tessora {

class NorvTextRole : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("NorvTextRole only names the roles")
public:
    enum Role { Display, H2, H3, Body, Small, Kicker };
    Q_ENUM(Role)

    static constexpr std::array<Role, 6> allRoles{Display, H2, H3, Body, Small, Kicker};

    // None for body and small, which follow their text styles.
    static std::optional<double> fixedSize(Role role);
    // The nominal size the tracking is measured against (small's is 17, like body's).
    static double size(Role role);
    static double trackingEm(Role role);
    static double tracking(Role role) { return size(role) * trackingEm(role); }
    // 100…900, from BrandTokens::WeightRoles.
    static int weight(Role role, bool dark);
    static bool upperCase(Role role) { return role == Kicker; }
    static bool brandColoured(Role role) { return role == Kicker; }

    // `brand` false still takes the brand faces while NorvFont::brandByDefault is on.
    static QFont font(Role role, bool dark, bool brand, const platform::SystemStyle& style);
    // The text as the role shows it (the kicker in capitals).
    static QString displayText(Role role, const QString& text);
};

}  // namespace tessora
