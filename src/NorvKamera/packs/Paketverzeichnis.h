#pragma once
// The language-pack catalogue ("verzeichnis.json"): its records, their reader and the pack
// record's writer (".paket.json"), the validation every catalogue passes before use, the
// checksum over a pack's file list, and the text rules shared by the pack code (pack ids, safe
// relative paths, SHA-256 texts). Read by the pack manager, the loader and the pack store; the
// interpreter builds its configuration from `zudadavizer`.
// Thread: any; plain values and pure functions. Failures are Paketverzeichnis::Fehler values.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/DecodeContext.h"
#include "base/Expected.h"
#include "NorvKamera/packs/JSONWert.h"

namespace tessora {

struct Paketverzeichnis {
    struct Datei {
        // Relative to the pack's folder; checked by pfadGueltig.
        std::string pfad;
        std::int64_t groesse = 0;
        // 64 lower-case hexadecimal digits.
        std::string sha256;

        bool operator==(const Datei& andere) const;
    };

    struct Paket {
        std::string id;
        std::int64_t version = 0;
        // The stage the pack serves; voices are "vorlesen".
        std::string art;
        // Language code → display title.
        std::map<std::string, std::string> titel{};
        std::vector<std::string> sprachen{};
        // The sum of the file sizes.
        std::int64_t groesse = 0;
        // listenPruefsumme of `dateien`.
        std::string sha256{};
        std::vector<Datei> dateien{};
        std::string viridi{};
        std::string quelle{};
        std::optional<std::string> namensnennung{};
        // The oldest application build that may install this version.
        std::int64_t appBuild = 0;
        // The folder on the pack source when it is not the default one (see ordnerPfad).
        std::optional<std::string> ordner{};

        // `ordner` as it stands, else "pakete/<id>/<version>/".
        std::string ordnerPfad() const;
        // The title for `sprache`, else the English one, else the id.
        std::string titelFuer(std::string_view sprache) const;

        bool operator==(const Paket& anderes) const;
    };

    struct Paar {
        std::string fremd;
        std::string eigen;
        std::vector<std::string> pakete;
        // The oldest application build the pair works with.
        std::int64_t appBuild = 0;
        // Carried and compared, never interpreted.
        std::optional<std::map<std::string, double>> comet{};

        bool operator==(const Paar& anderes) const;
    };

    // What makes a catalogue unusable.
    struct Fehler {
        enum class Art { format, fassung, signatur };
        Art art = Art::format;
        // The rule broken (format only).
        std::string text;
        // The revision found (fassung only).
        std::int64_t fassung = 0;

        static Fehler formatFehler(std::string text) { return {Art::format, std::move(text), 0}; }
        static Fehler fassungFehler(std::int64_t fassung) { return {Art::fassung, {}, fassung}; }
        static Fehler signaturFehler() { return {Art::signatur, {}, 0}; }

        // "Paketverzeichnis fehlerhaft: <text>", "Paketverzeichnis Fassung <n> ist neuer als diese
        // App", "Signatur des Paketverzeichnisses ungültig".
        std::string description() const;
        std::string logText() const { return description(); }

        bool operator==(const Fehler&) const = default;
    };

    static constexpr std::string_view formatName = "tessora-sprachpakete";
    static constexpr std::int64_t neuesteFassung = 1;

    std::string format{formatName};
    std::int64_t fassung = neuesteFassung;
    // Orders catalogues: one with a lower stand never replaces the one in use.
    std::string stand;
    std::vector<Paket> pakete;
    std::vector<Paar> paare;
    // The interpreter object; anything but an object makes the configuration unbuildable.
    JSONWert zudadavizer;

    // The first rule the catalogue breaks, checked in a fixed order (format, fassung, packs with
    // their files, pairs); nothing else is validated.
    base::Expected<void, Fehler> pruefe() const;

    // The catalogue's record of that pack, if it lists one.
    const Paket* paket(std::string_view id) const;
    // The pairs usable with this application build, in catalogue order.
    std::vector<Paar> paareBis(std::int64_t build) const;

    bool operator==(const Paketverzeichnis& anderes) const;
};

// Reading: a required member that is missing, null or of the wrong kind fails the whole
// catalogue with its path ("pakete[2].app_build fehlt"); unknown keys are ignored.
base::Decoded<Paketverzeichnis> decodePaketverzeichnis(const nlohmann::json& wert,
                                                       base::DecodeContext& context);
base::Decoded<Paketverzeichnis::Paket> decodePaket(const nlohmann::json& wert,
                                                   base::DecodeContext& context);
// The pack record in catalogue key order, the optional keys only when present.
nlohmann::ordered_json encode(const Paketverzeichnis::Paket& paket);
// "pakete[2].app_build fehlt" for a failure of the readers above.
std::string beschreibe(const base::DecodeFailure& fehler);

// The checksum of a file list: one line "<sha256> <groesse> <pfad>\n" per file, sorted by path,
// hashed with SHA-256.
std::string listenPruefsumme(const std::vector<Paketverzeichnis::Datei>& dateien);
// 1 to 64 characters of a–z, 0–9 and "-".
bool kennungGueltig(std::string_view text);
// A relative path without empty, "." or ".." pieces, "\" or control characters, of at most
// 512 characters.
bool pfadGueltig(std::string_view text);
// Any Unicode scalar below 32 or equal to 127.
bool enthaeltSteuerzeichen(std::string_view text);
std::string sha256Hex(const std::array<std::uint8_t, 32>& digest);

// Texts compare by their canonical composition (NFC), code point by code point.
bool textGleich(std::string_view a, std::string_view b);
bool textVor(std::string_view a, std::string_view b);

}  // namespace tessora
