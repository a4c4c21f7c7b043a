#pragma once
// The transcript writer: one plain text file per transcript, a line per recognised sentence of
// the user ("Ich") or the others ("Andere") with its begin time and, from the interpreter's
// channels, the translation below it. Channels reach it through anschliessen; the controller
// opens and closes the file. Thread: queue "software.ombrelon.tessora.transkript" owns every
// field; the public operations may be called from any other thread. Held by std::shared_ptr;
// callbacks and the timer hold it weakly. File errors come back from oeffne, or are logged.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "NorvKamera/terms/Vokabular.h"
#include "base/Expected.h"

namespace tessora {

namespace base {
class Clock;
class SerialQueue;
class Timer;
}  // namespace base

class AtomicInt;
class TranskriptJournal;
class ZudadavizerKanal;

enum class TranskriptSprecher { ich, andere };

// "ich", "andere".
const char* text(TranskriptSprecher sprecher);
std::optional<TranskriptSprecher> transkriptSprecher(const std::string& text);

// The lines not written yet, in arrival order: a sentence waiting for its translation holds back
// every later line of both speakers. Times are seconds of the wall clock. Thread: its owner's.
struct TranskriptPuffer {
    struct Eintrag {
        TranskriptSprecher sprecher = TranskriptSprecher::ich;
        std::int64_t satz = 0;  // -1 for a finished block
        double beginn = 0;
        std::string text;
        std::optional<std::string> uebersetzung;
        std::optional<double> wartetBis;  // none: ready
        std::int64_t quelle = 0;           // 0 for a finished block
        std::optional<std::string> fertig;  // written unchanged, not a sentence

        bool operator==(const Eintrag&) const = default;
    };

    std::vector<Eintrag> offen;

    // Takes the leading entries that wait no longer than `zeit`.
    std::vector<Eintrag> faellige(double zeit);
    // Appends a finished block, then faellige(zeit).
    std::vector<Eintrag> fuegeZeileAn(std::string text, double zeit);
    // Entries of sources not in `laufend` stop waiting; then faellige(zeit).
    std::vector<Eintrag> loese(const std::set<std::int64_t>& laufend, double zeit);

    bool operator==(const TranskriptPuffer&) const = default;
};

// A refused create: the settings' file error fileWriteUnknown, with the path.
struct TranskriptDateiFehler {
    std::error_code code;
    std::filesystem::path pfad;

    // The localised description, with the path where there is one.
    std::string beschreibung() const;
};

class TranskriptVerteiler : public std::enable_shared_from_this<TranskriptVerteiler> {
public:
    static constexpr double warteS = 8.0;
    static constexpr double taktS = 1.0;

    // What tests replace. The clock gives `jetzt` and the wall/host pair that converts begin
    // times (the system clocks when null); the locale names languages and dates (the UI
    // locale, QLocale's default, when empty); the folder defaults to documents + "Tessora
    // Transkripte".
    struct Umgebung {
        std::shared_ptr<const base::Clock> uhr;
        std::string locale;
        std::optional<std::filesystem::path> ordner;
    };

    // The two callbacks of a connected source, as installed on a channel.
    struct Rueckrufe {
        std::int64_t quelle = 0;
        std::function<void(std::int64_t satz, double zeit, const std::string& text)> onSatz;
        std::function<void(std::int64_t satz, const std::string& text)> onUebersetzt;
    };

    TranskriptVerteiler();
    explicit TranskriptVerteiler(Umgebung umgebung);
    virtual ~TranskriptVerteiler();

    TranskriptVerteiler(const TranskriptVerteiler&) = delete;
    TranskriptVerteiler& operator=(const TranskriptVerteiler&) = delete;

    // `sprecher` is "ich" (the speaking direction) or "andere" (the hearing direction): a new
    // source for the speaker, then the channel's onSatz and, with translations, onUebersetzt,
    // replacing what it had. An unknown speaker connects nothing.
    virtual void anschliessen(ZudadavizerKanal& kanal, const std::string& sprecher,
                              bool mitUebersetzungen);
    // The same without a channel: a new source and the callbacks a channel would get.
    Rueckrufe verbinde(TranskriptSprecher sprecher, bool mitUebersetzungen);
    // Asynchronous; sentences that arrive afterwards use it.
    virtual void setzeVokabular(const Vokabular& vokabular);
    // documents + "Tessora Transkripte". Pure.
    virtual std::filesystem::path ordner() const;

