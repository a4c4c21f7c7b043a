#include "NorvKamera/transcript/TranskriptOrdner.h"

#include "base/Paths.h"

namespace tessora {

std::filesystem::path transkriptOrdner() { return base::Paths::documents() / "Tessora"; }

}  // namespace tessora
