#pragma once
// The transcript folder: "Tessora Transkripte" in the user's documents folder
// (XDG_DOCUMENTS_DIR, else ~/Documents). Thread: any. Pure: it neither creates nor checks it.

#include <filesystem>

namespace tessora {

std::filesystem::path transkriptOrdner();

}  // namespace tessora
