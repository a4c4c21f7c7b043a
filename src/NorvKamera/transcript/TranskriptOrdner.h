#pragma once
// The transcript folder: "Tessora" in the user's documents folder (the XDG documents dir).
// Thread: any. Pure: it neither creates nor checks the folder.

#include <filesystem>

namespace tessora {

std::filesystem::path transkriptOrdner();

}  // namespace tessora
