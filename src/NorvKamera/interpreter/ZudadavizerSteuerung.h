#pragma once
// Decides whether the live interpreter runs, with which configuration and in which directions:
// the application core calls abgleichen whenever the choice, the installed packs or the
// platform language data may have changed, and the controller stops, starts, switches or keeps
// its Zudadavizer, publishing `lage`. A direction without complete packs runs on the system
// engines where their data serve it (appleStand, the platform-data states per direction); one
// that nothing serves is logged with the reason. It also exports the report of the last run.
// Thread: main for everything (checked); the delayed step and the data checks are main-thread
// coroutines. Failures are published in `lage`, never thrown.

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include "NorvKamera/interpreter/BerichtDialog.h"
#include "NorvKamera/interpreter/ZudadavizerEinstellungen.h"
#include "NorvKamera/interpreter/ZudadavizerFehler.h"
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"
#include "NorvKamera/interpreter/ZudadavizerLage.h"
#include "NorvKamera/packs/Sprachpakete.h"
#include "NorvKamera/speech/AppleSprachdaten.h"
#include "NorvKamera/terms/Vokabular.h"
#include "base/CancelToken.h"
#include "base/Expected.h"
#include "base/HostClock.h"

namespace tessora {

class HelferOrte;
class Namenslexikon;
class SprechAnschlussZiel;
class TeilenAnschluss;
class TranskriptVerteiler;
class Zudadavizer;
class ZudadavizerBild;
class ZudadavizerBildZiel;

class ZudadavizerSteuerung final : public QObject {
    Q_OBJECT
    Q_PROPERTY(tessora::ZudadavizerLage lage READ lage NOTIFY lageChanged)
    Q_PROPERTY(bool berichtMoeglich READ berichtMoeglich NOTIFY berichtMoeglichChanged)
    // Direction key → "bereit", "fehlen" or "nicht".
    Q_PROPERTY(QVariantMap appleStand READ appleStandKarte NOTIFY appleStandChanged)

public:
    using Lage = ZudadavizerLage;
    using Stand = AppleSprachdaten::Stand;

    // One interpreter run as the controller drives it; the application's runs are Zudadavizer
    // objects, tests pass scripted ones.
    class Lauf {
    public:
        virtual ~Lauf() = default;
        virtual const ZudadavizerKonfig& konfig() const = 0;
        virtual void starte(ZudadavizerBildZiel* bild, SprechAnschlussZiel* mikrofon) = 0;
        virtual void stoppe(ZudadavizerBildZiel* bild, SprechAnschlussZiel* mikrofon) = 0;
        virtual void umstellen(const ZudadavizerKonfig& konfig, SprechAnschlussZiel* mikrofon) = 0;
        virtual void setzePegel(double originalDB, double eigeneStimmeDB) = 0;
        virtual void setzeVokabular(const Vokabular& vokabular) = 0;
        virtual void aktualisiereBegriffe() = 0;
        // The picture whose badge corner follows the choice; none without one.
        virtual ZudadavizerBild* bild() = 0;
        // Moves the hearing, then the speaking direction up to better candidates; the names of
        // the engines started.
        virtual std::vector<std::string> rueckeAuf() = 0;
        // The report as JSON text, or the text of the failure.
        virtual base::Expected<std::string, std::string> berichtJson() = 0;
        virtual void protokolliere(const std::string& text) = 0;
        // The run itself for the application core; none for a scripted run.
        virtual Zudadavizer* zudadavizer() { return nullptr; }
    };

    // Makes a run from a configuration; the printed form of the error otherwise.
    using LaufFabrik = std::function<base::Expected<std::unique_ptr<Lauf>, std::string>(
        const ZudadavizerKonfig& konfig, std::shared_ptr<TranskriptVerteiler> transkript,
        std::shared_ptr<TeilenAnschluss> teilen)>;
    // Makes a real run; Zudadavizer::erstelle with the application's services by default.
    using ZudadavizerErsteller =
        std::function<base::Expected<std::unique_ptr<Zudadavizer>, ZudadavizerFehler>(
            ZudadavizerKonfig konfig, std::shared_ptr<TranskriptVerteiler> transkript,
            std::shared_ptr<TeilenAnschluss> teilen)>;
    // Waits on the monotonic clock: true when the time is up, false when cancelled first.
    using Warten = std::function<QCoro::Task<bool>(double sekunden, base::CancelToken abbruch)>;
    // The platform-data checker: source locale, target locale.
    using Pruefer = std::function<QCoro::Task<Stand>(std::string quelle, std::string ziel)>;

