/*
 * Guards a block's state, identification and state callback with one mutex, while the subordinate
 * flag is a separate atomic. State changes go through wechsle, which checks the rules and copies
 * the callback under the lock.
 */
#include "NorvKamera/interpreter/Baustein.h"

namespace tessora {

Baustein::Baustein(std::string name, Stufe stufe, std::string kennung)
    : m_name(std::move(name)), m_stufe(stufe), m_kennung(std::move(kennung)) {}

BausteinZustand Baustein::zustand() const {
    std::lock_guard lock(sperre);
    return m_zustand;
}

std::string Baustein::kennung() const {
    std::lock_guard lock(sperre);
    return m_kennung;
}

Baustein::ZustandsMeldung Baustein::onZustand() const {
    std::lock_guard lock(sperre);
    return m_onZustand;
}

void Baustein::setOnZustand(ZustandsMeldung meldung) {
    std::lock_guard lock(sperre);
    m_onZustand = std::move(meldung);
}

void Baustein::setNachrangig(bool nachrangig) {
    m_nachrangig.store(nachrangig, std::memory_order_release);
}

bool Baustein::wechsle(const BausteinZustand& neu) {
    ZustandsMeldung meldung;
    {
        std::lock_guard lock(sperre);
        // Check and assignment share one lock, so when two threads race to a final state, only the
        // first change takes effect.
        if (m_zustand == neu || !BausteinZustand::erlaubt(m_zustand, neu)) return false;
        m_zustand = neu;
        meldung = m_onZustand;
    }
    // The mutex is not recursive: a callback that calls zustand() under the lock would deadlock.
    if (meldung) meldung(neu);
    return true;
}

void Baustein::setzeKennung(std::string kennung) {
    std::lock_guard lock(sperre);
    m_kennung = std::move(kennung);
}

}  // namespace tessora
