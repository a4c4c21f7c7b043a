#pragma once
// One run of the live two-way interpreter: the hearing direction (the meeting's sound, tapped,
// interpreted into the user's headphones over the lowered original) and the speaking direction
// (the user's microphone, interpreted into the virtual microphone and the subtitles), with one
// sentence log, term protection, language reservations, a level line every 5 s and the report.
// Thread: main (every operation checks it); the names task and log writes run on a background
// queue. Made by the controller through erstelle, which fails only with the picture's error.
// What it creates of other subsystems comes from the factories in Dienste.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

#include "NorvKamera/interpreter/SprechAnschlussZiel.h"
#include "NorvKamera/interpreter/ZudadavizerBild.h"
#include "NorvKamera/interpreter/ZudadavizerBildZiel.h"
#include "NorvKamera/interpreter/ZudadavizerFehler.h"
#include "NorvKamera/interpreter/ZudadavizerKanal.h"
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"
#include "NorvKamera/sharing/TeilenAnschluss.h"
#include "NorvKamera/sharing/TonRing.h"
#include "NorvKamera/speech/SprachReservierung.h"
#include "NorvKamera/speech/SprechAnschluss.h"
#include "NorvKamera/speech/SystemtonFolger.h"
#include "NorvKamera/speech/SystemtonQuelle.h"
#include "NorvKamera/speech/VoiceOverMischer.h"
#include "NorvKamera/terms/BekannteNamen.h"
#include "NorvKamera/terms/Vokabular.h"
#include "NorvKamera/terms/Woerterbuch.h"
#include "NorvKamera/transcript/SatzProtokoll.h"
#include "NorvKamera/transcript/TranskriptVerteiler.h"
#include "NorvKamera/transcript/ZudadavizerBericht.h"
#include "base/Executor.h"
#include "base/Expected.h"
#include "base/HostClock.h"

namespace tessora {

class Zudadavizer final : public QObject {
    Q_OBJECT

public:
    // Original ring of the hearing output: 2^17 samples at 48 kHz.
    static constexpr std::int64_t originalGroesse = 131072;
    // Backlog of the original kept by the hearing output: 0.12 s.
    static constexpr std::int64_t maxRueckstand = 5760;
    static constexpr double vorlaufS = 2.0;
    static constexpr double taktS = 5.0;
    // Sentence records older than this are written by the level line.
    static constexpr double schreibAlterS = 20;

    // The hearing output (HoerAusgabe) as the run drives it.
    class Ausgabe {
    public:
        virtual ~Ausgabe() = default;
        // Starts playing; the audio system's error otherwise.
        virtual base::Expected<void, ZudadavizerFehler> starte() = 0;
        // Safe to call twice and without a start.
        virtual void stoppe() = 0;
    };

    // What a hearing output is built from: its render function mixes `stimme` over `original`
    // with `mischer`, keeping at most `maxRueckstand` samples of the original waiting.
    struct AusgabeTeile {
        std::shared_ptr<VoiceOverMischer> mischer;
        bool originalHoerbar = true;
        std::shared_ptr<TonRing> original;
        std::int64_t maxRueckstand = Zudadavizer::maxRueckstand;
        std::shared_ptr<TonRing> stimme;
    };

    using BildFabrik = std::function<base::Expected<std::shared_ptr<ZudadavizerBild>,
                                                    ZudadavizerFehler>(const ZudadavizerKonfig&)>;
    using AusgabeFabrik = std::function<std::shared_ptr<Ausgabe>(AusgabeTeile teile)>;
    using QuellenFabrik =
        std::function<std::shared_ptr<SystemtonAbgriff>(SystemtonQuelle::Einstellung einstellung)>;
    using FolgerFabrik =
        std::function<std::shared_ptr<SystemtonFolger>(std::shared_ptr<SystemtonAbgriff> quelle)>;
    using AnschlussFabrik = std::function<std::shared_ptr<SprechAnschluss>(
        std::shared_ptr<TonRing> eingang, std::shared_ptr<TonRing> uebersetzung,
        const VoiceOverMischer::Werte& werte)>;