    // What the application wires in and tests replace; an empty entry takes the named default.
    struct Dienste {
        LaufFabrik lauf;                         // zudadavizerFabrik(Zudadavizer::erstelle)
        Warten warte;                            // base::delay on the main loop
        std::shared_ptr<const base::Clock> uhr;  // the system clocks (the report's date)
        std::shared_ptr<BerichtDialog> dialog;   // none: the report cannot be exported
        std::optional<std::filesystem::path> helfer;     // HelferOrte::helferOrdner()
        std::optional<std::string> kennzeichenPfad;      // the installed badge picture
        // Renewed before each configuration build and shared with the runs the default `lauf`
        // makes; a fresh one when null.
        std::shared_ptr<HelferOrte> helferOrte;
    };

    // A wanted direction whose packs are not complete, with its platform-data state.
    struct AppleBedarf {
        std::string quelle;
        std::string ziel;
        std::optional<Stand> stand;

        bool operator==(const AppleBedarf&) const = default;
    };

    // The runs of the real interpreter, made by `erstelle`.
    static LaufFabrik zudadavizerFabrik(ZudadavizerErsteller erstelle);

    explicit ZudadavizerSteuerung(Sprachpakete& pakete, Dienste dienste = {});
    ~ZudadavizerSteuerung() override;

    ZudadavizerSteuerung(const ZudadavizerSteuerung&) = delete;
    ZudadavizerSteuerung& operator=(const ZudadavizerSteuerung&) = delete;

    // Set by the owner after creation.
    std::shared_ptr<TranskriptVerteiler> transkript;
    std::shared_ptr<TeilenAnschluss> teilen;
    // After each batch of platform-data checks; the core runs abgleichen again there.
    std::function<void()> nachPruefung;
    // After a start attempt, a switch and a reported stop.
    std::function<void()> onLauf;
    Pruefer applePruefer = standardPruefer;
    // The application's shared lexicon; none in tests that do not want it.
    Namenslexikon* namenslexikon;

    const Lage& lage() const { return m_lage; }
    bool berichtMoeglich() const { return m_berichtMoeglich; }
    const std::map<std::string, Stand>& appleStand() const { return m_appleStand; }
    QVariantMap appleStandKarte() const;
    const std::set<std::string>& prueftApple() const { return m_prueftApple; }
    Sprachpakete& pakete() { return m_pakete; }
    // The running run, and the last one started (kept after it stops).
    Lauf* zudadavizer() const { return m_lauf.get(); }
    Lauf* letzter() const { return m_letzter.get(); }

    // Brings the interpreter in line with the choice; the pipelines are only passed on. A
    // restart or switch of a running interpreter waits `verzoegerung` seconds (a newer call
    // cancels it); a first start and every stop happen at once.
    void abgleichen(const ZudadavizerEinstellungen& einstellungen, ZudadavizerBildZiel* bild,
                    SprechAnschlussZiel* mikrofon, double verzoegerung);
    void setzeVokabular(Vokabular vokabular);
    // The application's quit: stops a running interpreter without reporting it, and drops a
    // pending delayed restart so none starts afterwards.
    void beende(ZudadavizerBildZiel* bild, SprechAnschlussZiel* mikrofon);
    // For the transcript: (others' language, own language) of the running interpreter.
    std::optional<std::pair<std::string, std::string>> laufendesPaar() const;

    // Platform language data.
    std::vector<AppleBedarf> appleBedarf(const ZudadavizerEinstellungen& einstellungen) const;
    void pruefeAppleSprachdaten(const ZudadavizerEinstellungen& einstellungen, bool erzwingen);
    bool paketeFehlen(const ZudadavizerEinstellungen& einstellungen) const;
    bool stimmenFehlen(const ZudadavizerEinstellungen& einstellungen) const;
    // Recognition of the source and translation of the pair, combined.
    static QCoro::Task<Stand> standardPruefer(std::string quelle, std::string ziel);

