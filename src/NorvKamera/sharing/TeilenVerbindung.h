#pragma once
// One web-socket connection to the sharing relay, for the host and for each listener: opens the
// socket, sends text and binary frames and counts them, rebuilds the socket after a drop with a
// bounded back-off, gives up 60 s after the first failure of a series, and ends for good on the
// close codes its owner declares final. Also the sharing service's base address.
// Thread: the owner's Scheduler; every callback runs there. Held by std::shared_ptr.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "NorvKamera/sharing/RelaisSocket.h"
#include "NorvKamera/sharing/TeilenKanal.h"
#include "base/Bytes.h"
#include "base/CancelToken.h"

namespace tessora::base {
class Clock;
class Scheduler;
class UserDefaults;
}  // namespace tessora::base

namespace tessora {

// The user-defaults text "TeilenRelay" when it parses strictly as https, or as http with a
// loopback host (127.0.0.0/8, ::1, "localhost"); else the built-in address, logging
// "TeilenRelay nicht übernommen: <scheme>" for a value that was set but refused.
std::string standardBasis(const base::UserDefaults& defaults);

// The built-in address (the build's TESSORA_TEILEN_BASIS).
std::string eingebauteBasis();

class TeilenVerbindung : public std::enable_shared_from_this<TeilenVerbindung> {
public:
    struct Daten {
        base::Bytes bytes;
        bool operator==(const Daten&) const = default;
    };
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    using Empfang = std::variant<Daten, Text>;

    static constexpr double aufgebenNach = 60;
    static constexpr double schliessPruefung = 0.3;

    // `adresse` is asked at every connect; `jetzt` is the clock's boot seconds, so time asleep
    // counts and a wall clock set back or forth changes nothing.
    static std::shared_ptr<TeilenVerbindung> erzeuge(base::Scheduler& scheduler, const base::Clock& uhr,
                                                     bool neuverbinden,
                                                     std::function<std::optional<std::string>()> adresse,
                                                     RelaisSocketFabrik fabrik);
    ~TeilenVerbindung();
    TeilenVerbindung(const TeilenVerbindung&) = delete;
    TeilenVerbindung& operator=(const TeilenVerbindung&) = delete;

    // Set by the owner before verbinden(), on the scheduler.
    std::function<void(bool erstes)> onVerbunden;
    std::function<void(const Empfang&)> onEmpfang;
    std::function<void(std::optional<RelaisSocket::Fehler>)> onAbriss;
    std::function<void()> onAufgegeben;
    std::function<void(int code)> onGeschlossen;
    std::set<int> endgueltig;
    bool neuverbinden = true;

    void verbinden();
    // On the scheduler only; elsewhere the program stops. Dropped without counting while the
    // socket is not open.
    void sendeText(const std::string& text);
    void sendeDaten(const base::Bytes& daten);
    // Ends for good; no callback follows.
    void schliessen();

    bool aufgebaut() const { return m_aufgebaut; }
    bool beendet() const { return m_beendet; }
    std::int64_t generation() const { return m_generation; }
    std::int64_t bytesGesendet() const { return m_bytesGesendet; }
    std::int64_t rahmenGesendet() const { return m_rahmenGesendet; }
    const TeilenVerworfen& verworfen() const { return m_verworfen; }

private:
    TeilenVerbindung(base::Scheduler& scheduler, const base::Clock& uhr, bool neuverbinden,
                     std::function<std::optional<std::string>()> adresse, RelaisSocketFabrik fabrik);

    void geoeffnet(std::uint64_t socket);
    void geschlossen(std::uint64_t socket, int code, bool vomGegenueber);
    void fehlgeschlagen(std::uint64_t socket, RelaisSocket::Fehler fehler);
    void abriss(std::optional<RelaisSocket::Fehler> fehler);
    void erneut();
    void aufgeben();
    void socketWeg();
    void mussAufQueue(const char* aufruf) const;
    double jetzt() const;

    base::Scheduler& m_scheduler;
    const base::Clock& m_uhr;
    std::function<std::optional<std::string>()> m_adresse;
    RelaisSocketFabrik m_fabrik;

    std::unique_ptr<RelaisSocket> m_socket;
    std::uint64_t m_socketNr = 0;  // identity of m_socket; events of older sockets are ignored
    int m_schliessCode = 0;        // the relay's Close-frame code on the current socket
    bool m_aufgebaut = false;
    bool m_beendet = false;
    bool m_schonVerbunden = false;
    std::optional<double> m_abrissSeit;
    std::int64_t m_versuch = 0;
    std::int64_t m_generation = 0;
    std::int64_t m_bytesGesendet = 0;
    std::int64_t m_rahmenGesendet = 0;
    TeilenVerworfen m_verworfen;
    base::CancelToken m_warten;
};

}  // namespace tessora
