/*
 * Decides from a path's text whether a folder is the program's own prefix; ownPrefixOf strips two
 * components and leaves the name test to isOwnPrefix.
 */
#include "base/InstallPlace.h"

namespace tessora::base::InstallPlace {
namespace fs = std::filesystem;

bool isOwnPrefix(const fs::path& prefix) {
    fs::path normal = prefix.lexically_normal();
    // A trailing slash leaves an empty last component, so "/opt/Tessora/" must become
    // "/opt/Tessora" before its name is compared.
    if (!normal.has_filename()) normal = normal.parent_path();
    const fs::path name = normal.filename();
    return name == "Tessora" || name == "tessora";
}

std::optional<fs::path> ownPrefixOf(const fs::path& executable) {
    const fs::path normal = executable.lexically_normal();
    if (!normal.is_absolute() || !normal.has_filename()) return std::nullopt;
    if (normal.parent_path().filename() != "bin") return std::nullopt;
    fs::path prefix = normal.parent_path().parent_path();
    if (!isOwnPrefix(prefix)) return std::nullopt;
    return prefix;
}

fs::path treePath(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    // When absolute fails, the path is normalised as given and may stay relative.
    if (error) absolute = path;
    fs::path normal = absolute.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

}  // namespace tessora::base::InstallPlace
