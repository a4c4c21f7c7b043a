#include "NorvKamera/backgrounds/CloudImageModel.h"

#include <utility>

#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "images"};

}  // namespace

CloudImageModel::CloudImageModel(CloudImageClient client) : m_client(std::move(client)) {
    log.info("KI-Bilder aus dem Netz sind noch nicht verfügbar");
}

}  // namespace tessora
