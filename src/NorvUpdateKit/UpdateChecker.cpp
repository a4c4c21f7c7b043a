#include "NorvUpdateKit/UpdateChecker.h"

#include <utility>

#include "base/Log.h"

namespace tessora::update {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "update"};

}  // namespace

UpdateChecker::UpdateChecker(UpdateCheckerConfiguration configuration, UpdateAPIClient client,
                             base::UserDefaults& defaults)
    : m_configuration(std::move(configuration)), m_client(std::move(client)), m_defaults(defaults) {}

void UpdateChecker::checkIfDue() {
    if (m_gemeldet) return;
    m_gemeldet = true;
    log.info("Update-Prüfung ist noch nicht verfügbar");
}

}  // namespace tessora::update