    // Asynchronous: a new pair (ich, andere) writes a language-change block while a file is open.
    void setzeSprachen(const std::string& ich, const std::string& andere);
    // Asynchronous: entries of sources no longer current stop waiting.
    void aufraeumen();
    // Asynchronous: what the one-second beat does, writes the entries that are due.
    void takte();
    // Waits until everything posted so far has run.
    void synchronisiere();
    // Asynchronous: appends the journals a killed transcript left in ordner() (TranskriptJournal::
    // nachtragen) on the writer's queue, so the start of the app never waits for the folder and
    // a file opened afterwards is never taken for a leftover.
    void nachtragen();

    // Synchronous on the writer's queue; never call them from it.
    base::Expected<std::filesystem::path, TranskriptDateiFehler> oeffne(
        const std::filesystem::path& ordner, double erstellt, const std::string& kopf,
        const std::string& ich, const std::string& andere);
    std::optional<std::filesystem::path> schliesse(std::optional<double> ende);

    // Sentence lines written to the current (or last) file; any thread.
    std::int64_t anzahl() const;
    const std::shared_ptr<AtomicInt>& anzahlZaehler() const { return m_anzahl; }

    // The texts of the file. Pure; any thread.
    std::string kopf(double erstellt, const std::string& ich, const std::string& andere,
                     double bestaetigt) const;
    std::string sprachenZeile(const std::string& ich, const std::string& andere) const;
    std::string sprachenWechsel(double zeit, const std::string& ich,
                                const std::string& andere) const;
    static std::string fusszeile(double ende);
    // "[HH:mm:ss] Ich: text", the translation below, and a line feed; or `fertig`.
    static std::string zeile(const TranskriptPuffer::Eintrag& eintrag);
    // "Transkript yyyy-MM-dd HH.mm.txt", for n > 1 with " (n)" before ".txt".
    static std::string dateiname(double erstellt, int n = 1);
    // "HH:mm:ss" and "yyyy-MM-dd HH.mm" in en_US_POSIX and the default time zone.
    static std::string uhrzeit(double zeit);
    static std::string stempel(double zeit);
    // The locale's name of a language, each word capitalised; the code without one.
    static std::string sprachName(const std::string& code, const std::string& locale);

    const std::string& locale() const { return m_locale; }

private:
    struct Offen;

    double jetzt() const;
    void nimmSatz(TranskriptSprecher sprecher, std::int64_t satz, const std::string& text,
                  double beginn, bool mitUebersetzungen, std::int64_t quelle);
    void nimmUebersetzung(TranskriptSprecher sprecher, std::int64_t satz,
                          const std::string& text, std::int64_t quelle);
    std::int64_t neueQuelle(TranskriptSprecher sprecher);
    void schreibe(const std::vector<TranskriptPuffer::Eintrag>& eintraege);
    // Writes what is due and mirrors the rest in the journal.
    void schreibeFaellige(std::vector<TranskriptPuffer::Eintrag> faellig);
    std::optional<std::filesystem::path> schliesseHier(std::optional<double> ende);
    void post(std::function<void(TranskriptVerteiler&)> arbeit);

    const std::shared_ptr<const base::Clock> m_uhr;
    const std::string m_locale;
    const std::optional<std::filesystem::path> m_ordner;
    const std::shared_ptr<AtomicInt> m_anzahl;
    std::unique_ptr<base::SerialQueue> m_q;

    // On m_q only.
    std::unique_ptr<Offen> m_datei;
    TranskriptPuffer m_puffer;
    std::unique_ptr<base::Timer> m_takt;
    std::int64_t m_geschrieben = 0;
    std::optional<std::pair<std::string, std::string>> m_sprachenJetzt;
    std::int64_t m_letzteQuelle = 0;
    std::map<TranskriptSprecher, std::int64_t> m_laufend;
    Vokabular m_vokabular = Vokabular::leer;
};

}  // namespace tessora
