// The running program's folder: see Programmordner.h.

#include "NorvKamera/interpreter/Programmordner.h"

#include "base/Paths.h"

namespace tessora {

std::filesystem::path programmOrdner() {
    const auto programm = base::Paths::runningProgram();
    return programm ? programm->parent_path() : std::filesystem::path();
}

}  // namespace tessora
