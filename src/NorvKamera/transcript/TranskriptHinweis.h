#pragma once
// The consent asked before a transcript starts: the modal dialog "Transkript starten?" with the
// check box "Ich informiere alle Teilnehmer, dass ein Transkript erstellt wird.", answering the
// time of consent when the user started with the box ticked, otherwise none. The application
// model asks it when the transcript switch is turned on. Thread: main; zeige blocks in a nested
// event loop until the user answers. A dialog that cannot be loaded is logged and answers none.

#include <functional>
#include <optional>

#include <QDateTime>

class QQmlEngine;
class QQuickView;

namespace tessora {

class TranskriptHinweis {
public:
    // Where the dialog comes from, in the application's QML module.
    static const char* const quelle;

    // On `engine`, or on a private engine of this process when none is given.
    static std::optional<QDateTime> zeige(QQmlEngine* engine = nullptr);
    // The same for the application model: `antwort` gets the consent time (seconds of the wall
    // clock) or none.
    static void zeige(std::function<void(std::optional<double> bestaetigt)> antwort);

    // Called with the dialog's window once it shows, inside the modal loop (tests and the
    // screenshot tool answer it there); none to clear.
    static void setzeBeobachter(std::function<void(QQuickView& fenster)> beobachter);
};

}  // namespace tessora
