/*
 * Answers questions about the packs folder and removes packs from it, reading the disk anew on
 * each call. Part lists travel as JSON: sichereTeilListe encodes one beside its staged file, and
 * schonGeladen decodes it to count the bytes a resumed download need not fetch again.
 * installiertePakete relies on liesPaketDatei for each record, and entferne relies on gehoertZu to
 * pick out a pack's staging entries. The free functions at the end give the loader sizes, free
 * space and checksums.
 */
#include "NorvKamera/packs/PaketAblage.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/Digest.h"
#include "base/Files.h"
#include "base/JsonReading.h"
#include "base/JsonWriter.h"
#include "base/UniqueFd.h"

namespace tessora {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> liesText(const fs::path& pfad) {
    auto bytes = base::readFile(pfad);
    if (!bytes) return std::nullopt;
    return base::toString(*bytes);
}

}  // namespace

// The set yields the indexes in ascending order and ordered_json keeps "teil" first, so equal
// lists give equal text.
std::string encode(const TeilListe& liste) {
    nlohmann::ordered_json fertig = nlohmann::ordered_json::array();
    for (const std::int64_t index : liste.fertig) fertig.push_back(index);
    const nlohmann::ordered_json wert = {{"teil", liste.teil}, {"fertig", std::move(fertig)}};
    // Only integers: the write cannot fail.
    return base::encodeStored(wert).valueOr(std::string());
}

std::optional<TeilListe> decodeTeilListe(std::string_view text) {
    auto wert = base::parseJson(text);
    if (!wert || !wert->is_object()) return std::nullopt;
    auto teil = base::getInt(*wert, "teil");
    const nlohmann::json* fertig = base::presentMember(*wert, "fertig");
    if (!teil || fertig == nullptr || !fertig->is_array()) return std::nullopt;
    // A part size of zero or below decodes too, so schonGeladen and ladeGanzeDateien test it
    // before they divide by it.
    TeilListe liste{*teil, {}};
    for (const nlohmann::json& eintrag : *fertig) {
        auto index = base::asInt(eintrag);
        // One entry that is not an integer voids the whole list; repeated indexes merge in the
        // set.
        if (!index) return std::nullopt;
        liste.fertig.insert(*index);
    }
    return liste;
}

std::int64_t PaketAblage::speichergroesse() const {
    std::error_code fehler;
    fs::recursive_directory_iterator eintraege(ordner, fs::directory_options::skip_permission_denied,
                                               fehler);
    if (fehler) return 0;
    std::int64_t summe = 0;
    for (const fs::recursive_directory_iterator ende; eintraege != ende; eintraege.increment(fehler)) {
        // An error in the middle of the walk ends it, and the sum so far is the answer.
        if (fehler) break;
        // The entry's own type: a link counts as a link, never as what it points to.
        std::error_code statFehler;
        // is_regular_file follows links, so the separate link test is what leaves them out.
        if (!eintraege->is_regular_file(statFehler) || eintraege->is_symlink(statFehler)) continue;
        const std::uintmax_t groesse = eintraege->file_size(statFehler);
        // A file that vanishes between listing and measuring sets statFehler and adds nothing.
        if (!statFehler) summe += static_cast<std::int64_t>(groesse);
    }
    return summe;
}

fs::path PaketAblage::ladeordner(const Paket& paket) const {
    return staging() / (paket.id + "-" + std::to_string(paket.version));
}

std::map<std::string, PaketAblage::Paket> PaketAblage::installiertePakete() const {
    std::map<std::string, Paket> pakete;
    std::error_code fehler;
    fs::directory_iterator eintraege(ordner, fehler);
    if (fehler) return pakete;
    for (const fs::directory_iterator ende; eintraege != ende; eintraege.increment(fehler)) {
        if (fehler) break;
        const std::string name = eintraege->path().filename().string();
        if (!kennungGueltig(name)) continue;
        std::optional<Paket> paket = liesPaketDatei(eintraege->path());
        // A folder whose record names another pack is skipped, so each key equals the id in its
        // record.
        if (!paket || !textGleich(paket->id, name)) continue;
        pakete.emplace(name, std::move(*paket));
    }
    return pakete;
}

std::int64_t PaketAblage::schonGeladen(const Paket& paket) const {
    const fs::path ziel = ladeordner(paket);
    std::int64_t summe = 0;
    for (const Paketverzeichnis::Datei& datei : paket.dateien) {
        const fs::path gestaged = ziel / datei.pfad;
        const std::optional<std::string> text = liesText(teilListeNeben(gestaged));
        const std::optional<TeilListe> liste = text ? decodeTeilListe(*text) : std::nullopt;
        // A usable part list outranks the file's length: parts are written at their own offsets,
        // so a file can be long and still have gaps.
        if (liste && liste->teil > 0) {
            for (const std::int64_t i : liste->fertig) {
                // A hostile index must not overflow; anything beyond the end counts nothing.
                if (i < 0 || i > datei.groesse / liste->teil) continue;
                const std::int64_t von = i * liste->teil;
                // With 20 bytes in parts of 8, part 2 starts at 16 and adds min(24, 20) - 16 = 4;
                // index 3 is above 20 / 8 = 2 and was skipped.
                summe += std::max<std::int64_t>(0, std::min(von + liste->teil, datei.groesse) - von);
            }
        } else {
            summe += std::min(datei.groesse, dateigroesse(gestaged));
        }
    }
    return summe;
}

