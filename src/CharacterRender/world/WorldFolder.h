#pragma once
// Reads the files a world description names from the world's folder. A name must be relative,
// "/"-separated, without empty, "." or ".." parts or NUL; it is opened beneath the folder
// (openat2 with RESOLVE_BENEATH, so no link leads out), without blocking, and only a regular
// file is read, through the one descriptor that was checked, with a 1 GiB cap. Failures: "Weltdatei fehlt: NAME", "Weltdatei ungültig: NAME",
// "Weltdatei NAME: " + the file error.
// Thread: any; the loader holds only the folder's path.

#include <filesystem>
#include <functional>
#include <string_view>

#include "CharacterRender/world/WorldError.h"
#include "base/Bytes.h"
#include "base/Expected.h"

namespace tessora {

using WorldLoader = std::function<base::Expected<base::Bytes, WorldError>(std::string_view)>;

class WorldFolder {
public:
    using Failure = WorldFolderFailure;
    static constexpr std::size_t maxFileBytes = std::size_t(1) << 30;

    // beneath: links that stay inside the folder are followed (a world's own layout); none: no
    // link anywhere on the way, as a package is built from the files its walk found, so that a
    // link put in a file's place after the walk is refused ("Weltdatei ungültig: NAME").
    enum class Links { beneath, none };

    static WorldLoader loader(std::filesystem::path folder, Links links = Links::beneath);
    // Whether `name` may name a file inside a world folder.
    static bool isValidName(std::string_view name);
};

}  // namespace tessora
