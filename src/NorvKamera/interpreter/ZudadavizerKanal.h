#pragma once
// One direction of the live interpreter: 16 kHz audio goes into `eingang`, a feeder thread hands
// it to the recognisers, recognitions become numbered sentences for the translators, translated
// pieces are spoken and placed in the 48 kHz output area `ausgabe`, and a watchdog follows what
// the area's reader plays. Three switches pick the engines of the three stages.
// Thread: starte, stoppe, rueckeAuf from the owner's thread; engine results are moved to the
// queue ".steuer", speech runs on ".vorlesen" and ".vergleich", the watchdog on ".waechter".
// `sperre` guards what those queues share; lock order direction, switch, engine, and no owner
// callback or engine call runs under a lock of the direction. Held by std::shared_ptr;
// engines, queues and timers hold it weakly. Failures are ZudadavizerFehler.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "NorvKamera/interpreter/BausteinBauer.h"
#include "NorvKamera/interpreter/Erkennung.h"
#include "NorvKamera/interpreter/FristPlaner.h"
#include "NorvKamera/interpreter/SatzErgebnis.h"
#include "NorvKamera/interpreter/UebersetztesStueck.h"
#include "NorvKamera/interpreter/Weiche.h"
#include "NorvKamera/interpreter/ZudadavizerFehler.h"
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"
#include "NorvKamera/sharing/TonRing.h"
#include "NorvKamera/speech/StimmVorlauf.h"
#include "NorvKamera/terms/Begriffsschutz.h"
#include "NorvKamera/terms/Sprechformen.h"
#include "NorvKamera/transcript/SatzProtokoll.h"
#include "base/Executor.h"
#include "base/Expected.h"
#include "base/HostClock.h"

namespace tessora {

class ZudadavizerKanal final : public std::enable_shared_from_this<ZudadavizerKanal> {
    struct Schluessel {
        explicit Schluessel() = default;
    };

public:
    static constexpr std::int64_t eingangsGroesse = 131072;  // 8.192 s at 16 kHz
    static constexpr std::int64_t ausgabeGroesse = 8388608;  // about 174.8 s at 48 kHz
    static constexpr double ausgabeRate = 48000;
    static constexpr std::int64_t fuetterBlock = 16000;  // one second a turn at most
    static constexpr double fuetterPauseS = 0.01;
    static constexpr double wachTaktS = 0.01;
    static constexpr double zeilenAbstandS = 5.0;
    // Gaps inside a sentence longer than this are counted.
    static constexpr double lueckeS = 0.3;
    // A sentence handed to the active translator whose end has not come by then is reported to
    // the switch as that long, so a hung translator takes the ordinary too-slow path.
    static constexpr double uebersetzungHaengtS = 30;
    // Marks and matches of sentences this far behind a sentence end are dropped.
    static constexpr std::int64_t markenBehalten = 20;

    // One placed piece of speech.
    struct Stueck {
        std::int64_t seg = 0;    // sentence number
        std::int64_t start = 0;  // write position of its first sample in ausgabe
        std::int64_t laenge = 0;
        double sprechen = 0;     // spoken seconds, as the voice reported them
        std::vector<std::string> woerter;
        std::string text;        // after the replacement table, before the spoken forms
        double tempo = 1.0;
        std::optional<double> beginn;  // host time it started sounding

        friend bool operator==(const Stueck&, const Stueck&) = default;
    };

    // Bookkeeping of one sentence until it has been heard.
    struct Segment {
        std::vector<std::optional<double>> wortBeginn;
        std::optional<std::int64_t> stueckeErwartet;
        std::int64_t stueckeAngekommen = 0;
        std::int64_t stueckeBegonnen = 0;
        std::optional<std::vector<double>> diagEU;

        friend bool operator==(const Segment&, const Segment&) = default;
    };

    // Figures since the last statistics line.
    struct Statistik {
        std::vector<double> abstand;
        std::map<double, std::int64_t> tempo;
        std::vector<double> asrMs;
        std::vector<double> mtMs;
        std::vector<double> ttsMs;
        std::int64_t luecken = 0;
        std::vector<double> lueckenS;
        std::vector<double> vorlaufS;
        std::int64_t stuecke = 0;
        std::int64_t segmente = 0;
        double rueckstandMax = 0;
        double ringMax = 0;

