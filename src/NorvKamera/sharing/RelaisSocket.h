#pragma once
// One web socket to the relay, as TeilenVerbindung drives it. A factory makes one per attempt,
// so tests can script it; QtRelaisSocket is the real one. Events reach the owner's scheduler,
// never the caller's stack: an implementation posts them there. Thread: calls come from the
// owner's queue. Errors are our own kinds with fixed German texts, never a library's string.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/Bytes.h"

namespace tessora::base {
class Scheduler;
}

namespace tessora {

class RelaisSocket {
public:
    enum class Fehler : std::uint8_t {
        abgelehnt,            // connection refused or the host not found
        zeitueberschreitung,  // not open within the request time-out
        tls,                  // handshake failed or the certificate was not trusted
        verbindungWeg,        // the connection broke
        zuGross,              // a message above our limit; the socket dropped it
        anderer,
    };

    struct Ereignisse {
        std::function<void()> geoeffnet;
        std::function<void(base::Bytes)> daten;
        std::function<void(std::string)> text;
        // code: the relay's Close-frame code, 0 when it sent none; vomGegenueber: it sent one.
        std::function<void(int code, bool vomGegenueber)> geschlossen;
        std::function<void(Fehler)> fehlgeschlagen;
    };

    virtual ~RelaisSocket() = default;

    virtual void oeffnen(const std::string& url) = 0;
    virtual void sendeText(const std::string& text) = 0;
    // `fertig(ok)` is posted to the owner's scheduler once the bytes are handed on or failed.
    virtual void sendeDaten(const base::Bytes& daten, std::function<void(bool ok)> fertig) = 0;
    // A normal close with this code.
    virtual void schliessen(int code) = 0;
    // Drops the connection without waiting; no event follows.
    virtual void abbrechen() = 0;
};

std::string describe(RelaisSocket::Fehler fehler);

// Makes a socket that posts its events to `scheduler`.
using RelaisSocketFabrik =
    std::function<std::unique_ptr<RelaisSocket>(base::Scheduler& scheduler, RelaisSocket::Ereignisse)>;

}  // namespace tessora
