/*
 * Builds an engine in steps that can each fail: find the named entry, check that it serves the
 * language pair, check its stage and art against the fixed list, fill an order with what that kind
 * needs, then call the registered constructor. The constructors sit in a map keyed by stage and
 * art; baue reads it without a lock, so registration has to be finished first.
 */
#include "NorvKamera/interpreter/BausteinBauer.h"

#include <algorithm>
#include <utility>

#include "NorvKamera/interpreter/HelferOrte.h"

namespace tessora {

namespace {

bool bekannt(Stufe stufe, std::string_view art) {
    return std::any_of(BausteinBauer::arten.begin(), BausteinBauer::arten.end(),
                       [&](const auto& eintrag) {
                           return eintrag.first == stufe && eintrag.second == art;
                       });
}

const ZudadavizerKonfig::Sprache* spracheVon(const ZudadavizerKonfig& konfig,
                                             std::string_view code) {
    const auto it = konfig.sprachen.find(std::string(code));
    return it == konfig.sprachen.end() ? nullptr : &it->second;
}

// None has two causes the caller cannot tell apart: the language is not configured, or it has no
// locale.
std::optional<std::string> localeVon(const ZudadavizerKonfig& konfig, std::string_view code) {
    const ZudadavizerKonfig::Sprache* sprache = spracheVon(konfig, code);
    return sprache != nullptr ? sprache->locale : std::nullopt;
}

}  // namespace

// Registering the same stage and art again replaces the earlier constructor.
bool BausteinBauer::registriere(Stufe stufe, std::string_view art, Konstruktor konstruktor) {
    if (!bekannt(stufe, art)) return false;
    m_konstruktoren[{stufe, std::string(art)}] = std::move(konstruktor);
    return true;
}

bool BausteinBauer::hat(Stufe stufe, std::string_view art) const {
    return m_konstruktoren.contains(std::pair{stufe, std::string(art)});
}

void BausteinBauer::registriereSystemstimme(Konstruktor konstruktor, Typfrage istSystemstimme) {
    registriere(Stufe::vorlesen, systemstimmenArt, std::move(konstruktor));
    m_istSystemstimme = std::move(istSystemstimme);
}

bool BausteinBauer::istSystemstimme(const Baustein& baustein) const {
    // Calling an empty std::function throws, so the question is tested for presence first.
    return m_istSystemstimme && m_istSystemstimme(baustein);
}

BausteinBauer::Ergebnis BausteinBauer::baue(const ZudadavizerKonfig& konfig,
                                            std::string_view quelle, std::string_view ziel,
                                            const std::string& name, bool fuerVergleich,
                                            std::shared_ptr<const HelferOrte> helferOrte) const {
    const auto eintrag = konfig.bausteine.find(name);
    if (eintrag == konfig.bausteine.end()) {
        return base::unexpected(ZudadavizerFehler::konfig("bausteine." + name + " fehlt"));
    }
    const ZudadavizerKonfig::Baustein& definition = eintrag->second;
    const std::string paar = std::string(quelle) + "→" + std::string(ziel);
    if (!definition.passt(quelle, ziel)) {
        return base::unexpected(ZudadavizerFehler::baustein(name + " kann " + paar + " nicht"));
    }
    const Stufe stufe = definition.stufe;
    const std::string& art = definition.art;
    // Checked apart from the constructor lookup at the end, so an unknown art is reported as a
    // configuration error and a known one without a constructor as unavailable.
    if (!bekannt(stufe, art)) {
        return base::unexpected(ZudadavizerFehler::konfig(name + ": Art „" + art +
                                                          "“ gibt es für " +
                                                          std::string(rohwert(stufe)) + " nicht"));
    }

    Auftrag auftrag;
    auftrag.name = name;
    auftrag.definition = definition;
    auftrag.quelle = quelle;
    auftrag.ziel = ziel;
    auftrag.fuerVergleich = fuerVergleich;
    auftrag.texteLoggen = konfig.texteLoggen;
    // Tested before the stage, so the branches after it handle only the system engines.
    if (art == "helfer") {
        auftrag.helferOrte =
            helferOrte ? std::move(helferOrte) : std::make_shared<const HelferOrte>();
        if (stufe != Stufe::uebersetzen) {
            // An entry "x" for de and en built for comparison gets the process name "x de→en
            // (Vergleich)".
            auftrag.prozessName = name + " " + paar + (fuerVergleich ? " (Vergleich)" : "");
        }
        if (stufe == Stufe::vorlesen) {
            // A language missing from the configuration leaves voice and tempo unset here, whereas
            // the system voice below fails without it.
            if (const ZudadavizerKonfig::Sprache* sprache = spracheVon(konfig, ziel)) {
                auftrag.helferStimme = sprache->helferStimme;
                auftrag.grundtempo = sprache->grundtempo;
            }
        }
    } else if (stufe == Stufe::erkennen) {
        auftrag.quellLocale = localeVon(konfig, quelle);
    } else if (stufe == Stufe::uebersetzen) {
        // Unlike the recogniser's locale, this one is never none: without a configured locale,
        // "de" itself is passed on.
        auftrag.quellLocale = localeVon(konfig, quelle).value_or(std::string(quelle));
        auftrag.zielLocale = localeVon(konfig, ziel).value_or(std::string(ziel));
        auftrag.kennung = "Systemübersetzung " + paar;
    } else {
        const ZudadavizerKonfig::Sprache* sprache = spracheVon(konfig, ziel);
        if (sprache == nullptr) {
            return base::unexpected(
                ZudadavizerFehler::konfig("sprachen." + std::string(ziel) + " fehlt"));
        }
        // Copied into the order, so the order holds no pointer into the configuration.
        auftrag.sprache = *sprache;
    }

    const auto konstruktor = m_konstruktoren.find(std::pair{stufe, art});
    if (konstruktor == m_konstruktoren.end()) {
        return base::unexpected(ZudadavizerFehler::baustein(
            name + ": „" + art + "“ ist in dieser Version nicht verfügbar"));
    }
    return konstruktor->second(auftrag);
}

}  // namespace tessora
