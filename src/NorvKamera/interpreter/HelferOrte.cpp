/*
 * Keeps the list of folders that programs may run from and answers whether a path lies below one
 * of them, with the lock held only to swap or copy the list.
 */
#include "NorvKamera/interpreter/HelferOrte.h"

#include <system_error>
#include <utility>

#include "NorvKamera/interpreter/Programmordner.h"

namespace tessora {

namespace fs = std::filesystem;

HelferOrte::HelferOrte(const std::vector<fs::path>& ordner) { setze(ordner); }

void HelferOrte::setze(const std::vector<fs::path>& ordner) {
    // Resolved before locking, so readers never wait for the file system.
    std::vector<fs::path> echt;
    for (const fs::path& eintrag : ordner) {
        std::error_code fehler;
        // Compared by real path, so a link inside a pack cannot point out of it.
        const fs::path pfad = fs::canonical(eintrag, fehler);
        if (!fehler && fs::is_directory(pfad, fehler)) echt.push_back(pfad);
    }
    const std::lock_guard lock(sperre);
    m_ordner = std::move(echt);
}

std::vector<fs::path> HelferOrte::ordner() const {
    const std::lock_guard lock(sperre);
    return m_ordner;
}

bool HelferOrte::erlaubt(const fs::path& datei) const {
    for (const fs::path& ordner : ordner()) {
        // Compared by path component: for /a/b, the file /a/b/c gives "c" and passes, while /a/bc
        // gives "../bc" and is refused.
        const auto rest = datei.lexically_relative(ordner);
        if (rest.empty() || rest == ".") continue;
        if (*rest.begin() == "..") continue;
        return true;
    }
    return false;
}

fs::path HelferOrte::helferOrdner() {
    const fs::path ordner = programmOrdner();
    // Without this, the result would be relative to the working directory.
    if (ordner.empty()) return {};
    return (ordner / ".." / "libexec" / "tessora").lexically_normal();
}

}  // namespace tessora
