// The running program's folder: see Programmordner.h.

#include "NorvKamera/interpreter/Programmordner.h"

#include <system_error>

namespace tessora {

std::filesystem::path programmOrdner() {
    std::error_code fehler;
    const std::filesystem::path programm = std::filesystem::read_symlink("/proc/self/exe", fehler);
    return fehler ? std::filesystem::path() : programm.parent_path();
}

}  // namespace tessora
