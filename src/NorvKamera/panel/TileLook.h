#pragma once
// How a panel tile looks in each state: the icon disc's colours (warning wins over active) and
// the tile's surface and border. QML reads it as the singleton `TileLook`; the table itself is
// `TileLook::of`. The tints of the primary colour are the panel's own, shared with CardLook.
// Thread: main (the engine's); the table is constant data.

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tessora {

class TileLook : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor panelRed READ panelRedColor CONSTANT)

public:
    enum class Icon { white, primary };
    enum class Disc { panelRed, accent, faintPrimary };
    struct Look {
        Icon icon;
        Disc disc;
        bool operator==(const Look&) const = default;
    };

    // The primary colour as the panel's surfaces use it: a tile's or card's fill (6 %), a chip
    // or capsule (8 %), an icon disc (10 %).
    enum class Tint { surface, chip, disc };
    static QColor tint(Tint tint, bool dark);

    static Look of(bool warning, bool active);
    static QColor iconColor(Look look, bool dark);
    static QColor discColor(Look look, bool dark);

    explicit TileLook(QObject* parent = nullptr);

    static QColor panelRedColor();

    Q_INVOKABLE QColor iconColor(bool warning, bool active, bool dark) const;
    Q_INVOKABLE QColor discColor(bool warning, bool active, bool dark) const;
    // The tile shape's fill: the primary colour at 6 %.
    Q_INVOKABLE QColor surfaceColor(bool dark) const;
    // The 1.5 px border inside the shape: the accent colour while the tile's card is open.
    Q_INVOKABLE QColor borderColor(bool selected, bool dark) const;
};

}  // namespace tessora
