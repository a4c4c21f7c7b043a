#pragma once
// The modal questions the model asks the user (a name for a new profile, going on after a failed
// camera removal). The application shows them as Qt Quick dialogs (QmlAlerts); tests answer them
// through a scripted fake. Thread: main; the answer arrives on the main thread, once, after the
// user ended the dialog.

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace tessora {

class Alerts {
public:
    // A text field below the informative text; it has the focus when the dialog opens.
    struct Textfeld {
        QString platzhalter;
        int breite = 256;
        int hoehe = 24;
    };

    // A view below the informative text: the QML file made with these initial properties (the
    // update kit's release notes).
    struct Zusatz {
        QUrl quelle;
        QVariantMap eigenschaften;
    };

    struct Frage {
        QString nachricht;
        QString info;
        // In order; the first is the default button.
        QStringList knoepfe;
        std::optional<Textfeld> feld;
        std::optional<Zusatz> zusatz{};
    };

    struct Antwort {
        // The index of the chosen button in `knoepfe`; -1 when the dialog was closed otherwise.
        int knopf = -1;
        // The text field's text, empty without a field.
        QString text;
    };

    virtual ~Alerts() = default;

    // Brings the application to the front and shows the question modally.
    virtual void frage(Frage frage, std::function<void(Antwort)> antwort) = 0;

    // Ends every open question at once, answering `knopf` (the update kit's -1001 for an
    // aborted modal), before the program quits. Alerts that answer at once have none open.
    virtual void closeAll(int knopf) { (void)knopf; }
};

}  // namespace tessora