base::Expected<void, std::error_code> PaketAblage::entferne(std::string_view id) const {
    std::error_code fehler;
    const fs::path installiert = ordner / std::string(id);
    // symlink_status looks at the entry itself, so a link whose target is gone is found and
    // removed as well.
    if (fs::exists(fs::symlink_status(installiert, fehler))) {
        fs::remove_all(installiert, fehler);
        if (fehler) return base::unexpected(fehler);
    }
    fs::directory_iterator eintraege(staging(), fehler);
    // A staging folder that cannot be opened, for instance because it does not exist, leaves
    // nothing more to remove.
    if (fehler) return {};
    // Paths are collected first, so that nothing is deleted from the folder while it is being
    // listed.
    std::vector<fs::path> weg;
    for (const fs::directory_iterator ende; eintraege != ende; eintraege.increment(fehler)) {
        if (fehler) break;
        if (gehoertZu(eintraege->path().filename().string(), id)) weg.push_back(eintraege->path());
    }
    for (const fs::path& pfad : weg) {
        std::error_code egal;
        fs::remove_all(pfad, egal);
    }
    return {};
}

base::Expected<void, std::error_code> PaketAblage::sichereTeilListe(const TeilListe& liste,
                                                                    const fs::path& datei) const {
    auto geschrieben = base::writeFileAtomically(teilListeNeben(datei), encode(liste));
    if (!geschrieben) return base::unexpected(base::errorCode(geschrieben.error()));
    return {};
}

std::optional<PaketAblage::Paket> PaketAblage::liesPaketDatei(const fs::path& ordner) {
    const std::optional<std::string> text = liesText(ordner / paketDatei);
    if (!text) return std::nullopt;
    auto wert = base::parseJson(*text);
    if (!wert) return std::nullopt;
    base::DecodeContext context;
    auto paket = decodePaket(*wert, context);
    if (!paket) return std::nullopt;
    return std::move(paket).value();
}

fs::path PaketAblage::teilListeNeben(const fs::path& datei) {
    return datei.parent_path() / ("." + datei.filename().string() + ".teile");
}

bool PaketAblage::gehoertZu(std::string_view eintrag, std::string_view id) {
    // The length test demands at least one character after the dash. Without it "de-" would pass,
    // because all_of is true for an empty rest.
    if (eintrag.size() <= id.size() + 1 || !eintrag.starts_with(id) || eintrag[id.size()] != '-')
        return false;
    const std::string_view rest = eintrag.substr(id.size() + 1);
    if (rest == "alt") return true;
    // For id "de", "de-12" leaves "12" and belongs; "de-en-12" leaves "en-12" and does not.
    return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t dateigroesse(const fs::path& pfad) {
    struct stat info {};
    // stat follows links, so this is the size of a link's target.
    if (::stat(pfad.c_str(), &info) != 0) return 0;
    return static_cast<std::int64_t>(info.st_size);
}

std::optional<std::int64_t> verfuegbarerPlatz(const fs::path& pfad) {
    fs::path stelle = pfad;
    std::error_code fehler;
    // Climbs until something exists, since the packs folder may not have been created yet;
    // has_relative_path stops the climb at the root.
    while (!fs::exists(fs::symlink_status(stelle, fehler)) && stelle.has_relative_path())
        stelle = stelle.parent_path();
    struct statvfs info {};
    if (::statvfs(stelle.c_str(), &info) != 0) return std::nullopt;
    // f_bavail leaves out the blocks reserved for the superuser, and it counts in units of
    // f_frsize.
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

base::Expected<std::string, std::error_code> dateiPruefsumme(const fs::path& pfad) {
    const base::UniqueFd datei(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
    if (!datei) return base::unexpected(std::error_code(errno, std::generic_category()));
    constexpr std::size_t block = 8 * 1024 * 1024;
    // One block at a time: model files of several GB hash in constant memory.
    std::vector<std::uint8_t> puffer(block);
    base::Sha256 hasher;
    while (true) {
        const ssize_t gelesen = ::read(datei.get(), puffer.data(), puffer.size());
        if (gelesen < 0) {
            // A signal that interrupts the read is no failure; the same read is tried again.
            if (errno == EINTR) continue;
            return base::unexpected(std::error_code(errno, std::generic_category()));
        }
        // A read of 0 bytes is the end of the file; short reads before it are hashed at the length
        // they have.
        if (gelesen == 0) break;
        hasher.update(base::ByteView(puffer.data(), static_cast<std::size_t>(gelesen)));
    }
    auto digest = hasher.finish();
    if (!digest) return base::unexpected(std::make_error_code(std::errc::io_error));
    return sha256Hex(*digest);
}

}  // namespace tessora
