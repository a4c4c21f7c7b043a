#pragma once
// The pack manager: the catalogue in use and where it came from, the installed packs, the pack
// store, the lookups that match an interpreter choice to catalogue pairs and tell which packs are
// missing or in which state, the start-up choice of catalogue, adopting a fetched one, removing
// all packs, the user messages, the catalogue refresh and the install jobs (one at a time, pack
// after pack, paused by cancelling `aufgabe`). Published fields announce changes through their
// NOTIFY signals; a caller that assigns a field directly (tests, set-up) announces nothing.
// Thread: main; the loader runs on the queue "software.ombrelon.tessora.pakete.laden". The
// lookups cannot fail; "none" is an empty optional; failures of jobs and refreshes land in
// `meldung`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include "NorvKamera/interpreter-ui/UebersetzenWahl.h"
#include "NorvKamera/packs/PaketAblage.h"
#include "base/CancelToken.h"
#include "NorvKamera/packs/PaketAufgabe.h"
#include "NorvKamera/packs/PaketFehler.h"
#include "NorvKamera/packs/PaketQuelle.h"
#include "NorvKamera/packs/Paketverzeichnis.h"

namespace tessora {

namespace base {
class Clock;
class UserDefaults;
}  // namespace base

class PaketLader;
class PaketTransport;

class Sprachpakete final : public QObject {
    Q_OBJECT

public:
    using Paar = Paketverzeichnis::Paar;
    using Paket = Paketverzeichnis::Paket;
    using Installiert = std::map<std::string, Paket>;
    using FreierPlatz = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;
    using Ergebnis = base::Expected<base::Bytes, LadeFehler>;
    // Fetches one small file whole: the refresh's catalogue and signature. A coroutine lambda's
    // captures die with the closure, so hand the values to a coroutine function instead.
    using Holer = std::function<QCoro::Task<Ergebnis>(std::string url, std::int64_t grenze,
                                                      base::CancelToken abbruch)>;
    // A job's pack ids from the freshest catalogue and this build.
    using Arbeit = std::function<std::vector<std::string>(const Paketverzeichnis&, std::int64_t)>;

    // Caps of the refresh's two fetches.
    static constexpr std::int64_t verzeichnisGrenze = 16LL * 1024 * 1024;
    static constexpr std::int64_t signaturGrenze = 64LL * 1024;

    // One direction a choice wants translated, hearing first, with the pair found for it.
    struct GewollteRichtung {
        bool hoeren = true;
        std::string quelle;
        std::string ziel;
        std::optional<Paar> paar;

        // quelle + "-" + ziel
        std::string schluessel() const { return quelle + "-" + ziel; }
    };

    // The state of one pack for display.
    struct PaketStand {
        struct Angehalten {
            double anteil = 0;  // of the catalogue version, staged
            bool operator==(const Angehalten&) const = default;
        };
        struct Laedt {
            double anteil = 0;
            bool operator==(const Laedt&) const = default;
        };
        struct Geladen {
            std::int64_t version = 0;
            bool operator==(const Geladen&) const = default;
        };
        struct NeuerStand {
            std::int64_t installiert = 0;
            std::int64_t verzeichnis = 0;
            bool operator==(const NeuerStand&) const = default;
        };
        struct NichtGeladen {
            bool operator==(const NichtGeladen&) const = default;
        };
        std::variant<Angehalten, Laedt, Geladen, NeuerStand, NichtGeladen> art = NichtGeladen{};
        bool operator==(const PaketStand&) const = default;
    };

    // The pack the running job installs and its fraction on disk.
    struct Laufend {
        std::string id;
        double anteil = 0;
        bool operator==(const Laufend&) const = default;
    };

    // The running job's progress: its name, bytes on disk of all its packs, and the seconds
    // still to go, none while no estimate is possible.
    struct Ladestand {
        std::string paar;
        std::int64_t geladen = 0;
        std::int64_t gesamt = 0;
        std::optional<double> restS;
        bool operator==(const Ladestand&) const = default;
    };

    Q_PROPERTY(std::optional<Paketverzeichnis> verzeichnis MEMBER verzeichnis NOTIFY verzeichnisChanged)
    Q_PROPERTY(std::string herkunft MEMBER herkunft NOTIFY herkunftChanged)
    Q_PROPERTY(Installiert installiert MEMBER installiert NOTIFY installiertChanged)
    Q_PROPERTY(std::optional<Laufend> laufend MEMBER laufend NOTIFY laufendChanged)
    Q_PROPERTY(std::optional<std::string> meldung MEMBER meldung NOTIFY meldungChanged)
    Q_PROPERTY(bool suchtVerzeichnis MEMBER suchtVerzeichnis NOTIFY suchtVerzeichnisChanged)
    Q_PROPERTY(std::optional<Ladestand> ladestand MEMBER ladestand NOTIFY ladestandChanged)

