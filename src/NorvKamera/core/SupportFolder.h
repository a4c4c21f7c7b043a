#pragma once
// The application's support folder: where a named sub-folder lies, the import of a picked picture
// as a scaled PNG or JPEG under a new UUID name, and the deletion of pictures no setting names.
// Called by the application model, backgrounds, masks and signs. Thread: any (blocking file I/O).
// No absolute base means no location: imports fail with noSupportFolder, nothing is deleted.
// Errors come as std::error_code, of SupportFileError or POSIX; callers own the files made.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "base/Expected.h"

namespace tessora {

// The sub-folders in use, spelt exactly as stored documents and older installs have them.
namespace subfolder {
inline constexpr std::string_view hintergruende = "Hintergründe";  // backgrounds, logos, masks
inline constexpr std::string_view schilder = "Schilder";            // away-sign backgrounds
inline constexpr std::string_view kiModelle = "KI-Modelle";         // the local image model
inline constexpr std::string_view namenslexikon = "Namenslexikon";  // the name lexicon
inline constexpr std::string_view sprachpakete = "Sprachpakete";    // installed language packs
}  // namespace subfolder

// Domain "Datei"; the codes are fixed because log lines and the settings tool print them.
enum class SupportFileError {
    noSupportFolder = 4,  // neither XDG_DATA_HOME nor a home folder names an absolute path
    fileReadCorruptFile = 259,
    fileWriteUnknown = 512,
};

// German text (a translation source) for users and logs.
std::string describe(SupportFileError error);
// "Datei".
std::string_view errorDomain(SupportFileError error);

enum class PictureFormat { png, jpeg };

// <support folder>/<name> (base::Paths::applicationSupport), or nothing when there is no support
// folder or the name is no single safe path component. Pure: it neither creates nor checks.
std::optional<std::filesystem::path> applicationSupportURL(std::string_view name);

// Reads the first image of `source`, upright after its orientation tag, scaled down (never up)
// so that its longer edge is at most `largestEdge`, and writes it into `folder` (created 0700
// with every missing parent) as "<UUID>.png" or "<UUID>.jpg" (quality 88), mode 0600.
// Returns the file name alone. Errors: noSupportFolder without a folder, fileReadCorruptFile for
// anything that is no readable picture (including images too large to decode), a POSIX error when
// a folder cannot be created, fileWriteUnknown when writing fails. A failure leaves no file.
base::Expected<std::string, std::error_code> importPicture(
    const std::filesystem::path& source, const std::optional<std::filesystem::path>& folder,
    int largestEdge, PictureFormat format);

// Deletes from `folder` every candidate that is not referenced and is a safe stored file name
// (base::isSafeFileName), as a plain unlink below the opened folder: never a folder, never
// recursive, a symbolic link as the link itself. Failures are ignored; no folder does nothing.
void removeFiles(const std::set<std::string>& candidates, const std::set<std::string>& referenced,
                 const std::optional<std::filesystem::path>& folder);

}  // namespace tessora
