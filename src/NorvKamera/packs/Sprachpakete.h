#pragma once
// The pack manager as the interpreter controller reads it: the current catalogue, the installed
// packs, the pack store, and the lookups that match an interpreter choice to catalogue pairs.
// Least layer until the language-packs subsystem brings downloads and installation; the owner
// sets the fields. Thread: main. The lookups cannot fail; "none" is an empty optional.
// lade is least as well: it downloads and installs nothing, it only says once per manager, at
// info level, that loading is not available yet, naming the packs' task key.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NorvKamera/interpreter-ui/UebersetzenWahl.h"
#include "NorvKamera/packs/Paketverzeichnis.h"

namespace tessora {

class Sprachpakete {
public:
    using Paar = Paketverzeichnis::Paar;
    using Paket = Paketverzeichnis::Paket;

    struct Ablage {
        // The pack store; a pack's folder is this with the pack id appended.
        std::filesystem::path ordner;
    };

    // One direction a choice wants translated, hearing first, with the pair found for it.
    struct GewollteRichtung {
        bool hoeren = true;
        std::string quelle;
        std::string ziel;
        std::optional<Paar> paar;

        // quelle + "-" + ziel
        std::string schluessel() const { return quelle + "-" + ziel; }
    };

    std::optional<Paketverzeichnis> verzeichnis;
    // Pack id → the installed record.
    std::map<std::string, Paket> installiert;
    Ablage ablage;
    // This application's build: pairs that need a later one are not offered.
    std::int64_t build = 0;

    // The catalogue's pairs usable with this build; empty without a catalogue.
    std::vector<Paar> paare() const;

    // Hearing: when hoerenUebersetzt is set and fremd differs from eigen, fremd → eigen.
    // Speaking: when sprechenUebersetzt is set, ichSpreche differs from fremd and the target
    // (sprechZielWahl, else fremd) differs from ichSpreche, ichSpreche → target. No pairs.
    static std::vector<GewollteRichtung> richtungenVon(const UebersetzenWahl& wahl);
    // The same with the pair of each looked up in paare().
    std::vector<GewollteRichtung> gewollteRichtungen(const UebersetzenWahl& wahl) const;

    // The pairs of the wanted directions, none when one of them has no pair; a pair with the
    // same pack list as one already taken is left out.
    std::optional<std::vector<Paar>> paare(const UebersetzenWahl& wahl) const;

    // umgekehrt set: the first pair with fremd a and eigen b; clear: fremd b and eigen a.
    // Failing that, the first pair the other way round; else none.
    static std::optional<Paar> findePaar(std::string_view a, std::string_view b, bool umgekehrt,
                                         const std::vector<Paar>& paare);

    // Every pack of the pair installed with the catalogue's record (same version).
    bool istBereit(const Paar& paar) const;
    // Every catalogue pack of the pair whose art is "vorlesen" installed, in any version.
    bool bereitOhneVorlesen(const Paar& paar) const;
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