    // Empty: no catalogue, nothing installed, no start-up load (set the fields, then call
    // ladeStartVerzeichnis when wanted).
    explicit Sprachpakete(QObject* parent = nullptr);
    // Sets every field, then runs the start-up load. `quelle` none: the built-in source;
    // `schluessel` none: the compiled-in key; `transport` none: a URLSessionPaketTransport.
    Sprachpakete(PaketAblage ablage, std::optional<std::string> quelle, std::int64_t appBuild,
                 std::optional<SigniertesVerzeichnis> mitgeliefert,
                 FreierPlatz freierPlatz = verfuegbarerPlatz,
                 std::optional<std::vector<std::string>> schluessel = std::nullopt,
                 std::shared_ptr<PaketTransport> transport = nullptr);
    ~Sprachpakete() override;

    std::optional<Paketverzeichnis> verzeichnis;
    // Where the catalogue in use came from: "zuletzt geladen", "mitgeliefert" or "Server <url>",
    // then ", Stand <stand>"; empty while there is none.
    std::string herkunft;
    // Pack id → the installed record.
    Installiert installiert;
    std::optional<Laufend> laufend;
    // The user-facing text of the last failed refresh or install; cleared by the next success.
    std::optional<std::string> meldung;
    bool suchtVerzeichnis = false;
    std::optional<Ladestand> ladestand;

    PaketAblage ablage;
    // Base address of the pack source, ending in "/".
    std::string quelle{eingebauteQuelle};
    // This application's build: pairs and packs that need a later one are not offered.
    std::int64_t appBuild = 0;
    std::shared_ptr<PaketTransport> transport;
    FreierPlatz freierPlatz = verfuegbarerPlatz;
    std::optional<SigniertesVerzeichnis> mitgeliefert;
    std::vector<std::string> schluessel;
    // The running install job; null when none runs.
    std::shared_ptr<PaketAufgabe> aufgabe;

    // "ZudadavizerParallel" is read from these before every pack; none gives 4.
    std::shared_ptr<const base::UserDefaults> einstellungen;
    // The refresh's fetches; default: the transport's catalogue request on the shared client,
    // awaited on the main thread (trusting `caFile` when set).
    Holer holer;
    std::filesystem::path caFile;
    // The loader's retry pause (unset: a CLOCK_BOOTTIME timer that a cancellation ends) and the
    // clock of progress reports and the job's estimate (unset: the system's).
    std::function<bool(double sekunden, const base::CancelToken& abbruch)> warte;
    const base::Clock* uhr = nullptr;

    // The catalogue's pairs usable with this build; empty without a catalogue.
    std::vector<Paar> paare() const;

    // Hearing: when hoerenUebersetzt is set and fremd differs from eigen, fremd → eigen.
    // Speaking: the choice's sprechenPaar. No pairs.
    static std::vector<GewollteRichtung> richtungenVon(const UebersetzenWahl& wahl);
    // The same with the pair of each looked up in paare().
    std::vector<GewollteRichtung> gewollteRichtungen(const UebersetzenWahl& wahl) const;

    // The pairs of the wanted directions, none when one of them has no pair; a pair with the
    // same pack list as one already taken is left out.
    std::optional<std::vector<Paar>> paare(const UebersetzenWahl& wahl) const;

    // A hearing direction runs foreign → own, a speaking one own → foreign, so both look for the
    // pair with fremd/eigen in that order first and accept the reversed one. hoeren set: fremd a
    // and eigen b first; clear: fremd b and eigen a. Else none.
    static std::optional<Paar> findePaar(std::string_view a, std::string_view b, bool hoeren,
                                         const std::vector<Paar>& paare);

