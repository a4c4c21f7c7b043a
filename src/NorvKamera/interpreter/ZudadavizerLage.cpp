/*
 * Converts the state's standard strings to Qt types for its property getters; a pair that does not
 * run becomes a null QString, and the helper names keep their order.
 */
#include "NorvKamera/interpreter/ZudadavizerLage.h"

namespace tessora {

QString ZudadavizerLage::hoerenText() const {
    return hoeren ? QString::fromStdString(*hoeren) : QString();
}

QString ZudadavizerLage::sprechenText() const {
    return sprechen ? QString::fromStdString(*sprechen) : QString();
}

QStringList ZudadavizerLage::fehltListe() const {
    QStringList liste;
    for (const std::string& name : fehlt) liste.append(QString::fromStdString(name));
    return liste;
}

QString ZudadavizerLage::textText() const { return QString::fromStdString(text); }

}  // namespace tessora
