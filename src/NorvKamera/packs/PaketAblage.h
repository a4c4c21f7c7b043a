#pragma once
// The packs folder on disk: one folder per installed pack with its ".paket.json", the staging
// area ".laden" with one folder per pack version in progress and the part lists (".<name>.teile")
// that make a download resume across runs, and the file functions the loader needs.
// Keeps no state besides the folder, so copies over one folder are interchangeable; creates no
// folder (the loader creates what it writes into).
// Thread: any; every call blocks on the file system. Listing and size queries never fail;
// removing and storing a part list return the file system's error.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "base/Expected.h"
#include "NorvKamera/packs/Paketverzeichnis.h"

namespace tessora {

// Which parts of one staged file are completely written.
struct TeilListe {
    // Part i covers i × teil up to the smaller of (i + 1) × teil and the file's size.
    std::int64_t teil = 0;
    std::set<std::int64_t> fertig;

    bool operator==(const TeilListe&) const = default;
};

// {"teil":8388608,"fertig":[0,2]}
std::string encode(const TeilListe& liste);
// Exactly a number "teil" and a list of numbers "fertig"; anything else is none.
std::optional<TeilListe> decodeTeilListe(std::string_view text);

struct PaketAblage {
    using Paket = Paketverzeichnis::Paket;

    static constexpr std::string_view stagingName = ".laden";
    static constexpr std::string_view paketDatei = ".paket.json";

    // The packs folder; a pack's folder is this with the pack id appended.
    std::filesystem::path ordner;

    // Bytes of all regular files below the folder, staging included; links are not followed.
    std::int64_t speichergroesse() const;
    // .laden/<id>-<version>/ (not created).
    std::filesystem::path ladeordner(const Paket& paket) const;
    std::filesystem::path staging() const { return ordner / stagingName; }
    // Folder name → record, for every folder named like a pack id whose readable ".paket.json"
    // carries that id.
    std::map<std::string, Paket> installiertePakete() const;
    // Bytes of that version already staged: finished parts by the part lists, else the staged
    // file's size, each capped at the file's size.
    std::int64_t schonGeladen(const Paket& paket) const;
    // Removes the installed pack, then that id's staging entries (failures of the latter are
    // ignored). A missing folder is no failure.
    base::Expected<void, std::error_code> entferne(std::string_view id) const;
    // Replaces the part list beside `datei` atomically.
    base::Expected<void, std::error_code> sichereTeilListe(const TeilListe& liste,
                                                           const std::filesystem::path& datei) const;

    // The record in `ordner`/.paket.json when it can be read and decoded.
    static std::optional<Paket> liesPaketDatei(const std::filesystem::path& ordner);
    // ".<name>.teile" in the folder of `datei`.
    static std::filesystem::path teilListeNeben(const std::filesystem::path& datei);
    // Whether a staging entry belongs to pack `id`: exactly <id>-<decimal digits> or <id>-alt,
    // so that the entries of "de-en" never count as those of "de".
    static bool gehoertZu(std::string_view eintrag, std::string_view id);
};

// The size of the item at `pfad`, 0 when it cannot be read.
std::int64_t dateigroesse(const std::filesystem::path& pfad);
// Free bytes for the user on the volume of the nearest existing ancestor of `pfad`.
std::optional<std::int64_t> verfuegbarerPlatz(const std::filesystem::path& pfad);
// SHA-256 of the file's content as 64 lower-case hexadecimal digits, read in 8 MiB blocks.
base::Expected<std::string, std::error_code> dateiPruefsumme(const std::filesystem::path& pfad);

}  // namespace tessora
