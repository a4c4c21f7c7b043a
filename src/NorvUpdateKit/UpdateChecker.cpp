#include "NorvUpdateKit/UpdateChecker.h"

#include <utility>

#include "base/Log.h"
#include "base/UserDefaults.h"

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

void UpdateChecker::checkNow(bool byUser) {
    (void)byUser;  // offers a skipped version again, once checks exist
    if (!m_configuration.lastCheckTimestampKey.empty()) {
        if (auto stored = m_defaults.setReal(m_configuration.lastCheckTimestampKey, 0); !stored) {
            log.error("Zeitpunkt der Update-Prüfung nicht gespeichert");
        }
    }
    checkIfDue();
}

}  // namespace tessora::update
