#pragma once
// The main-thread face of sharing: mirrors the sharing host's and the listener's states into
// properties the views observe, owns the listening side (the listener and its playback) with
// the two level settings, and every 2 s while listening checks that the playback gets the
// meeting's original sound. The application model owns one, beside AppModelTeilen.
// Thread: main. The host and the listener report on their queues; those reports hop here
// through the main queue holding a QPointer, and are dropped once the controller is gone.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QString>
#include <QVariantList>

#include "NorvKamera/interpreter/ZudadavizerFehler.h"
#include "NorvKamera/sharing/TeilenAnbieter.h"
#include "NorvKamera/sharing/TeilenAnsicht.h"
#include "NorvKamera/sharing/TeilenCode.h"
#include "NorvKamera/sharing/TeilenEmpfaenger.h"
#include "NorvKamera/speech/SystemtonZustand.h"
#include "base/Expected.h"

class QTimer;

namespace tessora::base {
class Clock;
class MainQueue;
class UserDefaults;
}  // namespace tessora::base

namespace tessora {

class TeilenTonZiel;

// The host's state for QML.
class TeilenAnbieterStand {
    Q_GADGET
    Q_PROPERTY(QString phase READ phase)
    Q_PROPERTY(QString code READ code)
    Q_PROPERTY(int mithoerer READ mithoerer)
    Q_PROPERTY(bool fehlversuch READ fehlversuch)

public:
    TeilenAnbieter::Stand wert;

    // The case name: "aus", "startet", "teilt", "neuVerbinden" or "fehler".
    QString phase() const;
    // "raum geheim", empty without a code.
    QString code() const;
    int mithoerer() const { return static_cast<int>(wert.mithoerer.size()); }
    bool fehlversuch() const { return wert.fehlversuch; }

    bool operator==(const TeilenAnbieterStand&) const = default;
};

// The listener's state for QML.
class TeilenMithoerStand {
    Q_GADGET
    Q_PROPERTY(QString phase READ phase)
    Q_PROPERTY(QString grund READ grund)
    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QString quelle READ quelle)
    Q_PROPERTY(QString ziel READ ziel)
    Q_PROPERTY(bool ki READ ki)
    Q_PROPERTY(QVariantList zeilen READ zeilen)
    Q_PROPERTY(bool laeuft READ laeuft)

public:
    TeilenEmpfaenger::Stand wert;

    // The case name: "aus", "verbindet", "wartet", "hoert", "neuVerbinden" or "beendet".
    QString phase() const;
    // beendet: the reason's case name; empty otherwise.
    QString grund() const;
    QString name() const { return QString::fromStdString(wert.name); }
    QString quelle() const { return QString::fromStdString(wert.quelle); }
    QString ziel() const { return QString::fromStdString(wert.ziel); }
    bool ki() const { return wert.ki; }
    // Maps of satz, text and endgueltig.
    QVariantList zeilen() const;
    // verbindet, wartet, hoert or neuVerbinden.
    bool laeuft() const;

    bool operator==(const TeilenMithoerStand&) const = default;
};

class TeilenSteuerung final : public QObject {
    Q_OBJECT
    Q_PROPERTY(tessora::TeilenAnbieterStand anbieterStand READ anbieterStandWert NOTIFY
                   anbieterStandChanged)
    Q_PROPERTY(tessora::TeilenMithoerStand mithoeren READ mithoerenWert NOTIFY mithoerenChanged)
    Q_PROPERTY(bool textAn READ textAn WRITE setTextAn NOTIFY textAnChanged)
    Q_PROPERTY(double originalDB READ originalDB WRITE setOriginalDB NOTIFY originalDBChanged)
    Q_PROPERTY(double stimmeDB READ stimmeDB WRITE setStimmeDB NOTIFY stimmeDBChanged)
    Q_PROPERTY(bool ohneOriginal READ ohneOriginal NOTIFY ohneOriginalChanged)

public:
    // What the check reads of a playback since its previous read.
    struct TonMessung {
        bool tapLaeuft = false;
        float spitze = 0;  // linear peak the tap saw; reading resets it
        std::int64_t abgesenkt = 0;
        std::int64_t begrenzt = 0;
        std::int64_t alle = 0;
        std::optional<SystemtonZustand> folger;  // none without a follower
    };

    // One listening's playback as the controller drives it; the real one is TeilenWiedergabe.
    class Wiedergabe {
    public:
        virtual ~Wiedergabe() = default;
        virtual base::Expected<void, ZudadavizerFehler> start(
            const std::vector<std::string>& programme) = 0;
        virtual void stop() = 0;
        virtual void setzePegel(double originalDB, double stimmeDB) = 0;
        // What the listener writes into.
        virtual std::shared_ptr<TeilenTonZiel> ziel() = 0;
        // Reads the tap's and the mixer's counters, each reset by the read.
        virtual TonMessung messen() = 0;
    };

    // One listening's listener; the real one is TeilenEmpfaenger.
    class Empfaenger {
    public:
        virtual ~Empfaenger() = default;
        // Set before start; called on the listener's queue.
        virtual void beobachten(std::function<void(const TeilenEmpfaenger::Stand&)> onStand) = 0;
        virtual void start(const TeilenCode& code) = 0;
        virtual void stop() = 0;
    };

