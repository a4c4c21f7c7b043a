/*
 * Tells whether an executable lies below a prefix and names the prefix set at build time. The
 * check for moving the program offers nothing: it logs once per process and returns false.
 */
#include "NorvKamera/setup/AppLocation.h"

#include <mutex>
#include <string>
#include <system_error>

#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log locationLog{"software.ombrelon.tessora", "location"};

}  // namespace

bool checkAppLocation() {
    static std::once_flag once;
    std::call_once(once, [] {
        locationLog.info("Kein Angebot zum Verschieben: unter Linux liegt Tessora, wo es "
                         "installiert wurde");
    });
    return false;
}

bool inApplications(const std::filesystem::path& exe, const std::filesystem::path& prefix) {
    std::error_code error;
    // Resolves links and needs an existing file; a missing one gives false.
    const std::filesystem::path real = std::filesystem::canonical(exe, error);
    if (error) return false;
    // Compared as real paths too, so a prefix reached through a link still counts.
    std::filesystem::path folderPath = std::filesystem::weakly_canonical(prefix, error);
    if (error) folderPath = prefix.lexically_normal();
    std::string folder = folderPath.string();
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    // Ends the match at a folder boundary: "/opt/app/" does not match "/opt/apple/x". The root,
    // trimmed to nothing, becomes "/" again.
    folder += '/';
    return real.string().starts_with(folder);
}

std::filesystem::path installPrefix() { return TESSORA_INSTALL_PREFIX; }

}  // namespace tessora