    // Every id of the pairs once, in pair order.
    static std::vector<std::string> paketIDs(const std::vector<Paar>& paare);
    // The catalogue's packs of those ids that are not installed in any version; ids the
    // catalogue does not list are dropped.
    std::vector<Paket> fehlendePakete(const std::vector<Paar>& paare) const;
    // Nothing missing and every id of the pair installed, listed or not; an older installed
    // version counts (its newer one is an update, not a gap).
    bool istBereit(const Paar& paar) const;
    // Every catalogue pack of the pair whose art is "vorlesen" installed, in any version.
    bool stimmenBereit(const Paar& paar) const;
    // An installed pack whose art is "vorlesen" lists `sprache`: a helper voice speaks it.
    bool helferStimmeDa(std::string_view sprache) const;
    // Bytes still to download for the missing packs: their size less what is staged.
    std::int64_t nochZuLaden(const std::vector<Paar>& paare) const;
    // The first usable pair whose key ("fremd-eigen") is `schluessel`.
    std::optional<Paar> paar(std::string_view schluessel) const;
    // Running, installed (newer in the catalogue when this build may install it), staged or not.
    PaketStand stand(std::string_view paket) const;
    // The keys of the interpreter object's "sprachen" object, sorted; else none.
    std::vector<std::string> sprachen() const;
    // Removes every installed pack and the staging of every catalogue pack; failures are skipped.
    void alleLoeschen();
    // Adopts a checked catalogue with its origin text and re-reads the installed packs.
    void uebernehme(Paketverzeichnis neues, std::string neueHerkunft);
    // The start-up choice: the stored copy in the packs folder and the built-in one, each only
    // when its signature and content hold; the higher stand wins, the stored copy a tie. Logs a
    // copy that fails the check; an unreadable stored copy is skipped silently.
    void ladeStartVerzeichnis(const std::optional<SigniertesVerzeichnis>& mitgeliefert,
                              const std::vector<std::string>& schluessel);

    // A fetched catalogue and signature: checked, kept only when its stand is not older than the
    // one in use, stored as a pair and adopted with the origin "Server <quelle>". True when
    // adopted or older; false with meldung set when anything fails, and then the catalogue in use
    // and both stored files stay as they were.
    bool nimmGeholtesVerzeichnis(const base::Bytes& daten, const base::Bytes& signatur,
                                 const std::string& quelle, const std::vector<std::string>& schluessel);
    // "verzeichnis.json" and its ".sig" in `ordner`: both written to fsynced temporary files
    // first, then renamed back to back, catalogue first; a failure before the renames leaves both
    // as they were. `vorUmbenennen` is a test seam: false fails the write of that temporary
    // file (0 the catalogue's, 1 the signature's).
    static base::Expected<void, std::error_code> speichereVerzeichnis(
        const std::filesystem::path& ordner, const base::Bytes& daten, std::string_view signatur,
        const std::function<bool(int)>& vorUmbenennen = {});

    // The user-facing text for a failure of a refresh or an install.
    static std::string meldungsText(const LadeFehler& fehler);
    static std::string meldungsText(const Paketverzeichnis::Fehler& fehler);

    // The catalogue's locale for a language ("sprachen"/code/"locale" of the interpreter
    // object), else the code itself.
    std::string locale(std::string_view sprache) const;

    // The catalogue from the source: both files fetched at once, checked, stored as a pair and
    // adopted (see nimmGeholtesVerzeichnis). True when adopted or older than the one in use.
    // A refresh asked for while one runs waits for it and returns its result.
    QCoro::Task<bool> aktualisiereVerzeichnis();
    // A job for the packs of `paare`, named by their keys joined with ","; the pairs are looked
    // up again in the freshest catalogue. An empty list starts nothing.
    void lade(const std::vector<Paar>& paare, bool aktualisieren);
    // A job for these pack ids, named by the first.
    void ladePaket(const std::vector<std::string>& ids, bool aktualisieren);
    // Starts the job unless one runs (the request is then dropped).
    void starteAufgabe(std::string name, bool aktualisieren, Arbeit arbeit);
    // Installs one pack on the loader queue, once more after a damaged file. True when installed.
    QCoro::Task<bool> installierePaket(Paket paket, std::function<void(std::int64_t)> fortschritt);

    // The job's estimate: the bytes still missing over this job's own average rate; none during
    // the first second or before a byte has arrived.
    static std::optional<double> restSekunden(std::int64_t geladen, std::int64_t gesamt, std::int64_t schon,
                                              double sekunden);

Q_SIGNALS:
    void verzeichnisChanged();
    void herkunftChanged();
    void installiertChanged();
    void laufendChanged();
    void meldungChanged();
    void suchtVerzeichnisChanged();
    void ladestandChanged();
    // The whole object changed (after alleLoeschen: staged amounts are no field of their own).
    void geaendert();

private:
    struct Aktualisierung;
    struct Auftrag;

    void setzeVerzeichnis(std::optional<Paketverzeichnis> neues);
    void setzeHerkunft(std::string neue);
    void setzeInstalliert(Installiert neue);
    void setzeLaufend(std::optional<Laufend> neues);
    void setzeMeldung(std::optional<std::string> neue);
    void setzeSucht(bool sucht);
    void setzeLadestand(std::optional<Ladestand> neuer);

    PaketLader baueLader() const;
    double jetzt() const;
    QCoro::Task<bool> fuehreAktualisierungAus();
    static QCoro::Task<void> fuehreAufgabeAus(QPointer<Sprachpakete> selbst, std::shared_ptr<Auftrag> auftrag);

    std::shared_ptr<Aktualisierung> m_aktualisierung;
};

}  // namespace tessora