    // What the controller works through; empty members are the application's own.
    struct Dienste {
        // Where reports land; null: a MainQueue of the controller's own.
        base::MainQueue* main = nullptr;
        // wallTime dates the check; null: the system clocks. Must outlive the controller.
        const base::Clock* uhr = nullptr;
        // The sharing service's address for the listener; empty: standardBasis over the defaults.
        std::function<std::string()> basis;
        // Empty: TeilenWiedergabe.
        std::function<std::unique_ptr<Wiedergabe>()> wiedergabe;
        // Empty: TeilenEmpfaenger over `basis` and the playback's target.
        std::function<std::unique_ptr<Empfaenger>(std::function<std::string()> basis,
                                                  std::shared_ptr<TeilenTonZiel> ziel)>
            empfaenger;
        // The host's calls; empty: the given host's setzeOnStand, starte and setzeZurueck.
        std::function<void(std::function<void(const TeilenAnbieter::Stand&)> onStand)>
            anbieterBeobachten;
        std::function<void(const TeilenAnmeldung& anmeldung, const std::string& name)>
            anbieterStarten;
        std::function<void()> anbieterZuruecksetzen;
        // Period of the check in seconds.
        double pruefTakt = 2.0;
    };

    // Reads "TeilenTextAus" once, for textAn, and writes it on each setTextAn; `defaults` must
    // outlive the controller.
    TeilenSteuerung(std::shared_ptr<TeilenAnbieter> anbieter, base::UserDefaults& defaults,
                    Dienste dienste, QObject* parent = nullptr);
    // With the application's own services.
    TeilenSteuerung(std::shared_ptr<TeilenAnbieter> anbieter, base::UserDefaults& defaults,
                    QObject* parent = nullptr);
    ~TeilenSteuerung() override;

    std::shared_ptr<TeilenAnbieter> anbieter() const { return m_anbieter; }
    const TeilenAnbieter::Stand& anbieterStand() const { return m_anbieterStand; }
    const TeilenEmpfaenger::Stand& mithoeren() const { return m_mithoeren; }
    TeilenAnbieterStand anbieterStandWert() const { return {m_anbieterStand}; }
    TeilenMithoerStand mithoerenWert() const { return {m_mithoeren}; }

    // Whether the listener window shows the text lines: not the user default "TeilenTextAus".
    bool textAn() const { return m_textAn; }
    void setTextAn(bool an);
    // Decibels of the meeting's original under the shared voice, and of that voice.
    double originalDB() const { return m_originalDB; }
    double stimmeDB() const { return m_stimmeDB; }
    void setOriginalDB(double db);
    void setStimmeDB(double db);
    // The playback gets no usable original sound.
    bool ohneOriginal() const { return m_ohneOriginal; }

    // The host's calls, for AppModelTeilen.
    void anbieterStarten(const TeilenAnmeldung& anmeldung, const std::string& name);
    void anbieterZuruecksetzen();

    // Ends what listening ran, then starts a new one with the code, confirmed at `bestaetigt`
    // (wall seconds), under the meeting programmes' prefixes.
    void mithoerenStarten(const TeilenCode& code, double bestaetigt,
                          const std::vector<std::string>& programme);
    // Stops listening; the end stays visible.
    Q_INVOKABLE void mithoerenBeenden();
    // Stops listening and returns to the idle state (the listener window closes).
    Q_INVOKABLE void mithoerenZuruecksetzen();

    // The 2 s check; the timer calls it, tests too.
    void pruefen();
    // Whether the check runs.
    bool prueftTon() const;
    // Whether a listener and a playback exist.
    bool hatEmpfaenger() const { return static_cast<bool>(m_empfaenger); }
    bool hatWiedergabe() const { return static_cast<bool>(m_wiedergabe); }

    // The name sharing starts with: the first blank-separated piece of the user's full name (the
    // first comma field of the account's GECOS entry), empty when there is none.
    static std::string standardName();
    static std::string standardName(std::string_view gecos);

    // Brings up the listener window; the application shell installs it.
    std::function<void()> fensterZeigen{};

Q_SIGNALS:
    void anbieterStandChanged();
    void mithoerenChanged();
    void textAnChanged();
    void originalDBChanged();
    void stimmeDBChanged();
    void ohneOriginalChanged();

private:
    double jetzt() const;
    void setzeAnbieterStand(const TeilenAnbieter::Stand& stand);
    void uebernehmen(const TeilenEmpfaenger::Stand& stand);
    void setzeMithoeren(TeilenEmpfaenger::Stand stand);
    void pruefungUndWiedergabeStoppen();

    std::shared_ptr<TeilenAnbieter> m_anbieter;
    base::UserDefaults& m_defaults;
    Dienste m_dienste;
    std::unique_ptr<base::MainQueue> m_eigeneMain;
    // The way reports from the host's and the listener's queues reach the main queue; closed by
    // the destructor, so a late report never meets a main queue that is gone.
    struct Zustellung;
    std::shared_ptr<Zustellung> m_zustellung;
    std::unique_ptr<base::Clock> m_eigeneUhr;

    TeilenAnbieter::Stand m_anbieterStand;
    TeilenEmpfaenger::Stand m_mithoeren;
    bool m_textAn = true;
    double m_originalDB = -20;
    double m_stimmeDB = 0;
    bool m_ohneOriginal = false;

    std::unique_ptr<Wiedergabe> m_wiedergabe;
    std::unique_ptr<Empfaenger> m_empfaenger;
    std::unique_ptr<QTimer> m_pruefung;
    // Wall seconds, as the check saw them.
    std::optional<double> m_tapSeit;
    std::optional<double> m_letzterOriginalTon;
    std::optional<double> m_letzteUebersetzung;
    TeilenAnsicht::TonZahlen m_tonZahlen;
    // Tells late reports of an earlier listener apart from the current one's.
    std::uint64_t m_lauf = 0;
};

}  // namespace tessora
