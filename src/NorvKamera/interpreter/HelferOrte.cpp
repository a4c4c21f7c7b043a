#include "NorvKamera/interpreter/HelferOrte.h"

#include <mutex>
#include <system_error>

namespace tessora {

namespace fs = std::filesystem;

namespace {

struct Stand {
    std::mutex sperre;
    std::vector<fs::path> ordner;
};

Stand& stand() {
    static Stand s;
    return s;
}

}  // namespace

void HelferOrte::setze(const std::vector<fs::path>& ordner) {
    std::vector<fs::path> echt;
    for (const fs::path& eintrag : ordner) {
        std::error_code fehler;
        // Compared by real path, so a link inside a pack cannot point out of it.
        const fs::path pfad = fs::canonical(eintrag, fehler);
        if (!fehler && fs::is_directory(pfad, fehler)) echt.push_back(pfad);
    }
    Stand& s = stand();
    const std::lock_guard lock(s.sperre);
    s.ordner = std::move(echt);
}

std::vector<fs::path> HelferOrte::ordner() {
    Stand& s = stand();
    const std::lock_guard lock(s.sperre);
    return s.ordner;
}

bool HelferOrte::erlaubt(const fs::path& datei) {
    for (const fs::path& ordner : ordner()) {
        const auto rest = datei.lexically_relative(ordner);
        if (rest.empty() || rest == ".") continue;
        if (*rest.begin() == "..") continue;
        return true;
    }
    return false;
}

fs::path HelferOrte::helferOrdner() {
    std::error_code fehler;
    const fs::path programm = fs::read_symlink("/proc/self/exe", fehler);
    if (fehler) return {};
    return (programm.parent_path() / ".." / "libexec" / "tessora").lexically_normal();
}

}  // namespace tessora