    // What the application wires in and tests replace. An empty factory builds nothing of its
    // kind (no picture, no hearing output, no tap), except where a default is named.
    struct Dienste {
        std::shared_ptr<const base::Clock> uhr;  // the system clocks when null
        // Environment of both directions: the engine registry above all. Its clock is the
        // run's when it has none.
        ZudadavizerKanal::Umgebung kanal;
        BildFabrik bild;
        AusgabeFabrik ausgabe;
        QuellenFabrik quelle;
        FolgerFabrik folger;
        AnschlussFabrik anschluss;  // a plain SprechAnschluss when empty
        std::shared_ptr<SprachReservierung> reservierung;  // the shared one when null
        // Utility queue of the names task and log writes; a SerialQueue when null.
        std::shared_ptr<base::Executor> hintergrund;
        // Blocking lookups, called on `hintergrund`; BekannteNamen::gemeinsam and
        // Woerterbuch::fuer when empty.
        std::function<std::shared_ptr<const BekannteNamen>()> namen;
        std::function<std::shared_ptr<const Woerterbuch>(const std::string& sprache)> woerterbuch;
        // false: no 5-second timer; the owner calls pegelZeile.
        bool takt = true;
    };

    // Fails only when the picture cannot be built (an unreadable badge icon).
    static base::Expected<std::unique_ptr<Zudadavizer>, ZudadavizerFehler> erstelle(
        ZudadavizerKonfig konfig, std::shared_ptr<TranskriptVerteiler> transkript,
        std::shared_ptr<TeilenAnschluss> teilen, Dienste dienste);
    // The application's services: the real picture, the PipeWire hearing output, the tap of
    // the meeting program with its follower, and the engine registry with the helper blocks
    // and the system's engines.
    // Helper programs run only from the places the caller puts in kanal.helferOrte.
    static Dienste anwendungsDienste();
    // The factories of the real tap and follower, which the transcript run and the listen-in
    // playback use as well: a tap on a graph connection of its own, and a follower with the
    // owner's log and prefix ("Transkript: ", "Mithören: ") on the shared board and queue.
    static std::shared_ptr<SystemtonAbgriff> systemtonQuelle(
        SystemtonQuelle::Einstellung einstellung);
    static std::shared_ptr<SystemtonFolger> systemtonFolger(std::shared_ptr<SystemtonAbgriff> quelle,
                                                            base::Log protokoll,
                                                            std::string praefix);
    ~Zudadavizer() override;

    Zudadavizer(const Zudadavizer&) = delete;
    Zudadavizer& operator=(const Zudadavizer&) = delete;

    // Either target may be null when the application has none. A direction that fails is
    // logged and left out; starte itself reports nothing.
    void starte(ZudadavizerBildZiel* bildZiel, SprechAnschlussZiel* mikrofon);
    // Stops both directions, writes the sentence log, releases the reservations and takes the
    // connection and the picture back. The run does not start again.
    void stoppe(ZudadavizerBildZiel* bildZiel, SprechAnschlussZiel* mikrofon);
    // Restarts only a direction whose pair or on/off state changed; anything else of the new
    // configuration waits for the next run.
    void umstellen(ZudadavizerKonfig neu, SprechAnschlussZiel* mikrofon);
    // The others' original and the own voice in dB; above 0 counts as 0.
    void setzePegel(double originalDB, double eigeneStimmeDB);

    const Vokabular& vokabular() const;
    void setVokabular(Vokabular vokabular);
    // Hands every direction new term protection and spoken forms from `vokabular`, then the
    // same with the known names once they are loaded.
    void aktualisiereBegriffe();

