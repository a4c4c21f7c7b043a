#pragma once
// The self-update check: once a check interval has passed since the last check, it asks the
// update service for the latest version and offers it. The application makes one at start-up,
// keeps it for the process's life and runs checkIfDue once per launch. Thread: main.
// Least layer until the self-update issue: it keeps its configuration and client settings and
// contacts nothing; checkIfDue logs once that update checks are not available yet.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessora::base {
class UserDefaults;
}

namespace tessora::update {

// The texts of the update dialogs; the self-update issue brings them.
struct UpdateAlertStrings {
    bool operator==(const UpdateAlertStrings&) const = default;
};

struct UpdateCheckerConfiguration {
    std::string productID{};
    std::int64_t currentBuild = 0;
    // Seconds between two automatic checks.
    double checkInterval = 86400;
    std::optional<std::string> fallbackDownloadURL{};
    bool quitAfterDownload = false;
    // User-defaults keys: the last check (seconds since 1970), a skipped version and build.
    std::string lastCheckTimestampKey{};
    std::string skippedVersionKey{};
    std::string skippedBuildKey{};
    UpdateAlertStrings strings{};

    bool operator==(const UpdateCheckerConfiguration&) const = default;
};

// The update service's client settings.
struct UpdateAPIClient {
    // Configuration of the application; empty means no service.
    std::string baseURL{};
    std::vector<std::string> languages{};
    // Seconds one request may take.
    double timeout = 10;

    bool operator==(const UpdateAPIClient&) const = default;
};

class UpdateChecker {
public:
    UpdateChecker(UpdateCheckerConfiguration configuration, UpdateAPIClient client,
                  base::UserDefaults& defaults);

    const UpdateCheckerConfiguration& configuration() const { return m_configuration; }
    const UpdateAPIClient& client() const { return m_client; }

    void checkIfDue();
    // A check the user asked for: the last check time becomes 0, then a check runs (`byUser`:
    // a skipped version is offered again). Least layer: it logs once that checks are not
    // available yet; the self-update issue completes it.
    void checkNow(bool byUser);

private:
    UpdateCheckerConfiguration m_configuration;
    UpdateAPIClient m_client;
    base::UserDefaults& m_defaults;
    bool m_gemeldet = false;
};

}  // namespace tessora::update
