#pragma once
// The model files of local picture generation: the thirteen-row table compiled into both the
// helper and the application, the replacement table a test or a mirror names in
// TESSORA_KI_MODELLTABELLE, and where each file lies in the models folder.
// Thread: any; reading the replacement blocks on the file system. A table that fails its checks
// comes back as ModelTableError and is never used in part.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Expected.h"

namespace tessora::ki {

// The environment variable that names a replacement table.
inline constexpr std::string_view modelTableVariable = "TESSORA_KI_MODELLTABELLE";
// How many files a table must list, in the order the download works through them.
inline constexpr std::size_t modelFileCount = 13;

struct ModelFile {
    std::optional<std::string> repo{};  // "owner/name" on the hub; none where it is not known
    std::string revision{};             // the pinned revision
    std::string path{};                 // file name in the repository and in `folder`
    std::string folder{};               // relative, "/" between nested folders
    std::int64_t size = 0;              // expected bytes
    std::optional<std::string> sha256{};  // 64 lowercase hex digits; none where not known

    // <modelsFolder>/<folder>/<path>.
    std::filesystem::path location(const std::filesystem::path& modelsFolder) const;

    // The bytes of all files: the denominator of download progress.
    static std::int64_t totalSize(const std::vector<ModelFile>& files);

    bool operator==(const ModelFile&) const = default;
};

struct ModelTable {
    std::string hub;  // the hub's base address, ending in "/"
    std::vector<ModelFile> files;

    bool operator==(const ModelTable&) const = default;
};

// Where a table is unreadable: a JSON path ("$.files[3].size") or the file, and why.
struct ModelTableError {
    std::string where;
    std::string reason;

    bool operator==(const ModelTableError&) const = default;
};

// "Modelltabelle unlesbar: <where>: <reason>".
std::string describe(const ModelTableError& error);

// The table compiled into this program.
const ModelTable& builtInModelTable();

// The table of a JSON text: {"hub": text, "files": [13 × {repo, revision, path, folder, size,
// sha256}]}, every folder component and path a safe file name, size ≥ 0, sha256 null or 64
// lowercase hex digits, repo null or text.
base::Expected<ModelTable, ModelTableError> parseModelTable(std::string_view json);

// The table in use: the file TESSORA_KI_MODELLTABELLE names when it is set and not empty, else
// the built-in one. An unreadable file is an error, never a silent fall-back.
base::Expected<ModelTable, ModelTableError> currentModelTable();

}  // namespace tessora::ki
