/*
 * Runs the helper from start to end of input: greeting line, model loading, warm-up, ready line,
 * then one request line after another. Failures to load or warm up are reported as a fatal error
 * line and end the run with statusFatal before "bereit" is written. After that, input lines pass
 * through istSprich, and those it accepts go to the Vorleser in the order they arrive.
 */
#include <string>

#include "base/JsonReading.h"
#include "helper-line/HelperLine.h"
#include "vocelle/Vocelle.h"
#include "vocelle/Vorleser.h"

namespace tessora::vocelle {

namespace {

namespace hl = helperline;
using json = nlohmann::json;

std::string version(const std::string& laufzeit, const Optionen& optionen) {
    return "Supertonic 3 aafc6e3, " + laufzeit + ", " + std::to_string(optionen.schritte) +
           " Schritte, " + std::to_string(optionen.faeden) + " Fäden";
}

// Loading, default voice and warm-up; false after a fatal error line.
bool bereiteVor(Vorleser& vorleser) {
    const Optionen& optionen = vorleser.optionen();
    const auto stimme = vorleser.ladeStimme(optionen.stimme);
    if (!stimme) {
        vorleser.meldeFehler("Aufwärmen fehlgeschlagen: " + stimme.error(), true, std::nullopt);
        return false;
    }
    // Clamped like a request: the option as read may be 0 or NaN, which no duration survives.
    const auto warm = vorleser.sprecheText("Hallo.", "de", **stimme, optionen.schritte,
                                           begrenzeTempo(optionen.grundtempo));
    // Only success counts here; the value returned is not used.
    if (!warm) {
        vorleser.meldeFehler("Aufwärmen fehlgeschlagen: " + warm.error(), true, std::nullopt);
        return false;
    }
    return true;
}

// The type test on "typ" has to precede get_ref, which throws on a value that is not a string. On
// false, anfrage keeps its old content and the loop in lauf passes over the line without an
// answer.
bool istSprich(const std::string& zeile, json& anfrage) {
    auto gelesen = base::parseJson(zeile);
    if (!gelesen || !gelesen->is_object()) return false;
    const auto typ = gelesen->find("typ");
    if (typ == gelesen->end() || !typ->is_string() || typ->get_ref<const std::string&>() != "sprich") {
        return false;
    }
    anfrage = std::move(gelesen.value());
    return true;
}

}  // namespace

int lauf(int argc, const char* const* argv, const Fabrik& fabrik, const std::string& laufzeit,
         Kanaele kanaele) {
    hl::richteAusgabeEin();
    const Optionen optionen = leseOptionen(hl::leseLoseOptionen(argc, argv));

    (void)hl::schreibeZeile({{"typ", "hallo"},
                             {"protokoll", 1},
                             {"stufe", "vorlesen"},
                             {"baustein", "supertonic-3"},
                             {"version", version(laufzeit, optionen)}},
                            nullptr, kanaele.aus);
    // Started after the greeting, so laden_s covers the factory call and the warm-up together.
    const double ladeAnfang = hl::hostSekunden();

    const auto fatal = [&](const std::string& text) {
        meldeFehler(kanaele, text, true, std::nullopt);
        return hl::statusFatal;
    };

    std::unique_ptr<Motor> motor;
    try {
        auto geladen = fabrik(optionen.modelle, optionen.faeden);
        if (!geladen) return fatal("Modell nicht ladbar (" + optionen.modelle + "): " + geladen.error());
        motor = std::move(geladen.value());
    } catch (const std::exception& fehler) {
        return fatal("Modell nicht ladbar (" + optionen.modelle + "): " + fehler.what());
    }

    // Declared after motor and so destroyed before it, as it is built on *motor.
    Vorleser vorleser(optionen, *motor, kanaele);
    try {
        // bereiteVor has already written its error line when it returns false, so only the status
        // is left to return; an exception has not been reported yet and gets its line below.
        if (!bereiteVor(vorleser)) return hl::statusFatal;
    } catch (const std::exception& fehler) {
        return fatal(std::string("Aufwärmen fehlgeschlagen: ") + fehler.what());
    }
    (void)hl::schreibeZeile({{"typ", "bereit"}, {"laden_s", hl::hostSekunden() - ladeAnfang}}, nullptr,
                            kanaele.aus);

    hl::Zeilenleser ein(kanaele.ein);
    json anfrage;
    while (const auto zeile = ein.naechste()) {
        if (istSprich(*zeile, anfrage)) vorleser.bearbeite(anfrage);
    }
    (void)hl::schreibeZeile({{"typ", "ende"}}, nullptr, kanaele.aus);
    return hl::statusEnde;
}

}  // namespace tessora::vocelle
