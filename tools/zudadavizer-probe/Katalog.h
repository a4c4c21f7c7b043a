#pragma once
// The probe's configuration: the catalogue's interpreter object with "{helfer}" and
// "{paket:<id>}" expanded (the packs of the probe are the build tree's generated fixtures,
// fixtures/<id>), the hearing direction on for the pair, the speaking direction off, decoded.
// Thread: any. Failures come back as a German text.

#include <filesystem>
#include <string>

#include "NorvKamera/interpreter/ZudadavizerKonfig.h"
#include "base/Expected.h"

namespace zudadavizerprobe {

struct Katalog {
    tessora::ZudadavizerKonfig konfig;
    std::filesystem::path paketAblage;
};

tessora::base::Expected<Katalog, std::string> leseKatalog(const std::string& pfad,
                                                         const std::filesystem::path& helfer,
                                                         const std::filesystem::path& ablage);

}  // namespace zudadavizerprobe
