#pragma once
// The listening side of sharing: joins the relay room of a listen code, runs the key exchange
// as initiator, then receives the host's greeting, text lines and Opus voice over the encrypted
// channel; decodes the voice into its sound target's ring, measures round trip and delay, and
// re-enters with the host's token after a drop. Made by the sharing controller (or a probe),
// held by std::shared_ptr; a listener ended once stays ended, the owner makes a new one.
// Thread: start and stop from any thread; everything else, onStand included, on its queue
// "software.ombrelon.tessora.teilen.mithoeren" (or the scheduler given in Dienste).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NorvKamera/sharing/RelaisSocket.h"
#include "NorvKamera/sharing/TeilenCode.h"
#include "NorvKamera/sharing/TeilenKanal.h"
#include "base/SecretBytes.h"

namespace tessora::base {
class Clock;
class Scheduler;
}  // namespace tessora::base

namespace tessora {

class TeilenTonZiel;

class TeilenEmpfaenger : public std::enable_shared_from_this<TeilenEmpfaenger> {
public:
    struct Zeile {
        std::uint32_t satz = 0;
        std::string text;
        bool endgueltig = false;
        bool operator==(const Zeile&) const = default;
    };

    struct Stand {
        // Why listening ended; the text form is the case name.
        enum class Grund : std::uint8_t {
            selbst, anbieter, entfernt, code, voll, verbindung, zeit, versuche
        };
        struct Phase {
            enum class Art : std::uint8_t { beendet, aus, verbindet, wartet, hoert, neuVerbinden };
            Art art = Art::aus;
            Grund grund = Grund::selbst;  // beendet only; the other cases carry none

            static Phase beendet(Grund g) { return {Art::beendet, g}; }
            static Phase von(Art a) { return {a, Grund::selbst}; }
            bool operator==(const Phase& o) const {
                return art == o.art && (art != Art::beendet || grund == o.grund);
            }
        };

        Phase phase{};
        std::string name{};    // the host's display name
        std::string quelle{};  // language codes of the shared direction
        std::string ziel{};
        bool ki = true;        // the voice is machine-made
        std::vector<Zeile> zeilen{};  // at most 3, ascending by satz

        bool operator==(const Stand&) const = default;
    };

    // Statistics of one window, or since the start.
    struct Messung {
        std::vector<double> rundlauf;
        std::vector<double> verzug;
        std::int64_t luecken = 0;
        std::int64_t stuecke = 0;
        std::int64_t bytes = 0;
        std::int64_t stimmeProben = 0;
        float stimmeSpitze = 0;
        bool operator==(const Messung&) const = default;
    };

    static constexpr std::string_view queueLabel = "software.ombrelon.tessora.teilen.mithoeren";
    // The relay's socket address of room `raum` below the service's `basis` ("…/hoeren/<raum>",
    // ws for http, else wss); none when `basis` is no address with a host.
    static std::optional<std::string> hoerAdresse(const std::string& basis, const std::string& raum);
    static constexpr double hallowacheS = 10;
    static constexpr double pingErsterS = 0.2;
    static constexpr double pingTaktS = 2;
    static constexpr double waechterS = 0.01;
    static constexpr double statistikS = 10;
    static constexpr double vorabS = 6;
    static constexpr double vorlaufS = 2;
    static constexpr int rate = 48000;
    static constexpr std::size_t imRingHoechstens = 64;
    static constexpr std::size_t beginnHoechstens = 128;
    static constexpr std::size_t versatzHoechstens = 20;

    struct Dienste {
        std::function<std::string()> basis{};   // the sharing service's base address
        std::shared_ptr<TeilenTonZiel> ziel{};  // required
        // The relay sockets; QtRelaisSocket's when empty.
        RelaisSocketFabrik fabrik{};
        // Where everything runs; a SerialQueue labelled queueLabel when null.
        std::shared_ptr<base::Scheduler> queue{};
        // The connection's clock; the system clocks when null.
        std::shared_ptr<const base::Clock> clock{};
        // Monotonic seconds, the clock the playback stamps render cycles with; the clock's
        // monotonicSeconds when empty.
        std::function<double()> uhr{};
    };

    static std::shared_ptr<TeilenEmpfaenger> erzeuge(Dienste dienste);
    ~TeilenEmpfaenger();
    TeilenEmpfaenger(const TeilenEmpfaenger&) = delete;
    TeilenEmpfaenger& operator=(const TeilenEmpfaenger&) = delete;

    // Set by the owner before start; called on the queue with each changed state.
    std::function<void(const Stand&)> onStand;
    // For the probe's tests only: the re-entry token and secret as they arrive, on the queue.
    std::function<void(const base::SecretBytes& kennung, const base::SecretBytes& geheimnis)>
        onWiederkehr;

    void start(const TeilenCode& code);
    void stop();

    // On the queue.
    const Stand& stand() const { return m_stand; }
    const Messung& gesamt() const { return m_gesamt; }
    const TeilenVerworfen& verworfen() const { return m_verworfen; }
    base::Scheduler& queue() const { return *m_queue; }

private:
    struct Innen;
    explicit TeilenEmpfaenger(Dienste dienste);

    std::shared_ptr<base::Scheduler> m_queue;
    Stand m_stand;
    Messung m_gesamt;
    TeilenVerworfen m_verworfen;
    std::unique_ptr<Innen> m_innen;  // the rest of the listener's state, on the queue
};

// The case names, as log lines and the probe write them.
std::string_view name(TeilenEmpfaenger::Stand::Grund grund);
std::string_view name(TeilenEmpfaenger::Stand::Phase::Art art);
std::string describe(TeilenEmpfaenger::Stand::Grund grund);

}  // namespace tessora
