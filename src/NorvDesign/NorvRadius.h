#pragma once
// Corner radii in points: sm 8, md 14, lg 22 and pill 999 (fully round ends on anything less
// than 1998 high), and the two shapes, which on Qt are plain radii: `mdShape` 14 and `smShape`
// 8. QML reads them as `NorvRadius.md`; a table of constants. Thread: any.

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "NorvDesign/BrandTokens.h"

namespace tessora {

class NorvRadius : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(qreal sm READ sm CONSTANT)
    Q_PROPERTY(qreal md READ md CONSTANT)
    Q_PROPERTY(qreal lg READ lg CONSTANT)
    Q_PROPERTY(qreal pill READ pill CONSTANT)
    Q_PROPERTY(qreal mdShape READ mdShape CONSTANT)
    Q_PROPERTY(qreal smShape READ smShape CONSTANT)
public:
    using QObject::QObject;

    static constexpr qreal sm() { return BrandTokens::Radius::r1; }
    static constexpr qreal md() { return BrandTokens::Radius::r2; }
    static constexpr qreal lg() { return BrandTokens::Radius::r3; }
    static constexpr qreal pill() { return BrandTokens::Radius::r4; }
    static constexpr qreal mdShape() { return md(); }
    static constexpr qreal smShape() { return sm(); }
};

}  // namespace tessora
