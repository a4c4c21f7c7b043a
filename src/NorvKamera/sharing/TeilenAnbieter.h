#pragma once
// The sharing host: holds a session with the sharing service, turns its room into a listen code
// and renews it, keeps the host's relay connection, admits listeners through the key exchange and
// forwards the hearing direction's sentences and voice to the confirmed ones.
// Thread: every public call posts to the host's own queue ("software.ombrelon.tessora.teilen.
// anbieter", or the Scheduler given); onStand runs there. Every callback, delayed task and HTTP
// completion holds the host weakly. Held by std::shared_ptr (std::make_shared).
// Failures are published as Stand::Phase with a Fehler; nothing throws.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "NorvKamera/sharing/RelaisSocket.h"
#include "NorvKamera/sharing/TeilenAnmeldung.h"
#include "NorvKamera/sharing/TeilenAnschluss.h"
#include "NorvKamera/sharing/TeilenCode.h"
#include "NorvKamera/sharing/TeilenKanal.h"
#include "NorvKamera/sharing/TeilenNachricht.h"
#include "base/Bytes.h"
#include "base/CancelToken.h"
#include "base/Expected.h"
#include "base/SecretBytes.h"

namespace tessora::base {
class Clock;
class Executor;
class HttpClient;
class Scheduler;
class SerialQueue;
}  // namespace tessora::base