        friend bool operator==(const Statistik&, const Statistik&) = default;
    };

    // Starts `schritt` every `sekunden` on `queue`; the answer stops it.
    using Takt = std::function<std::function<void()>(base::Executor& queue, double sekunden,
                                                     std::function<void()> schritt)>;
    using Schutzregel = std::function<Begriffsschutz::Geschuetzt(
        const Begriffsschutz&, const std::vector<ErkanntesWort>&)>;
    using Textschutzregel = std::function<std::pair<std::string, Begriffsschutz::Marken>(
        const Begriffsschutz&, const std::string&)>;

    // What the application leaves at its defaults and tests replace.
    struct Umgebung {
        std::shared_ptr<const base::Clock> uhr;  // the system clocks when null
        // The registry of the built-in factory, also asked whether a voice is the system's;
        // an empty one when null.
        std::shared_ptr<const BausteinBauer> bauer;
        // Where the built-in factory's helper programs may run from; none when null.
        std::shared_ptr<const HelferOrte> helferOrte;
        std::shared_ptr<FristPlaner> fristen;  // FristenQueue::geteilt() when null
        // Makes the queue of a label; a base::SerialQueue when empty.
        std::function<std::shared_ptr<base::Executor>(const std::string& label)> queue;
        // The watchdog's beat; a base::Timer without leeway when empty (which needs the
        // default queues).
        Takt takt;
        // false: no feeder thread; the owner calls fuettereEinmal.
        bool fuetterer = true;
        // How protection is applied; the protection's own operations when empty.
        Schutzregel schuetze;
        Textschutzregel schuetzeText;
    };

    // Fails with konfig when the configuration has no language entry for `ziel`. Without a
    // sentence log the direction makes its own; a factory replaces the built-in one.
    static base::Expected<std::shared_ptr<ZudadavizerKanal>, ZudadavizerFehler> erstelle(
        std::string name, std::string quelle, std::string ziel, ZudadavizerKonfig konfig,
        std::shared_ptr<SatzProtokoll> protokoll, double vorlaufS, bool nurErkennen,
        std::optional<Weiche::Fabrik> fabrik, Umgebung umgebung);
    // With the application's environment.
    static base::Expected<std::shared_ptr<ZudadavizerKanal>, ZudadavizerFehler> erstelle(
        std::string name, std::string quelle, std::string ziel, ZudadavizerKonfig konfig,
        std::shared_ptr<SatzProtokoll> protokoll, double vorlaufS, bool nurErkennen,
        std::optional<Weiche::Fabrik> fabrik = std::nullopt);

    ZudadavizerKanal(Schluessel, std::string name, std::string quelle, std::string ziel,
                     ZudadavizerKonfig konfig, ZudadavizerKonfig::Sprache sprache,
                     std::shared_ptr<SatzProtokoll> protokoll, double vorlaufS, bool nurErkennen,
                     Weiche::Fabrik fabrik, Umgebung umgebung);
    // stoppe() first.
    ~ZudadavizerKanal();

    ZudadavizerKanal(const ZudadavizerKanal&) = delete;
    ZudadavizerKanal& operator=(const ZudadavizerKanal&) = delete;

    // The built-in factory: the configuration's definition of `name` built through `bauer`.
    static BausteinBauer::Ergebnis baueBaustein(const BausteinBauer& bauer,
                                                const ZudadavizerKonfig& konfig,
                                                const std::string& quelle,
                                                const std::string& ziel, const std::string& name,
                                                bool fuerVergleich,
                                                std::shared_ptr<const HelferOrte> helferOrte);

    const std::string name;  // "hoeren", "sprechen" or the transcript's speaker
    const std::string quelle;
    const std::string ziel;
    const ZudadavizerKonfig konfig;
    const ZudadavizerKonfig::Sprache sprache;  // of `ziel`
    const bool nurErkennen;
    const double vorlaufS;

    // Filled by the audio source, read by the feeder; read by the output, filled by placement.
    TonRing eingang;
    TonRing ausgabe;

    const std::shared_ptr<Weiche> erkennen;
    const std::shared_ptr<Weiche> uebersetzen;
    const std::shared_ptr<Weiche> vorlesen;
    const std::shared_ptr<SatzProtokoll> protokoll;

