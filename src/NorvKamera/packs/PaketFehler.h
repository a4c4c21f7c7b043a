#pragma once
// The errors of pack downloads and installation, with the plain texts that logs and the pack
// manager's messages carry. Raised by the transport, the loader and its part book.
// LadeFehler joins them with the network's, the file system's and cancellation.
// Thread: any; plain values.

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

#include "base/HttpError.h"

namespace tessora {

struct PaketFehler {
    enum class Art { zuWenigPlatz, pruefsumme, groesse, http, appZuAlt, unbekannt, keineBereiche };

    Art art = Art::http;
    // zuWenigPlatz: bytes needed and free.
    std::int64_t braucht = 0;
    std::int64_t frei = 0;
    // pruefsumme and groesse: the file's path; unbekannt: the pack id.
    std::string text;
    // http: the status (0 for an answer that is not HTTP); appZuAlt: the build needed.
    std::int64_t zahl = 0;

    static PaketFehler zuWenigPlatz(std::int64_t braucht, std::int64_t frei) {
        return {Art::zuWenigPlatz, braucht, frei, {}, 0};
    }
    static PaketFehler pruefsumme(std::string pfad) { return {Art::pruefsumme, 0, 0, std::move(pfad), 0}; }
    static PaketFehler groesse(std::string pfad) { return {Art::groesse, 0, 0, std::move(pfad), 0}; }
    static PaketFehler http(std::int64_t status) { return {Art::http, 0, 0, {}, status}; }
    static PaketFehler appZuAlt(std::int64_t build) { return {Art::appZuAlt, 0, 0, {}, build}; }
    static PaketFehler unbekannt(std::string id) { return {Art::unbekannt, 0, 0, std::move(id), 0}; }
    static PaketFehler keineBereiche() { return {Art::keineBereiche, 0, 0, {}, 0}; }

    // "zu wenig Platz: braucht 5 Bytes, frei 3", "Prüfsumme falsch: a.bin", "Größe falsch: a.bin",
    // "HTTP 404", "braucht App-Build 7", "Paket x nicht im Verzeichnis",
    // "Server liefert keine Bereiche".
    std::string description() const;
    std::string logText() const { return description(); }

    bool operator==(const PaketFehler&) const = default;
};

// A cancelled operation: never a PaketFehler, never retried, never shown as a failure.
struct Abbruch {
    bool operator==(const Abbruch&) const = default;
    std::string logText() const { return "abgebrochen"; }
};

// What a pack operation fails with: a pack error, the network, the file system or cancellation.
using LadeFehler = std::variant<PaketFehler, base::HttpFailure, std::error_code, Abbruch>;
std::string logDescription(const LadeFehler& fehler);

// Network and file failures, and the gateway statuses 502, 503 and 504, may pass on a retry;
// every other pack error and a cancellation never do.
bool wiederholbar(const LadeFehler& fehler);
// A write that found the disk or the quota full.
bool platzVoll(const LadeFehler& fehler);

}  // namespace tessora