namespace tessora {

class OpusKodierer;
class TeilenVerbindung;
namespace TeilenProtokoll {
struct Steuer;
struct SitzungAntwort;
struct SitzungFehler;
}  // namespace TeilenProtokoll

class TeilenAnbieter final : public TeilenAnschluss,
                             public std::enable_shared_from_this<TeilenAnbieter> {
public:
    static constexpr const char* queueLabel = "software.ombrelon.tessora.teilen.anbieter";
    static constexpr int hoechstensMithoerer = 10;
    // Wrong guesses allowed within fehlversuchFenster before new codes pause.
    static constexpr std::size_t fehlversuchGrenze = 5;
    static constexpr double fehlversuchFenster = 3600;
    // A listener that has not confirmed its key exchange this many seconds after it came is
    // dropped: otherwise sockets that never speak would hold the relay's places.
    static constexpr double schluesselFrist = 5;
    // Our messages are at most this big; a listener's larger frame costs only that listener.
    static constexpr std::size_t groessterRahmen = 65536;

    enum class Fehler : std::uint8_t { drossel, dienst, netz, opus, verbindung, zeit, ersetzt };

    struct Phase {
        enum class Art : std::uint8_t { fehler, aus, startet, teilt, neuVerbinden };
        Art art = Art::aus;
        Fehler fehler = Fehler::dienst;  // meaningful only for Art::fehler

        static Phase aus() { return {Art::aus}; }
        static Phase startet() { return {Art::startet}; }
        static Phase teilt() { return {Art::teilt}; }
        static Phase neuVerbinden() { return {Art::neuVerbinden}; }
        static Phase mitFehler(Fehler f) { return {Art::fehler, f}; }
        bool operator==(const Phase& o) const {
            return art == o.art && (art != Art::fehler || fehler == o.fehler);
        }
    };

    struct Mithoerer {
        std::uint8_t nr = 0;
        double seit = 0;  // wall seconds since 1970 at which the relay announced it
        bool operator==(const Mithoerer&) const = default;
    };

    // Dates are wall seconds since 1970 (the `jetzt` clock).
    struct Stand {
        Phase phase{};
        std::optional<TeilenCode> code;
        std::optional<double> codeBis;
        std::vector<Mithoerer> mithoerer;
        bool fehlversuch = false;
        bool stimmePausiert = false;
        bool ohneKanal = true;
        // While too many wrong guesses pause new codes: when the next code comes.
        std::optional<double> codePause;
        bool operator==(const Stand&) const = default;
    };

    struct Umgebung {
        // The service's base address, asked at each use.
        std::function<std::string()> basis{};
        // The application's one client; null: the host makes its own.
        std::shared_ptr<base::HttpClient> http{};
        // monotonicSeconds is `uhr`, wallTime is `jetzt`, bootSeconds paces the relay
        // connection. Null: the system clocks. Must outlive the host.
        const base::Clock* uhr = nullptr;
        // Null: the host's own SerialQueue. Must outlive the host.
        base::Scheduler* queue = nullptr;
        // Where HTTP completions land before they hop onto the queue; null: the queue itself.
        // Tests whose queue is a ManualScheduler pass a thread-safe inbox here.
        base::Executor* httpZiel = nullptr;
        // Null: QtRelaisSocket.
        RelaisSocketFabrik fabrik{};
    };

    explicit TeilenAnbieter(Umgebung umgebung);
    // For the application shell's least wiring: system clocks, own queue and client.
    explicit TeilenAnbieter(std::function<std::string()> basis);
    ~TeilenAnbieter() override;
    TeilenAnbieter(const TeilenAnbieter&) = delete;
    TeilenAnbieter& operator=(const TeilenAnbieter&) = delete;

    std::string basis() const;

    // Set once by the controller before starte; called on the host queue.
    void setzeOnStand(std::function<void(const Stand&)> onStand);

    // `name` goes to listeners in hallo.
    void starte(TeilenAnmeldung anmeldung, std::string name);
    void beende();
    void entferne(std::uint8_t nr);
    void setzeZurueck();

    void anschliessen(const std::shared_ptr<ZudadavizerKanal>& hoeren) override;
    void setzeRichtung(const std::optional<SprachRichtung>& paar) override;

    // The hearing direction's hooks end here; the probe, tests and benchmarks call them directly.
    void satzSteht(std::int64_t satz);
    void stueckTon(std::int64_t satz, std::int64_t stueck, std::vector<float> proben,
                   std::string text, bool systemstimme);
    void stueckBeginn(std::int64_t satz, double beginn);
    void satzGehoert(std::int64_t satz);
    void uebersetzt(std::int64_t satz, std::string text);

    // On the host queue only (tests, probe): the published state and the dropped inputs.
    const Stand& stand() const { return m_stand; }
    const TeilenVerworfen& verworfen() const { return m_verworfen; }
    // On the host queue only: confirmed listeners and their waiting messages (benchmarks).
    std::size_t verbundene() const;
    std::size_t wartend(std::uint8_t nr) const;
    // On the host queue only: one tick of the send clock (benchmarks).
    void taktSchlag();

    // The 32-bit id a sentence of the direction travels under.
    static std::uint32_t satzKennung(std::int32_t epoche, std::int64_t satz);
    // The relay address: base + "/anbieter", ws or wss, the single query item token.
    static std::optional<std::string> relaisAdresse(const std::string& basis,
                                                    const std::string& token);
    // A uniform draw from 0 to 999 as three digits, by rejection over `zufall`.
    static std::string geheimZiehen(const std::function<base::Bytes(std::size_t)>& zufall);
    // Groups of packets of at most 12000 bytes (each packet counting 2 more).
    static std::vector<std::vector<base::Bytes>> paketGruppen(std::vector<base::Bytes> pakete);

private:
    struct Gast {
        struct Pake {};
        struct Bestaetigen {
            TeilenKanal kanal;
        };
        struct Verbunden {
            TeilenKanal kanal;
        };
        std::uint8_t nr = 0;
        std::variant<Pake, Bestaetigen, Verbunden> phase;
        double seit = 0;
        std::vector<TeilenNachricht> ausstehend;
        std::optional<base::Bytes> kennung;
        bool nurWiederkehr = false;
        // Tells this record from a later one under the same number, for its time bound.
        std::uint64_t folge = 0;
        // Came in with the code (no token) during this code: one guess per code.
        std::optional<std::string> raum;
    };
    struct Zahlen {
        double seit = 0;
        std::int64_t stuecke = 0;
        std::int64_t tonBytes = 0;
        std::int64_t fehlversuche = 0;
        std::int64_t alterRaum = 0;
        std::int64_t bytesBasis = 0;
        std::int64_t rahmenBasis = 0;
    };

    void aufQueue(std::function<void(TeilenAnbieter&)> arbeit);
    // For HTTP completions, which may outlive the host: posts onto the queue without keeping
    // the host alive on the client's thread.
    std::function<void(std::function<void(TeilenAnbieter&)>)> zusteller();
    double uhr() const;
    double jetzt() const;
    void setzeStand(Stand neu);

    // Session, room and code.
    void starteAufQueue(TeilenAnmeldung anmeldung, std::string name);
    void sitzungAnfordern(bool ersetzen);
    void sitzungErhalten(bool ersetzen,
                         const base::Expected<TeilenProtokoll::SitzungAntwort,
                                              TeilenProtokoll::SitzungFehler>& ergebnis);
    bool neuerCode(const std::string& raum, std::int64_t gueltig);
    void codeWechseln();
    void codeWechselErhalten(const base::Expected<TeilenProtokoll::SitzungAntwort,
                                                  TeilenProtokoll::SitzungFehler>& ergebnis);
    void wechselSpaeter(double sekunden);
    void verbindungAufbauen();
    void steuerEmpfangen(const std::string& text);
    void datenEmpfangen(const base::Bytes& daten);
    void sendeSteuer(const TeilenProtokoll::Steuer& steuer);
    void stop(bool benachrichtigen);
    bool teiltGerade() const;

    // Listeners and their key exchange.
    // Stores a fresh record under nr (replacing any) and starts its key-exchange bound.
    Gast& gastAufnehmen(std::uint8_t nr, bool nurWiederkehr);
    void fristAbgelaufen(std::uint8_t nr, std::uint64_t folge);
    void zuGrosserRahmen(std::uint8_t nr, std::size_t groesse);
    void rahmenVon(std::uint8_t nr, base::ByteView rahmen);
    void schluesselTausch(Gast& gast, base::ByteView rahmen);
    void bestaetigung(Gast& gast, base::ByteView rahmen);
    void nachrichten(Gast& gast, base::ByteView rahmen);
    void ersterRahmenUngueltig(std::uint8_t nr, const char* grund);
    void entfernen(std::uint8_t nr, bool vergessen);
    void abweisen(std::uint8_t nr, bool nurEntfernen);
    void fehlversuchZaehlen();
    void einreihen(std::uint8_t nr, TeilenNachricht nachricht, bool sofort);
    void entferneGast(std::uint8_t nr, bool vergessen);
    void aktualisiereMithoerer();

    // Forwarding.
    void richtungSetzen(const std::optional<SprachRichtung>& paar);
    void satzStehtAufQueue(std::int64_t satz);
    void stueckTonAufQueue(std::int64_t satz, std::int64_t stueck, const std::vector<float>& proben,
                           const std::string& text, bool systemstimme);
    void stueckBeginnAufQueue(std::int64_t satz, double beginn);
    void satzGehoertAufQueue(std::int64_t satz);
    void uebersetztAufQueue(std::int64_t satz, const std::string& text);
    void sendeEndtext(std::uint32_t id);
    void rundsenden(const std::vector<TeilenNachricht>& nachrichten);
    void sendeAusstehend(std::uint8_t nr);
    void starteTakt();
    void taktPlanen();
    void statistik(double jetzt);

    std::shared_ptr<base::SerialQueue> m_eigeneQueue;
    base::Scheduler* m_queue;
    std::unique_ptr<base::Clock> m_eigeneUhr;
    const base::Clock* m_uhr;
    base::Executor* m_httpZiel;
    std::function<std::string()> m_basis;
    std::shared_ptr<base::HttpClient> m_http;
    RelaisSocketFabrik m_fabrik;

    std::function<void(const Stand&)> m_onStand;
    Stand m_stand;
    std::optional<TeilenAnmeldung> m_anmeldung;
    std::string m_name;
    std::optional<base::SecretBytes> m_token;
    std::shared_ptr<TeilenVerbindung> m_verbindung;
    std::map<std::uint8_t, Gast> m_gaeste;
    std::map<base::Bytes, base::SecretBytes> m_wiederkehr;
    std::unique_ptr<OpusKodierer> m_kodierer;
    base::CancelToken m_takt;
    base::CancelToken m_ablauf;
    base::CancelToken m_wechselWiederholung;
    base::CancelToken m_pause;
    double m_marken = 10.0;
    double m_letzterTakt = 0;
    std::optional<SprachRichtung> m_richtung;
    std::int32_t m_epoche = 0;
    std::map<std::int64_t, std::uint16_t> m_begonnen;
    std::map<std::uint64_t, std::string> m_ausstehend;
    std::map<std::uint32_t, std::string> m_teiltext;
    std::map<std::uint32_t, std::string> m_endtext;
    std::set<std::uint32_t> m_gehoert;
    std::set<std::uint32_t> m_endGesendet;
    std::deque<TeilenNachricht::Text> m_letzterText;
    Zahlen m_zahlen;
    bool m_codeWechselLaeuft = false;
    std::int64_t m_alterRaumGesamt = 0;
    std::uint64_t m_gastFolge = 0;
    // Wall times of wrong guesses in this session, for the hourly bound.
    std::deque<double> m_fehlversuchZeiten;
    // Renewals after drossel wait 5, 10, 20, 40, then 60 s.
    int m_drosselFolge = 0;
    // HTTP completions of an older session are ignored.
    std::uint64_t m_sitzungNr = 0;
    TeilenVerworfen m_verworfen;
};

}  // namespace tessora
