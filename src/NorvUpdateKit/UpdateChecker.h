#pragma once
// The update check: asks the update service for the latest version (automatically at most once
// per check interval, or when the user asks), compares it with the running build, respects a
// skipped build and the minimum system, lets a presenter show the result and carries out the
// answer: open the download and quit, remind later, or skip this build. Outcomes are values,
// failures go to the log. The application makes one at start-up and keeps it for its run.
// Thread: main; every entry point is a task that resumes on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "NorvUpdateKit/LatestVersionResponse.h"
#include "NorvUpdateKit/UpdateAPIClient.h"
#include "NorvUpdateKit/UpdateAlertStrings.h"
#include "NorvUpdateKit/UpdatePresenter.h"

namespace tessora::base {
class Clock;
class UserDefaults;
}  // namespace tessora::base

namespace tessora::update {

struct UpdateCheckerConfiguration {
    std::string productID{};
    std::int64_t currentBuild = 0;
    // Seconds between two automatic checks.
    double checkInterval = 86400;
    // Opened for a download when the answer has no usable link.
    std::optional<std::string> fallbackDownloadURL{};
    bool quitAfterDownload = true;
    // User-defaults keys: the last successful check (seconds since 1970, a real), a skipped
    // version (only ever removed) and the skipped build (an integer).
    std::string lastCheckTimestampKey = "norv_lastUpdateCheckTimestamp";
    std::string skippedVersionKey = "norv_skippedUpdateVersion";
    UpdateAlertStrings strings{};
    std::string skippedBuildKey = "norv_skippedUpdateBuild";

    bool operator==(const UpdateCheckerConfiguration&) const = default;
};

// A build text read as a decimal whole number (optional sign, then digits); 0 when it is
// missing, empty, dotted ("1.2") or anything else.
std::int64_t buildNumber(const std::optional<std::string>& text);

// The running system's version as a binary's floor sees it: the C library's (glibc "2.36").
struct SystemVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;

    // gnu_get_libc_version() of this process.
    static SystemVersion running();
    // "2.36", or "2.36.1" when patch is not 0.
    std::string text() const;

    bool operator==(const SystemVersion&) const = default;
};

// Whether `system` meets a dotted minimum; none, blank, unreadable or negative parts count as
// supported. Blanks (Zs and tab) are trimmed, line breaks are not.
bool isSystemSupported(const std::optional<std::string>& minOsVersion, const SystemVersion& system);

// The address with "src=updater" appended to its query as text, before any fragment, so that a
// signed query stays byte for byte; unchanged when a "src" item is there or it does not parse.
std::string taggedDownloadURL(std::string_view url);

// Whether a download link may be opened: absolute https with a host.
bool isOpenableDownloadURL(std::string_view url);

struct UpdateCheckOutcome {
    enum class Kind { offered, skipped, incompatible, upToDate, failed, throttled };

    Kind kind = Kind::throttled;
    // offered, skipped, incompatible, upToDate.
    std::optional<LatestVersionResponse> response{};
    // offered only.
    UpdateUserAction action = UpdateUserAction::later;
    // failed: the error's rendering.
    std::string failure{};

    bool operator==(const UpdateCheckOutcome&) const = default;
};

// "offered(download)", "skipped", "incompatible", "upToDate", "failed(<text>)", "throttled".
std::string describe(const UpdateCheckOutcome& outcome);
std::string describe(UpdateUserAction action);

// What the checker reaches outside itself; empty members take the real ones.
struct UpdateCheckerServices {
    // Null: the system's wall clock.
    const base::Clock* clock = nullptr;
    // None: SystemVersion::running().
    std::optional<SystemVersion> system{};
    // Opens the link in the browser and says whether it did; empty: QDesktopServices.
    std::function<bool(const std::string& url)> openURL{};
    // Asks the application to quit through its normal quit handling; empty:
    // QCoreApplication::quit.
    std::function<void()> terminate{};
};

class UpdateChecker {
public:
    using Services = UpdateCheckerServices;

    // `presenter` must not be null (the application's update window or the alert presenter).
    UpdateChecker(UpdateCheckerConfiguration configuration, UpdateAPIClient apiClient,
                  base::UserDefaults& defaults, std::shared_ptr<UpdatePresenter> presenter,
                  Services services = {});
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    const UpdateCheckerConfiguration& configuration() const { return m_configuration; }
    const UpdateAPIClient& apiClient() const { return m_apiClient; }
    UpdatePresenter& presenter() const { return *m_presenter; }

    // The automatic check: asks only when the interval has passed since the last check, or
    // when the stored time lies more than one interval ahead (a clock that ran ahead).
    QCoro::Task<UpdateCheckOutcome> checkForUpdateIfNeeded();
    // The manual check: the last-check time becomes 0 first, so a failure leaves the next
    // automatic check due; with the flag, "no update", "incompatible" and a failed check are
    // shown too and a skipped build is offered again.
    QCoro::Task<UpdateCheckOutcome> checkForUpdateNow(bool showNoUpdateAlert);

    // Told the offered response before it is presented.
    std::function<void(const LatestVersionResponse&)> onUpdateAvailable;
    // Awaited before quitting after a download.
    std::function<QCoro::Task<>()> beforeQuit;

private:
    QCoro::Task<UpdateCheckOutcome> performCheck(bool showNoUpdateAlert);
    QCoro::Task<> handleUserAction(UpdateUserAction action, LatestVersionResponse response);
    // Opens the download; true when something opened.
    bool openDownload(const LatestVersionResponse& response);
    double now() const;

    UpdateCheckerConfiguration m_configuration;
    UpdateAPIClient m_apiClient;
    base::UserDefaults& m_defaults;
    std::shared_ptr<UpdatePresenter> m_presenter;
    Services m_services;
};

}  // namespace tessora::update
