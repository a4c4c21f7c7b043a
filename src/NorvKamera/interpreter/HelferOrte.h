#pragma once
// The folders helper programs may run from: the helpers folder and the folders of the installed
// language packs. The interpreter's controller owns one and renews it before each configuration
// build; its runs and the engines they build share it, so a pack installed while a run goes on
// is allowed when that run moves up to it. Tests make their own.
// Thread: any; reads and writes under one lock. Nothing here fails.

#include <filesystem>
#include <mutex>
#include <vector>

namespace tessora {

class HelferOrte {
public:
    // Allows nothing.
    HelferOrte() = default;
    explicit HelferOrte(const std::vector<std::filesystem::path>& ordner);
    HelferOrte(const HelferOrte&) = delete;
    HelferOrte& operator=(const HelferOrte&) = delete;

    // Replaces the allowed folders; each is kept by its real path (folders that do not exist
    // allow nothing).
    void setze(const std::vector<std::filesystem::path>& ordner);
    std::vector<std::filesystem::path> ordner() const;
    // Whether the real path `datei` lies inside one of the folders.
    bool erlaubt(const std::filesystem::path& datei) const;

    // <directory of /proc/self/exe>/../libexec/tessora, where the build and the installation put
    // aurello, lingrel and vocelle.
    static std::filesystem::path helferOrdner();

private:
    mutable std::mutex sperre;
    std::vector<std::filesystem::path> m_ordner;
};

}  // namespace tessora
