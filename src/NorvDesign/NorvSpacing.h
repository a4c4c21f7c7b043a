#pragma once
// The spacing steps views use, in points (logical pixels): the first seven steps of
// BrandTokens::Spacing (64 and 96 exist only there). QML reads them as `NorvSpacing.md`; a
// table of constants, the same in every engine. Thread: any.

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "NorvDesign/BrandTokens.h"

namespace tessora {

class NorvSpacing : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(qreal xxs READ xxs CONSTANT)
    Q_PROPERTY(qreal xs READ xs CONSTANT)
    Q_PROPERTY(qreal sm READ sm CONSTANT)
    Q_PROPERTY(qreal md READ md CONSTANT)
    Q_PROPERTY(qreal lg READ lg CONSTANT)
    Q_PROPERTY(qreal xl READ xl CONSTANT)
    Q_PROPERTY(qreal xxl READ xxl CONSTANT)
public:
    using QObject::QObject;

    static constexpr qreal xxs() { return BrandTokens::Spacing::s1; }
    static constexpr qreal xs() { return BrandTokens::Spacing::s2; }
    static constexpr qreal sm() { return BrandTokens::Spacing::s3; }
    static constexpr qreal md() { return BrandTokens::Spacing::s4; }
    static constexpr qreal lg() { return BrandTokens::Spacing::s5; }
    static constexpr qreal xl() { return BrandTokens::Spacing::s6; }
    static constexpr qreal xxl() { return BrandTokens::Spacing::s7; }
};

}  // namespace tessora
