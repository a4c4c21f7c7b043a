#pragma once
// Keeps the known-names lexicon current: while an interpreter runs, at most once a week (once a
// day after a network failure) it fetches the signed index from the lexicon server, checks it,
// downloads the newer lexicon it names, verifies size and SHA-256 and puts it into effect. It
// also decides which copy is in effect: the built-in one or a newer stored one still verified.
// Thread: pruefeWennFaellig on the caller's thread (the main thread), the check on the queue
// "software.ombrelon.tessora.namenslexikon"; pruefe and bekannteNamen from any thread. Every
// outcome is an Ergebnis and a log line; nothing is shown to the user and nothing throws.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "base/Expected.h"
#include "NorvKamera/packs/PaketFehler.h"

namespace tessora {

namespace base {
class SerialQueue;
class UserDefaults;
}  // namespace base

class BekannteNamen;
class PaketTransport;

class Namenslexikon {
public:
    // The user default that redirects the lexicon source; read only, set from outside.
    static constexpr std::string_view quelleSchluessel = "ZudadavizerBegriffeQuelle";
    // A reserved name (RFC 2606) that reaches nobody, so a check against it ends as keinNetz.
    static constexpr std::string_view eingebauteQuelle =
        "https://downloads.tessora.invalid/tessora/begriffe/";
    // One week, one day (seconds).
    static constexpr double woche = 604800;
    static constexpr double tag = 86400;
    // The index envelope's cap; the lexicon file's cap is its verified index's groesse.
    static constexpr std::int64_t huelleGrenze = 1 << 20;
    static constexpr std::int64_t groesseHoechstens = 67108864;

    struct Fehler {
        enum class Art { format, signatur };
        Art art = Art::format;
        std::string text;

        static Fehler format(std::string text) { return {Art::format, std::move(text)}; }
        static Fehler signatur() { return {Art::signatur, {}}; }
        // "Index des Namenslexikons fehlerhaft: <text>" or "Signatur des Namenslexikons ungültig".
        std::string description() const;
        bool operator==(const Fehler&) const = default;
    };

    // The server's index of its newest lexicon.
    struct Index {
        std::string format;
        std::int64_t fassung = 0;
        std::int64_t version = 0;
        std::string stand;
        std::string datei;
        std::int64_t groesse = 0;
        std::string sha256;
        std::optional<std::int64_t> eintraege;
        std::optional<std::string> viridi;
        std::optional<std::string> quelle;
        std::optional<std::int64_t> appBuild;

        // Every required key of the right kind, unknown keys ignored; the failure reads as a
        // decoding error ("groesse fehlt").
        static base::Expected<Index, std::string> aus(base::ByteView json);
        // Compact JSON, absent optional keys left out.
        std::string json() const;
        // format, fassung, datei, groesse and sha256, in that order; the first failing one.
        base::Expected<void, Fehler> pruefe() const;

        bool operator==(const Index&) const = default;
    };

    struct Ergebnis {
        enum class Art {
            uebernommen,     // version, eintraege
            abgelehnt,       // text
            fehlgeschlagen,  // text
            keinNetz,        // text
            aus,
            nichtFaellig,
            laeuftSchon,
            aktuell,
        };
        Art art = Art::aus;
        std::int64_t version = 0;
        std::int64_t eintraege = 0;
        std::string text;

        static Ergebnis uebernommen(std::int64_t version, std::int64_t eintraege) {
            return {Art::uebernommen, version, eintraege, {}};
        }
        static Ergebnis abgelehnt(std::string text) { return {Art::abgelehnt, 0, 0, std::move(text)}; }
        static Ergebnis fehlgeschlagen(std::string text) {
            return {Art::fehlgeschlagen, 0, 0, std::move(text)};
        }
        static Ergebnis keinNetz(std::string text) { return {Art::keinNetz, 0, 0, std::move(text)}; }
        static Ergebnis nur(Art art) { return {art, 0, 0, {}}; }

