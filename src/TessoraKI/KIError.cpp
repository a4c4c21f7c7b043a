/*
 * Maps each kind of failure to one line of German text; KIFailure::describe picks the mapping by
 * the type its variant holds, and text that came from the platform passes through unchanged.
 */
#include "TessoraKI/KIError.h"

namespace tessora::ki {

std::string describe(KIError error) {
    switch (error) {
    case KIError::usage:
        return "Aufruf: status|laden <ordner> | erzeugen <ordner> <ausgabe.png> <breite> <höhe> <seed>";
    case KIError::incomplete: return "Modelle unvollständig";
    case KIError::write: return "Bild ließ sich nicht schreiben";
    }
    // Reached only by a value outside the three enumerators.
    return "";
}

std::string describe(const ModelDownloadError& error) {
    switch (error.kind) {
    case ModelDownloadError::Kind::checksum: return "Prüfsumme falsch: " + error.text;
    case ModelDownloadError::Kind::http:
        return "HTTP " + std::to_string(error.status) + ": " + error.text;
    case ModelDownloadError::Kind::unknownDigest: return "Prüfsumme unbekannt: " + error.text;
    case ModelDownloadError::Kind::address: return "Modell-Adresse nicht erlaubt: " + error.text;
    }
    return error.text;
}

std::string KIFailure::describe() const {
    struct Text {
        // The ki:: is needed: inside this member function a bare describe would find
        // KIFailure::describe, which takes no argument.
        std::string operator()(KIError e) const { return ki::describe(e); }
        std::string operator()(const ModelDownloadError& e) const { return ki::describe(e); }
        std::string operator()(const std::string& e) const { return e; }
    };
    return std::visit(Text{}, cause);
}

}  // namespace tessora::ki
