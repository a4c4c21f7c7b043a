#pragma once
// The engine factory: turns a candidate name into a building block for one direction. It looks
// the name up in the configuration, checks that the definition serves the pair, picks the kind
// by stage and art and works out what that kind's constructor needs (locales, display
// identification, helper process name); the constructors themselves are registered here by the
// modules that own them: "helfer" by the helper blocks, the system engines by the platform
// speech engines. An art whose constructor is not registered fails with a plain message.
// Thread: register while the application starts, before any direction exists; baue from any
// thread afterwards. Failures are ZudadavizerFehler; a constructor's own error passes through.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "NorvKamera/interpreter/Baustein.h"
#include "NorvKamera/interpreter/Stufe.h"
#include "NorvKamera/interpreter/ZudadavizerFehler.h"
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"
#include "base/Expected.h"

namespace tessora {

class HelferOrte;

class BausteinBauer {
public:
    using Ergebnis = base::Expected<std::shared_ptr<Baustein>, ZudadavizerFehler>;

    // What a constructor gets; the fields below `fuerVergleich` are filled for the kinds named.
    struct Auftrag {
        std::string name;  // the entry name
        ZudadavizerKonfig::Baustein definition;
        std::string quelle;
        std::string ziel;
        bool fuerVergleich = false;
        // The configuration's texte_loggen: whether a helper may log what it was given to say.
        bool texteLoggen = false;

        // System recogniser: the source language's locale, none when the language or its locale
        // is missing. System translator: source and target locale, the language codes where the
        // configuration sets none.
        std::optional<std::string> quellLocale;
        std::optional<std::string> zielLocale;
        // System translator: what logs and reports show for it.
        std::string kennung;
        // Helper voice: voice and base tempo of the target language, each none when absent.
        std::optional<std::string> helferStimme;
        std::optional<double> grundtempo;
        // System voice: the target language's settings.
        std::optional<ZudadavizerKonfig::Sprache> sprache;
        // Helper recogniser and voice: the name of the helper process, which runs subordinate
        // when the engine is built for comparison.
        std::string prozessName;
        // Every helper kind: the folders its program may run from; never null.
        std::shared_ptr<const HelferOrte> helferOrte;
    };

    using Konstruktor = std::function<Ergebnis(const Auftrag&)>;
    using Typfrage = std::function<bool(const Baustein&)>;

    // Every (stage, art) the factory knows, whether or not this build registered it.
    static constexpr std::array<std::pair<Stufe, std::string_view>, 7> arten{{
        {Stufe::erkennen, "helfer"},
        {Stufe::erkennen, "apple-diktat"},
        {Stufe::erkennen, "apple-sprache"},
        {Stufe::uebersetzen, "helfer"},
        {Stufe::uebersetzen, "apple-translation"},
        {Stufe::vorlesen, "helfer"},
        {Stufe::vorlesen, "apple-stimme"},
    }};
    static constexpr std::string_view systemstimmenArt = "apple-stimme";

    // False, changing nothing, for a pair that is not in `arten`.
    bool registriere(Stufe stufe, std::string_view art, Konstruktor konstruktor);
    bool hat(Stufe stufe, std::string_view art) const;

    // The system voice's constructor also says which blocks are of its exact type: the piece
    // reports and the sharing display tell the system voice from the others.
    void registriereSystemstimme(Konstruktor konstruktor, Typfrage istSystemstimme);
    // False while no system voice is registered.
    bool istSystemstimme(const Baustein& baustein) const;

    // A helper kind's program must lie inside `helferOrte`; none allows no helper program.
    Ergebnis baue(const ZudadavizerKonfig& konfig, std::string_view quelle, std::string_view ziel,
                  const std::string& name, bool fuerVergleich,
                  std::shared_ptr<const HelferOrte> helferOrte = nullptr) const;

private:
    std::map<std::pair<Stufe, std::string>, Konstruktor, std::less<>> m_konstruktoren;
    Typfrage m_istSystemstimme;
};

}  // namespace tessora
