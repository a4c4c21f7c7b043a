#pragma once
// The transcript folder: "Tessora" in the user's documents folder (XDG_DOCUMENTS_DIR).
// Thread: any. Pure: it neither creates nor checks the folder.

#include <filesystem>

namespace tessora {

std::filesystem::path transkriptOrdner();

}  // namespace tessora
