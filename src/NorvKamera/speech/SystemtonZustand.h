#pragma once
// The system-audio permission as a follower reads it, and the state of one consumer's tap.
// Linux has no system-audio permission service: the live query answers `unbekannt`, which a
// follower treats as granted, and there is no request.
// Thread: any; plain values.

#include <string>
#include <utility>

namespace tessora {

enum class SystemtonFreigabe { erteilt, abgelehnt, nichtGefragt, unbekannt };

// The live permission query: `unbekannt` on Linux.
SystemtonFreigabe systemtonFreigabe();

struct SystemtonZustand {
    enum class Art { fehler, wartetAufProgramm, startet, wartetAufFreigabe, laeuft, abgelehnt };

    Art art = Art::startet;
    std::string text{};  // only for fehler

    static SystemtonZustand fehler(std::string text) { return {Art::fehler, std::move(text)}; }
    static SystemtonZustand wartetAufProgramm() { return {Art::wartetAufProgramm, {}}; }
    static SystemtonZustand startet() { return {Art::startet, {}}; }
    static SystemtonZustand wartetAufFreigabe() { return {Art::wartetAufFreigabe, {}}; }
    static SystemtonZustand laeuft() { return {Art::laeuft, {}}; }
    static SystemtonZustand abgelehnt() { return {Art::abgelehnt, {}}; }

    // abgelehnt 5, wartetAufFreigabe 4, fehler 3, startet 2, laeuft 1, wartetAufProgramm 0.
    int rang() const;
    // "fehler", "wartetAufProgramm", … (logs, QML).
    const char* name() const;

    bool operator==(const SystemtonZustand&) const = default;
};

}  // namespace tessora
