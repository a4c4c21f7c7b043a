#pragma once
// The pack manager: the catalogue in use and where it came from, the installed packs, the pack
// store, the lookups that match an interpreter choice to catalogue pairs and tell which packs are
// missing or in which state, the start-up choice of catalogue, adopting a fetched one, removing
// all packs and the user messages. The owner sets the fields; the install jobs are not wired in
// yet. Thread: main. The lookups cannot fail; "none" is an empty optional.
// lade is least as well: it downloads and installs nothing, it only says once per manager, at
// info level, that loading is not available yet, naming the packs' task key.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "NorvKamera/interpreter-ui/UebersetzenWahl.h"
#include "NorvKamera/packs/PaketAblage.h"
#include "NorvKamera/packs/PaketFehler.h"
#include "NorvKamera/packs/PaketQuelle.h"
#include "NorvKamera/packs/Paketverzeichnis.h"

namespace tessora {

class Sprachpakete {
public:
    using Paar = Paketverzeichnis::Paar;
    using Paket = Paketverzeichnis::Paket;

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

    std::optional<Paketverzeichnis> verzeichnis;
    // Where the catalogue in use came from: "zuletzt geladen", "mitgeliefert" or "Server <url>",
    // then ", Stand <stand>"; empty while there is none.
    std::string herkunft;
    std::optional<Laufend> laufend;
    // The user-facing text of the last failed refresh or install; cleared by the next success.
    std::optional<std::string> meldung;
    // Pack id → the installed record.
    std::map<std::string, Paket> installiert;
    PaketAblage ablage;
    // This application's build: pairs that need a later one are not offered.
    std::int64_t build = 0;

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

    // Would download and install the packs of `paare` in one task keyed by each pair's
    // "fremd-eigen", joined by ","; `flag` is passed on to that task. Least: logs, loads nothing.
    // An empty list does nothing.
    void lade(const std::vector<Paar>& paare, bool flag);

private:
    bool m_ladenGemeldet = false;
};

}  // namespace tessora
