#pragma once
// The folders helper programs may run from: the helpers folder and the folders of the installed
// language packs. Process-wide, because the engine factory resolves entries on any thread; the
// controller sets it before each configuration build, tests set their own.
// Thread: any; reads and writes under one lock. Nothing here fails.

#include <filesystem>
#include <vector>

namespace tessora {

class HelferOrte {
public:
    // Replaces the allowed folders; each is kept by its real path (folders that do not exist
    // allow nothing).
    static void setze(const std::vector<std::filesystem::path>& ordner);
    static std::vector<std::filesystem::path> ordner();
    // Whether the real path `datei` lies inside one of the folders.
    static bool erlaubt(const std::filesystem::path& datei);

    // <directory of /proc/self/exe>/../libexec/tessora, where the build and the installation put
    // aurello, lingrel and vocelle.
    static std::filesystem::path helferOrdner();
};

}  // namespace tessora