    // Owner callbacks, set after construction and before starte(); they must not block.
    // On ".steuer": a sentence got its first words, a final recognition with text, a
    // finished non-empty translation.
    std::function<void(std::int64_t satz)> onSatzSteht;
    std::function<void(std::int64_t satz, double zeit, const std::string& text)> onSatz;
    std::function<void(std::int64_t satz, const std::string& text)> onUebersetzt;
    // On ".vorlesen": the audio of a placed piece.
    std::function<void(std::int64_t satz, std::int64_t index, std::span<const float> proben,
                       const std::string& text, bool systemstimme)>
        onStueckTon;
    // On ".waechter": a piece started sounding; every piece of a sentence has.
    std::function<void(const std::string& text, std::int64_t satz, double beginn, double dauer)>
        onStueckBeginn;
    std::function<void(std::int64_t satz)> onSatzGehoert;

    // Starts the switches, the feeder and the watchdog; a stage without an engine stops the
    // direction again and fails with baustein. A second call does nothing.
    base::Expected<void, ZudadavizerFehler> starte();
    // Safe to call twice; the direction does not run again.
    void stoppe();
    bool laeuft() const { return m_laeuft.load(std::memory_order_acquire); }
    // After new language packs: the names of the engines started.
    std::vector<std::string> rueckeAuf();
    // The engines in use: "A › B › C", then " (Vergleich: erkennen D)" when there are any.
    std::string bausteinText() const;
    // The switches that run: recognition alone for a recognition-only direction.
    std::vector<std::shared_ptr<Weiche>> weichen() const;

    // A new protection for the source language and spoken forms for the voice; an older or
    // repeated generation `stand` is dropped. Any thread.
    void setzeSchutz(Begriffsschutz schutz, Sprechformen sprechformen, std::int64_t stand);
    // The protection and spoken forms in use, copied under the lock, and their generation
    // (-1 before the first hand-over).
    std::shared_ptr<const Begriffsschutz> schutz() const;
    std::shared_ptr<const Sprechformen> sprechformen() const;
    std::int64_t schutzStand() const;
    // The opposite direction, for the back-translation check.
    void setzeGegenrichtung(std::weak_ptr<ZudadavizerKanal> gegenrichtung);
    std::shared_ptr<ZudadavizerKanal> gegenrichtung() const;

    // One feeder turn: up to one block from `eingang` to the active and the comparison
    // recogniser; the number of samples fed. Only the feeder thread (or, without it, the owner).
    std::int64_t fuettereEinmal();
    // One watchdog step. Only on ".waechter" (or, without the beat, the owner's one thread).
    void wache();

    // The stage's raw value, ": ", then its failed candidates as name, blank and reason,
    // sorted and joined by "; ".
    static std::string ausfallText(const Weiche& weiche);
    static std::string statistikZeile(const Statistik& statistik, std::int64_t bereit,
                                      double rueckstand, double ring);

    // Copies under `sperre`, for the statistics and tests.
    std::vector<Stueck> stuecke() const;
    std::map<std::int64_t, Segment> segmente() const;
    Statistik statistik() const;

private:
    struct OffeneUebersetzung {
        std::weak_ptr<Baustein> engine;
        double seit = 0;  // host time of the hand-over
    };

    void installiereHaken();
    void fuettereSchleife();

    // Switch hooks.
    bool zwischenSaetzen() const;
    void verbinde(const std::shared_ptr<Baustein>& engine);
    void notiereWechsel(Stufe stufe, const std::optional<std::string>& von,
                        const std::optional<std::string>& nach, const std::string& grund);

    // On ".steuer".
    void verarbeiteErkennung(const Erkennung& erkennung, const Baustein& engine);
    void reicheWeiter(Erkennung erkennung, std::int64_t satz);
    void meldeSatz(const Erkennung& erkennung, std::int64_t satz);
    void schliesseOffenenSatz();
    void verarbeiteStueck(const UebersetztesStueck& stueck, const Baustein& engine);
    void verarbeiteSatzEnde(const SatzErgebnis& ende, const Baustein& engine);
    void vergleichVorlesen(const std::vector<std::string>& woerter, std::int64_t satz);
    void pruefeRueck(std::int64_t satz, const std::string& text);
    std::vector<std::string> stelleWoerterHer(std::int64_t satz,
                                              const std::vector<std::string>& woerter) const;