    // None without a hearing direction; whether its active voice is the system's.
    std::optional<bool> hoerenMitAppleStimme() const;
    ZudadavizerBericht bericht() const;
    // One line at default level to the interpreter log.
    void protokolliere(const std::string& text);
    // The existing directions, hearing first.
    std::vector<std::shared_ptr<ZudadavizerKanal>> kanaele() const;

    // The level line; the timer calls it every 5 s.
    void pegelZeile();

    const ZudadavizerKonfig& konfig() const;
    const std::shared_ptr<ZudadavizerBild>& bild() const;
    const std::shared_ptr<SatzProtokoll>& protokoll() const;
    std::shared_ptr<ZudadavizerKanal> hoeren() const;
    std::shared_ptr<ZudadavizerKanal> sprechen() const;
    std::shared_ptr<SprechAnschluss> anschluss() const;
    const std::shared_ptr<TonRing>& original() const;
    // The gain of the others' original in the hearing output.
    float hoerPegel() const;
    std::int64_t begriffeStand() const;

    // count ÷ total × 100 as "%.1f%%"; "–" for a total of 0.
    static std::string prozentText(std::int64_t anzahl, std::int64_t gesamt);
    // "stumm" at −96 dB and below, else the whole number and " dB".
    static std::string pegelText(double db);
    // How an error is printed in the direction lines: its case with the payload.
    static std::string gedruckt(const ZudadavizerFehler& fehler);
    // The pair of a direction text; none for "aus", the default pair when it does not parse.
    static std::optional<SprachRichtung> richtung(const std::optional<std::string>& text,
                                                 const SprachRichtung& standard);
    std::optional<SprachRichtung> hoerRichtung(const ZudadavizerKonfig& konfig) const;
    std::optional<SprachRichtung> sprechRichtung(const ZudadavizerKonfig& konfig) const;

private:
    Zudadavizer(ZudadavizerKonfig konfig, std::shared_ptr<ZudadavizerBild> bild,
                std::shared_ptr<TranskriptVerteiler> transkript,
                std::shared_ptr<TeilenAnschluss> teilen, Dienste dienste);

    void pruefeThread(const char* was) const;
    void starteHoeren();
    void starteSprechen(SprechAnschlussZiel* mikrofon);
    void stoppeHoeren();
    void stoppeSprechen(SprechAnschlussZiel* mikrofon);
    void verbindeRichtungen();
    void reserviereSprachen();
    std::string richtungText(const std::optional<SprachRichtung>& richtung) const;
    base::Expected<std::shared_ptr<ZudadavizerKanal>, ZudadavizerFehler> erstelleKanal(
        const std::string& name, const SprachRichtung& paar);

    ZudadavizerKonfig m_konfig;
    const std::shared_ptr<ZudadavizerBild> m_bild;
    std::shared_ptr<SatzProtokoll> m_protokoll;
    const std::shared_ptr<TranskriptVerteiler> m_transkript;
    const std::shared_ptr<TeilenAnschluss> m_teilen;
    Dienste m_dienste;

    std::shared_ptr<ZudadavizerKanal> m_hoeren;
    std::shared_ptr<ZudadavizerKanal> m_sprechen;
    std::shared_ptr<SystemtonAbgriff> m_quelle;
    std::shared_ptr<Ausgabe> m_ausgabe;
    std::shared_ptr<VoiceOverMischer> m_ausgabeMischer;
    std::shared_ptr<SprechAnschluss> m_anschluss;
    const std::shared_ptr<TonRing> m_original;
    std::shared_ptr<SystemtonFolger> m_folger;
    const std::shared_ptr<VoiceOverMischer::Pegel> m_hoerPegel;
    QTimer* m_takt = nullptr;  // a child of this object
    Vokabular m_vokabular;
    std::int64_t m_begriffeStand = 0;

    // Lets background tasks tell whether the run still exists.
    const std::shared_ptr<bool> m_lebt = std::make_shared<bool>(true);
};

}  // namespace tessora
