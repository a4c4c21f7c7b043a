#pragma once
// How the panel's groups and cards look: the privacy and clip cards, marked (private,
// recording) or not, with their text and icon colours, icon disc and privacy chips (marked cards
// are panelRed with white content); the profile group's frame, the detail card, the program
// chip, the bypass rows and the hint rows. QML reads it as the singleton `CardLook`.
// Thread: main (the engine's); pure functions of their arguments.

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tessora {

class CardLook final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit CardLook(QObject* parent = nullptr);

    // panelRed, else the primary colour at 6 %.
    Q_INVOKABLE QColor surfaceColor(bool marked, bool dark) const;
    // White, else the primary colour.
    Q_INVOKABLE QColor contentColor(bool marked, bool dark) const;
    // The explanation and shortcut: white at 90 %, else the secondary colour.
    Q_INVOKABLE QColor detailColor(bool marked, bool dark) const;
    // The disc behind the icon: white, else the primary colour at 10 %.
    Q_INVOKABLE QColor discColor(bool marked, bool dark) const;
    // panelRed on the white disc, else the primary colour.
    Q_INVOKABLE QColor iconColor(bool marked, bool dark) const;
    // A chosen chip is panelRed while private and the accent colour otherwise; the others the
    // primary colour at 8 %.
    Q_INVOKABLE QColor chipColor(bool selected, bool marked, bool dark) const;
    Q_INVOKABLE QColor chipTextColor(bool selected, bool dark) const;

    // The profile group: the accent colour at 7 %, outlined with it at 40 %.
    Q_INVOKABLE QColor groupColor(bool dark) const;
    Q_INVOKABLE QColor groupBorderColor(bool dark) const;
    // The detail card under the tiles: the primary colour at 6 %.
    Q_INVOKABLE QColor detailSurfaceColor(bool dark) const;
    // The capsule of the profile's programs: the primary colour at 8 %.
    Q_INVOKABLE QColor capsuleColor(bool dark) const;
    // A bypass row: orange at 12 %, and its symbol in orange.
    Q_INVOKABLE QColor bypassColor(bool dark) const;
    Q_INVOKABLE QColor bypassSymbolColor(bool dark) const;
    // Hint rows lie on black at 60 % over the picture.
    Q_INVOKABLE QColor hintBackgroundColor() const;
};

}  // namespace tessora