    // Asks for a file and writes the report of the running, else the last run there. The task
    // ends when the file is written or the export given up.
    QCoro::Task<> exportiereBericht();
    // "Tessora-Zudadavizer-Bericht-" + paar + "-" + local "yyyy-MM-dd_HHmm" + ".json".
    static std::string berichtName(const std::string& paar, double wallTime);

    // This system has no privacy pane for audio capture: opens nothing, logs why, false.
    static bool oeffneDatenschutzEinstellungen();

    // The obstacle of a choice, none when at least one wanted direction can run; and the
    // choice with the blocked directions switched off.
    std::optional<Lage> hindernis(const ZudadavizerEinstellungen& einstellungen) const;
    ZudadavizerEinstellungen wirksameEinstellungen(const ZudadavizerEinstellungen& e) const;

Q_SIGNALS:
    void lageChanged();
    void berichtMoeglichChanged();
    void appleStandChanged();

private:
    struct Plan;

    void pruefeThread(const char* was) const;
    std::optional<Lage::Art> richtungsHindernis(const Sprachpakete::GewollteRichtung& r) const;
    // Every pack of the direction's pair installed.
    bool packsBereit(const Sprachpakete::GewollteRichtung& r) const;
    // The last check found the system engines' data for the direction.
    bool systemBereit(const Sprachpakete::GewollteRichtung& r) const;
    // Some voice speaks the target: the system voice, or the pair's voice packs.
    bool stimmeDa(const Sprachpakete::GewollteRichtung& r) const;
    // Why a blocked direction cannot run, for the log.
    std::string hindernisGrund(const Sprachpakete::GewollteRichtung& r) const;
    // Logs the wanted directions that cannot run and why, once per change; one whose system
    // check is in flight is left out until its result is in.
    void meldeHindernisse(const ZudadavizerEinstellungen& einstellungen);
    void setzeLage(Lage lage);
    void setzeLautstaerke(const UebersetzenWahl& wahl);
    void fuehreAus(std::shared_ptr<const Plan> plan, bool verzoegert, double verzoegerung);
    void stelleLaufUm(const Plan& plan);
    void starteLauf(const Plan& plan);
    void stoppeLauf(ZudadavizerBildZiel* bild, SprechAnschlussZiel* mikrofon, bool melden);
    void setzeHelferOrte(const std::filesystem::path& helfer) const;
    // Every pack of the pairs with its installed version (0 when missing): "asr-en@3,...".
    std::string paketFassung(const std::vector<Sprachpakete::Paar>& paare) const;
    // What a change of needs a new run: others' language, subtitles, programs, voices and the
    // catalogue's version.
    static std::string laufSchluessel(const ZudadavizerEinstellungen& einstellungen,
                                      const std::string& stand);

    static QCoro::Task<> warteUndFuehreAus(QPointer<ZudadavizerSteuerung> selbst, Warten warte,
                                           double sekunden, base::CancelToken abbruch,
                                           std::shared_ptr<const Plan> plan);
    static QCoro::Task<> pruefeStapel(QPointer<ZudadavizerSteuerung> selbst, Pruefer pruefer,
                                      std::vector<std::array<std::string, 3>> auftraege);

    Sprachpakete& m_pakete;
    Dienste m_dienste;
    Lage m_lage;
    bool m_berichtMoeglich = false;
    std::map<std::string, Stand> m_appleStand;
    std::set<std::string> m_prueftApple;
    std::shared_ptr<Lauf> m_lauf;
    std::shared_ptr<Lauf> m_letzter;
    // Set exactly while m_lauf is set.
    std::optional<std::string> m_laufSchluessel;
    std::optional<std::string> m_laufRichtungen;
    std::optional<std::string> m_laufVersionen;
    std::optional<UebersetzenWahl> m_laufWahl;
    // [andereDB, meineStimmeDB] last applied; kept across stops.
    std::optional<std::pair<double, double>> m_laufLautstaerke;
    std::optional<base::CancelToken> m_verzoegert;
    Vokabular m_vokabular;
    // What meldeHindernisse logged last; empty while every wanted direction can run.
    std::string m_gemeldeteHindernisse;
};

}  // namespace tessora
