// The shared system-audio board: one entry per consumer in insertion order, the highest-ranked
// one shown, with the hint the interface puts under the translation and transcript cards.
// Thread: main.

#include "NorvKamera/speech/SystemtonAnzeige.h"

#include <algorithm>

#include <QCoreApplication>

namespace tessora {

std::optional<SystemtonHinweis> systemtonHinweis(const std::optional<SystemtonZustand>& zustand) {
    if (!zustand) return std::nullopt;
    switch (zustand->art) {
    case SystemtonZustand::Art::wartetAufFreigabe:
        // Arises on Linux when building the tap takes longer than the follower's wait time.
        return SystemtonHinweis{
            QCoreApplication::translate(
                "SystemtonAnzeige",
                "Warte auf Systemaudio … PipeWire verbindet Tessora mit dem Ton des "
                "Meeting-Programms.",
                "Karte Übersetzen/Transkript: Abfrage „Systemaudioaufnahme“ ist offen"),
            false};
    case SystemtonZustand::Art::abgelehnt:
        return SystemtonHinweis{
            QCoreApplication::translate(
                "SystemtonAnzeige",
                "Ohne die Freigabe zur Aufnahme von Systemaudio hört Tessora die anderen nicht. "
                "Erlaube sie in den Systemeinstellungen.",
                "Karte Übersetzen/Transkript: Freigabe „Systemaudioaufnahme“ abgelehnt"),
            true};
    default: return std::nullopt;
    }
}

SystemtonAnzeige::SystemtonAnzeige(QObject* parent) : QObject(parent) {}

SystemtonAnzeige& SystemtonAnzeige::gemeinsam() {
    // Never destroyed: followers of owners that stop late (a quit, statics) still report to it.
    static auto* anzeige = new SystemtonAnzeige();
    return *anzeige;
}

void SystemtonAnzeige::setze(const std::optional<SystemtonZustand>& zustand,
                             const std::string& id) {
    const auto it = std::find_if(m_zustaende.begin(), m_zustaende.end(),
                                 [&](const auto& eintrag) { return eintrag.first == id; });
    if (!zustand) {
        if (it == m_zustaende.end()) return;
        m_zustaende.erase(it);
    } else if (it == m_zustaende.end()) {
        m_zustaende.emplace_back(id, *zustand);
    } else {
        if (it->second == *zustand) return;
        it->second = *zustand;
    }
    emit geaendert();
}

std::optional<SystemtonZustand> SystemtonAnzeige::zustand() const {
    const SystemtonZustand* bester = nullptr;
    // Strictly higher only, so among several fehler entries the first one met wins.
    for (const auto& [id, zustand] : m_zustaende) {
        if (bester == nullptr || zustand.rang() > bester->rang()) bester = &zustand;
    }
    if (bester == nullptr) return std::nullopt;
    return *bester;
}

QString SystemtonAnzeige::zustandName() const {
    const auto gezeigt = zustand();
    return gezeigt ? QString::fromUtf8(gezeigt->name()) : QString();
}

QString SystemtonAnzeige::hinweisText() const {
    const auto hinweis = systemtonHinweis(zustand());
    return hinweis ? hinweis->text : QString();
}

bool SystemtonAnzeige::hinweisProblem() const {
    const auto hinweis = systemtonHinweis(zustand());
    return hinweis && hinweis->problem;
}

}  // namespace tessora