        // The case's name, with its payload: "uebernommen 20250630 12", "abgelehnt: …".
        std::string beschreibung() const;
        bool operator==(const Ergebnis&) const = default;
    };

    // ".geprueft": when the last check began and how long the next one waits (seconds).
    struct Pruefung {
        double zeit = 0;
        double warten = woche;
        bool operator==(const Pruefung&) const = default;
    };

    // The lexicon in effect and the version it counts as: a built-in copy its stand number, a
    // stored copy the greater of that and its index's version (a file whose own stand lags its
    // index would otherwise be fetched again at every check).
    struct Wirksam {
        std::shared_ptr<const BekannteNamen> namen;
        std::int64_t version = 0;
    };

    struct Teile {
        // Empty when there is no support folder: then no check is ever due.
        std::filesystem::path ordner;
        std::function<std::string()> quelle;
        std::shared_ptr<PaketTransport> transport;
        std::vector<std::string> schluessel;
        std::optional<std::filesystem::path> mitgeliefert;
        std::int64_t appBuild = 0;
        std::function<double()> jetzt;  // seconds since 1970
        // Gets an accepted lexicon at once; the shared instance puts it into the process-wide
        // slot (BekannteNamen::setzeGemeinsam). May be empty.
        std::function<void(std::shared_ptr<const BekannteNamen>)> bekanntgeben;
    };

    explicit Namenslexikon(Teile teile);
    ~Namenslexikon();
    Namenslexikon(const Namenslexikon&) = delete;
    Namenslexikon& operator=(const Namenslexikon&) = delete;

    // The one instance of the process, made on first use and never destroyed (its queue may
    // still download while the process ends).
    static Namenslexikon& gemeinsam();
    // The configured source when paketQuelle accepts it, else eingebauteQuelle.
    static std::string standardQuelle(const base::UserDefaults& defaults);
    // The compiled-in public key (base64 of 32 bytes).
    static const std::vector<std::string>& eingebauteSchluessel();

    // Returns at once when `aktiv` is false or no check is due; otherwise runs pruefe(true) on
    // the background queue and drops its outcome.
    void pruefeWennFaellig(bool aktiv);
    // One check, blocking the calling thread for its downloads.
    Ergebnis pruefe(bool aktiv);
    // The lexicon in effect, or none when neither copy can be read.
    std::shared_ptr<const BekannteNamen> bekannteNamen() const;
    std::optional<Wirksam> wirksam() const;

    // The steps of a check, open for their tests.
    std::optional<Pruefung> letztePruefung() const;
    bool istFaellig() const;
    void merkePruefung(double naechsteIn) const;
    // The stored copy when its envelope verifies, its index checks and its file matches.
    std::optional<Wirksam> abgelegt() const;
    Ergebnis aktualisiere();
    // `huelle` is the envelope as downloaded: ".index.json" keeps it, so the stored copy is
    // verified again at every start.
    Ergebnis uebernimm(base::ByteView daten, base::ByteView huelle, const Index& index,
                       const std::optional<Wirksam>& bisher);
    static Ergebnis einordnen(const std::string& praefix, const LadeFehler& fehler);

    // The envelope's JSON read strictly, verified with one of `schluessel` and its index decoded
    // and checked; a failure is the text of abgelehnt.
    static base::Expected<Index, std::string> oeffne(base::ByteView huelle,
                                                     const std::vector<std::string>& schluessel);
    // "<zeit> <warten>", each shortest round-trip form with ".0" on whole numbers.
    static std::string pruefungText(const Pruefung& pruefung);
    static std::optional<Pruefung> pruefungAus(std::string_view text);

    const std::filesystem::path& ordner() const { return m_teile.ordner; }

private:
    const Teile m_teile;
    std::mutex sperre;  // guards laeuft and the queue's creation
    bool laeuft = false;
    std::unique_ptr<base::SerialQueue> m_queue;
};

}  // namespace tessora
