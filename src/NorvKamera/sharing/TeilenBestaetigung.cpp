/*
 * Supplies the texts of the confirmation shown before sharing starts and keeps the state of its
 * checkbox. The texts are looked up anew on each call, so they follow the translation installed at
 * that moment. Changing the checkbox is announced through signals.
 */
#include "NorvKamera/sharing/TeilenBestaetigung.h"

#include <QCoreApplication>

namespace tessora {
namespace {

QString tr(const char* text, const char* comment = nullptr) {
    return QCoreApplication::translate("TeilenBestaetigung", text, comment);
}

}  // namespace

TeilenBestaetigung::TeilenBestaetigung(QObject* parent) : QObject(parent) {}

TeilenBestaetigung::~TeilenBestaetigung() = default;

QString TeilenBestaetigung::titel() {
    return tr("Übersetzung teilen?", "Bestätigung vor dem Teilen: Titel");
}

QString TeilenBestaetigung::text() {
    return tr(
        "Wer den Code hat, hört deine KI-Übersetzung dessen, was die anderen sagen, als "
        "Stimme und Text. Sie geht Ende-zu-Ende verschlüsselt über unseren Server; dein "
        "Kamerabild und der Originalton gehen nicht mit. Gib den Code nur an Teilnehmer "
        "dieses Meetings und informiere alle Teilnehmer, dass du die Übersetzung teilst.",
        "Bestätigung vor dem Teilen: Text");
}

QString TeilenBestaetigung::teilenKnopf() { return tr("Teilen", "Knopf in der Bestätigung"); }

QString TeilenBestaetigung::abbrechenKnopf() { return tr("Abbrechen"); }

QString TeilenBestaetigung::kaestchenTitel() {
    return tr("Ich gebe den Code nur an Teilnehmer und habe alle informiert.",
              "Bestätigung vor dem Teilen: Kästchen");
}

void TeilenBestaetigung::setKaestchen(bool an) {
    // Setting the same value again emits nothing, which keeps a two-way binding from looping.
    if (an == m_kaestchen) return;
    // Stored before the signals, so a directly connected slot already reads the new value.
    m_kaestchen = an;
    Q_EMIT kaestchenChanged();
    Q_EMIT teilenAktivChanged();
}

}  // namespace tessora
