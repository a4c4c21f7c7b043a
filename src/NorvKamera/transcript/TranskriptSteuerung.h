#pragma once
// The transcript controller: decides whether the meeting transcript runs, along with the
// interpreter or on its own recognition run, and publishes that as `lage`, the number of written
// sentences and the last finished file. The application model owns one and hands its writer
// (verteiler) to the interpreter controller. At creation it appends what journals of killed
// transcripts still hold. Thread: main. Failures are published as lage fehler and logged.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMetaObject>
#include <QObject>
#include <QString>

#include "NorvKamera/transcript/TranskriptVerteiler.h"

class QTimer;

namespace tessora {

namespace base {
class Clock;
}

class MicrophonePipeline;
class SprachReservierung;
class SprechAnschlussZiel;
class TranskriptLauf;
class ZudadavizerSteuerung;
struct TranskriptEinstellungen;
struct ZudadavizerKonfig;

// Whether a transcript runs: laeuft (since, fed by the interpreter), fehler (the text shown) or
// aus.
struct TranskriptLage {
    Q_GADGET
    Q_PROPERTY(Art art MEMBER art)
    Q_PROPERTY(double seit MEMBER seit)
    Q_PROPERTY(bool mitZudadavizer MEMBER mitZudadavizer)
    Q_PROPERTY(QString text READ textQ)

public:
    enum class Art { aus, laeuft, fehler };
    Q_ENUM(Art)

    Art art = Art::aus;
    // laeuft: since when (seconds of the wall clock).
    double seit = 0;
    // laeuft: fed by the running interpreter.
    bool mitZudadavizer = false;
    // fehler: the text shown.
    std::string text{};

    QString textQ() const { return QString::fromStdString(text); }
    bool operator==(const TranskriptLage&) const = default;
};

class TranskriptSteuerung final : public QObject {
    Q_OBJECT
    Q_PROPERTY(tessora::TranskriptLage lage READ lage NOTIFY lageChanged)
    Q_PROPERTY(int saetze READ saetze NOTIFY saetzeChanged)
    Q_PROPERTY(QString letzteDatei READ letzteDateiText NOTIFY letzteDateiChanged)

public:
    using Lage = TranskriptLage;

    // What the running interpreter provides.
    struct Richtungen {
        bool laeuft = false;
        bool hoeren = false;
        bool sprechen = false;
    };

    // What the application leaves at its defaults and tests replace.
    struct Dienste {
        std::shared_ptr<const base::Clock> uhr;  // the system clocks when null
        TranskriptVerteiler::Umgebung verteiler;  // its clock is `uhr` when it has none
        // The run for a configuration; TranskriptLauf with its application services when empty.
        std::function<std::unique_ptr<TranskriptLauf>(const ZudadavizerKonfig& konfig)> lauf;
        // The directions of the interpreter controller's run; read from its Zudadavizer when
        // empty.
        std::function<Richtungen(const ZudadavizerSteuerung& zudadavizer)> richtungen;
        std::shared_ptr<SprachReservierung> reservierung;  // the shared one when null
        std::optional<std::filesystem::path> helfer;       // HelferOrte::helferOrdner()
        std::optional<std::string> kennzeichenPfad;        // ZudadavizerProdukt::kennzeichenPfad()
        bool zaehler = true;  // false: no 1-second timer, tests call zaehle()
    };

    explicit TranskriptSteuerung(QObject* parent = nullptr);
    explicit TranskriptSteuerung(Dienste dienste, QObject* parent = nullptr);
    ~TranskriptSteuerung() override;

    const Lage& lage() const { return m_lage; }
    int saetze() const { return m_saetze; }
    const std::optional<std::filesystem::path>& letzteDatei() const { return m_letzteDatei; }
    QString letzteDateiText() const;
    std::shared_ptr<TranskriptVerteiler> verteiler() const { return m_verteiler; }
    TranskriptLauf* lauf() const { return m_lauf.get(); }
    const std::optional<std::string>& laufSchluessel() const { return m_laufSchluessel; }

    void aktualisiere(const TranskriptEinstellungen& einstellungen,
                      ZudadavizerSteuerung& zudadavizer, const std::vector<std::string>& programme,
                      MicrophonePipeline& mikrofon);
    // `bestaetigt`: when the user consented (seconds of the wall clock).
    void starte(const TranskriptEinstellungen& einstellungen, double bestaetigt,
                const std::filesystem::path& ordner, ZudadavizerSteuerung& zudadavizer,
                const std::vector<std::string>& programme, MicrophonePipeline& mikrofon);
    void stoppe(MicrophonePipeline& mikrofon);
    // Turns fehler into aus. The answer is always false: nothing runs after it.
    bool quittiereFehler();
    // What the 1-second timer does: the writer's count into saetze.
    void zaehle();
    // The application is ending: the file gets its footer, nothing else changes.
    void beende();

    // ["a", "b"].
    static std::string programmText(const std::vector<std::string>& programme);

Q_SIGNALS:
    void lageChanged();
    void saetzeChanged();
    void letzteDateiChanged();

private:
    void setzeLage(Lage lage);
    void setzeSaetze(int saetze);
    void stoppeLauf(SprechAnschlussZiel& mikrofon, bool freigeben);
    void schliesseAb(MicrophonePipeline& mikrofon, bool ichErkannt, const std::string& ich,
                     const std::string& andere, bool mitZudadavizer);
    double jetzt() const;

    Dienste m_dienste;
    Lage m_lage;
    int m_saetze = 0;
    std::optional<std::filesystem::path> m_letzteDatei;
    std::shared_ptr<TranskriptVerteiler> m_verteiler;
    std::unique_ptr<TranskriptLauf> m_lauf;
    std::optional<std::string> m_laufSchluessel;
    std::optional<std::string> m_laufPakete;
    QTimer* m_zaehler = nullptr;
    QMetaObject::Connection m_beendenBeobachter;
};

}  // namespace tessora
