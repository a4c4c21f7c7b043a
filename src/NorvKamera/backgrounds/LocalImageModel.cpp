#include "NorvKamera/backgrounds/LocalImageModel.h"

#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "images"};

}  // namespace

LocalImageModel::LocalImageModel() { log.info("Lokale KI-Bilder sind noch nicht verfügbar"); }

}  // namespace tessora