    // On ".vorlesen".
    void sprichUndPlatziere(std::int64_t satz, const std::vector<std::string>& woerter);
    void vorlesenGescheitert(std::int64_t satz);

    // What one watchdog step finds under `sperre` and reports after releasing it.
    struct Wachbefund {
        struct Begonnen {
            std::string text;
            std::int64_t seg = 0;
            double beginn = 0;
            double sprechen = 0;
        };
        struct Gehoert {
            std::int64_t satz = 0;
            std::vector<double> abstaende;
        };
        struct Haengt {
            std::weak_ptr<Baustein> engine;
            double ms = 0;
        };
        std::vector<Begonnen> begonnen;
        std::vector<Gehoert> gehoert;  // in ascending sentence order
        std::vector<Haengt> haengen;
        std::optional<std::string> zeile;
    };
    // The watchdog's steps, in the order wache runs them; the nimm… ones under `sperre`.
    void nimmBegonneneStuecke(Wachbefund& befund);
    void nimmGehoerteSaetze(Wachbefund& befund);
    void nimmHaengendeUebersetzungen(double jetztS, Wachbefund& befund);
    void nimmStatistikZeile(double jetztS, Wachbefund& befund);
    void meldeBegonneneStuecke(const Wachbefund& befund);
    void meldeGehoerteSaetze(const Wachbefund& befund);
    void meldeHaengendeUebersetzungen(const Wachbefund& befund);
    void schalteZwischenSaetzenUm();

    void aktualisiere(std::int64_t satz, const std::function<void(SatzProtokoll::Satz&)>& aenderung);
    double jetzt() const { return m_uhr->monotonicSeconds(); }
    // The wall-clock time of a host time.
    double wandzeit(double hostZeit) const;

    const std::shared_ptr<const base::Clock> m_uhr;
    const std::shared_ptr<const BausteinBauer> m_bauer;
    const Schutzregel m_schuetze;
    const Textschutzregel m_schuetzeText;
    const Takt m_takt;
    const bool m_mitFuetterer;

    // Created at construction, never replaced.
    const std::shared_ptr<base::Executor> m_steuer;
    const std::shared_ptr<base::Executor> m_vorlesenQueue;
    const std::shared_ptr<base::Executor> m_vergleichVorlesenQueue;
    const std::shared_ptr<base::Executor> m_waechterQueue;

    // Start and stop, on the owner's thread.
    std::atomic<bool> m_laeuft{false};
    std::function<void()> m_waechter;  // stops the beat; declared after the queues it runs on
    std::thread m_fuetterer;

    // Shared by control, placement and watchdog.
    mutable std::mutex sperre;
    std::deque<Stueck> m_stuecke;
    std::map<std::int64_t, Segment> m_segmente;
    Statistik m_statistik;
    double m_letzteZeile = 0;
    bool m_vergleichVorlesenBelegt = false;
    bool m_satzOffen = false;
    std::optional<Stueck> m_letztesBegonnenes;
    std::map<std::int64_t, OffeneUebersetzung> m_offeneUebersetzungen;

    // ".steuer" only.
    std::int64_t m_satzNr = 0;
    std::int64_t m_satzGemeldet = -1;
    std::optional<Erkennung> m_offenesTeil;
    std::map<std::int64_t, Begriffsschutz::Marken> m_marken;
    std::map<std::int64_t, std::vector<Begriffsschutz::Treffer>> m_treffer;

    // ".vorlesen" only.
    std::map<std::int64_t, std::int64_t> m_tonStuecke;
    StimmVorlauf m_vorlauf;

    // The feeder only.
    std::vector<float> m_fuetterPuffer;

    // Replaced whole, so readers copy a pointer under the lock.
    mutable std::mutex schutzSperre;
    std::shared_ptr<const Begriffsschutz> m_schutz;
    std::shared_ptr<const Sprechformen> m_sprechformen;
    std::int64_t m_schutzStand = -1;

    mutable std::mutex gegenSperre;
    std::weak_ptr<ZudadavizerKanal> m_gegenrichtung;
};

}  // namespace tessora
