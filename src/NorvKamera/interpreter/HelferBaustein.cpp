/*
 * Ties a block to its helper process: baueProzess resolves the command line and makes the process,
 * the constructor takes it over, and starte connects the callbacks before launching. From then on
 * lines flow from the process's reader into verarbeite, and state changes into wechsle. Block and
 * process each keep a state of their own, so a stop has to be recorded in both.
 */
#include "NorvKamera/interpreter/HelferBaustein.h"

#include <utility>

#include "NorvKamera/interpreter/ErkennenBaustein.h"
#include "NorvKamera/interpreter/UebersetzenBaustein.h"
#include "NorvKamera/interpreter/VorlesenBaustein.h"

namespace tessora {

// The base is initialised before m_prozess, so kennung() is read while `prozess` still holds its
// pointer. It must not be null.
template <class Stufenbaustein>
HelferBaustein<Stufenbaustein>::HelferBaustein(std::string name, Prozess prozess)
    : Stufenbaustein(std::move(name), prozess->kennung()), m_prozess(std::move(prozess)) {}

template <class Stufenbaustein>
std::string HelferBaustein<Stufenbaustein>::prozessName(const std::string& name,
                                                        std::string_view quelle,
                                                        std::string_view ziel, bool vergleich) {
    std::string text = name + " ";
    text += quelle;
    text += "→";
    text += ziel;
    if (vergleich) text += " (Vergleich)";
    return text;
}

template <class Stufenbaustein>
base::Expected<typename HelferBaustein<Stufenbaustein>::Prozess, ZudadavizerFehler>
HelferBaustein<Stufenbaustein>::baueProzess(std::string prozessName,
                                            const ZudadavizerKonfig::Baustein& definition,
                                            std::string_view quelle, std::string_view ziel,
                                            bool vergleich, const HelferOrte& orte,
                                            HelferProzess::Grenzen grenzen) {
    base::Expected<HelferProzess::Aufruf, ZudadavizerFehler> aufruf =
        HelferProzess::loeseAuf(definition, quelle, ziel, vergleich, orte);
    if (!aufruf) return base::unexpected(aufruf.error());
    // A shared_ptr is required: the process's starte takes weak_from_this and refuses to launch
    // when that is expired.
    auto prozess = std::make_shared<HelferProzess>(
        std::move(prozessName), definition.stufe, std::move(aufruf->programm),
        std::move(aufruf->argumente), definition.umgebung, grenzen);
    // No child exists yet, so this only stores the flag; the process's starte reads it and lowers
    // the child's priority.
    prozess->setzeNachrangig(vergleich);
    return prozess;
}

template <class Stufenbaustein>
void HelferBaustein<Stufenbaustein>::setNachrangig(bool nachrangig) {
    Stufenbaustein::setNachrangig(nachrangig);
    m_prozess->setzeNachrangig(nachrangig);
}

template <class Stufenbaustein>
base::Expected<void, ZudadavizerFehler> HelferBaustein<Stufenbaustein>::starte() {
    // The switch may stop a block just before it starts it.
    if (this->zustand().istFinal()) return {};
    const std::weak_ptr<HelferBaustein> schwach = this->weak_from_this();
    // Set before the launch, because the reader threads begin inside the process's starte and call
    // these members without a lock. A strong pointer here would form a cycle, since the block owns
    // the process that holds the callback.
    m_prozess->onNachricht = [schwach](const nlohmann::json& nachricht) {
        if (const std::shared_ptr<HelferBaustein> baustein = schwach.lock()) {
            baustein->verarbeite(nachricht);
        }
    };
    // The switch's onZustand hears the change first; only then is what is pending given up.
    m_prozess->onZustand = [schwach](const BausteinZustand& zustand) {
        const std::shared_ptr<HelferBaustein> baustein = schwach.lock();
        if (!baustein) return;
        baustein->wechsle(zustand);
        if (zustand.fall == BausteinZustand::Fall::ausgefallen) baustein->gibAllesAuf();
    };
    base::Expected<void, base::ProcessError> gestartet = m_prozess->starte();
    if (!gestartet) return base::unexpected(ZudadavizerFehler::baustein(describe(gestartet.error())));
    return {};
}

template <class Stufenbaustein>
void HelferBaustein<Stufenbaustein>::stoppe() {
    m_prozess->stoppe();
    // The process's stoppe sets its own state without calling onZustand, so the block has to make
    // the change itself.
    this->wechsle(BausteinZustand::gestoppt());
    gibAllesAuf();
}

// The member definitions live in this source file, so a further stage links only once it is
// instantiated here too.
template class HelferBaustein<ErkennenBaustein>;
template class HelferBaustein<UebersetzenBaustein>;
template class HelferBaustein<VorlesenBaustein>;

}  // namespace tessora
