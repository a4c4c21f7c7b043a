// Ranks and names of the system-audio states, and the live permission query (Linux has no
// permission service for system audio, so it cannot be told).
// Thread: any.

#include "NorvKamera/speech/SystemtonZustand.h"

namespace tessora {

SystemtonFreigabe systemtonFreigabe() {
    return SystemtonFreigabe::unbekannt;
}

int SystemtonZustand::rang() const {
    switch (art) {
    case Art::abgelehnt: return 5;
    case Art::wartetAufFreigabe: return 4;
    case Art::fehler: return 3;
    case Art::startet: return 2;
    case Art::laeuft: return 1;
    case Art::wartetAufProgramm: return 0;
    }
    return 0;
}

const char* SystemtonZustand::name() const {
    switch (art) {
    case Art::fehler: return "fehler";
    case Art::wartetAufProgramm: return "wartetAufProgramm";
    case Art::startet: return "startet";
    case Art::wartetAufFreigabe: return "wartetAufFreigabe";
    case Art::laeuft: return "laeuft";
    case Art::abgelehnt: return "abgelehnt";
    }
    return "";
}

}  // namespace tessora
