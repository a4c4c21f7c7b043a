#pragma once
// The consent asked before a transcript starts: the modal dialog "Transkript starten?" with the
// check box "Ich informiere alle Teilnehmer, dass ein Transkript erstellt wird.", answering the
// time of consent when the user confirmed with the box ticked, otherwise none. The application
// model asks it when the transcript switch is turned on.
// Least layer until the transcript issue brings the dialog: it shows nothing and gives no
// confirmation, answering none at once; the first call logs that it is not available yet.
// Thread: main.

#include <functional>
#include <optional>

namespace tessora {

class TranskriptHinweis {
public:
    // `antwort` gets the consent time (seconds of the wall clock) or none.
    static void zeige(std::function<void(std::optional<double> bestaetigt)> antwort);
};

}  // namespace tessora
