/*
 * Runs an update check from the decision to ask through to the user's answer. Both entry points
 * end in performCheck, which fetches the latest version, records the time and then narrows the
 * answer down: not newer, system too old, build skipped, or worth offering. An offer goes to the
 * presenter, and handleUserAction turns the reply into a stored skip or an opened download
 * followed by quitting. The stored defaults link one check to the next: the last-check time holds
 * back automatic checks, the skipped build silences an offer. The tasks use the checker's members
 * after each wait, so the checker must outlive them.
 */
#include "NorvUpdateKit/UpdateChecker.h"

#include <gnu/libc-version.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

#include <cassert>
#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "NorvUpdateKit/BundleInfo.h"
#include "NorvUpdateKit/UpdateTermination.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/UnicodeText.h"
#include "base/UserDefaults.h"

namespace tessora::update {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "update"};
// A failure's text in the log, in characters.
constexpr std::size_t maxLoggedFailure = 300;

// The query's item names are compared decoded ("%73rc" is "src").
bool hasSourceItem(std::string_view query) {
    // The bound is inclusive so that an empty last item is visited too. For "a=1&src=x" the items
    // start at 0 and 4; the next start, 10, lies past the size of 9 and ends the loop.
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view item = query.substr(start, end - start);
        // Without a "=", find gives npos and the whole item is the name, so a bare "src" counts as
        // well.
        const std::string_view name = item.substr(0, item.find('='));
        const QByteArray decoded =
            QByteArray::fromPercentEncoding(QByteArray(name.data(), qsizetype(name.size())));
        if (decoded == "src") return true;
        start = end + 1;
    }
    return false;
}

// Strict mode rejects malformed text where the tolerant mode would quietly repair it, so a valid
// result means the text was well formed as given.
QUrl strictUrl(std::string_view text) {
    return QUrl(QString::fromUtf8(text.data(), qsizetype(text.size())), QUrl::StrictMode);
}

// For the log: the link's scheme when it has one of scheme characters, never the rest of it
// (a query may hold a secret).
std::string schemeOf(std::string_view text) {
    const QUrl url = strictUrl(text);
    // A valid relative link has no scheme and gives an empty text. The search for a colon below
    // serves text that QUrl rejects.
    if (url.isValid()) return url.scheme().toStdString();
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return {};
    const std::string_view scheme = text.substr(0, colon);
    const bool wellFormed = !scheme.empty() &&
                            std::isalpha(static_cast<unsigned char>(scheme.front())) &&
                            scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") ==
                                std::string_view::npos;
    return wellFormed ? std::string(scheme) : std::string("ungültig");
}

// The stored last-check time: a real, or an integer (what a manual check writes); 0 for
// anything else, a non-finite real included (NaN would compare as never due).
double storedTime(const base::UserDefaults& defaults, const std::string& key) {
    const auto value = defaults.value(key);
    if (!value) return 0;
    if (const double* real = value->real()) return std::isfinite(*real) ? *real : 0;
    if (const std::int64_t* integer = value->integer()) return double(*integer);
    return 0;
}

// A missing or non-integer entry reads as 0, which is below any positive build, so nothing counts
// as skipped.
std::int64_t storedBuild(const base::UserDefaults& defaults, const std::string& key) {
    const auto value = defaults.value(key);
    if (!value) return 0;
    if (const std::int64_t* integer = value->integer()) return *integer;
    return 0;
}

// A failed write is reported and then dropped: the check goes on, and the setting merely keeps its
// former state for the next one.
void logWriteFailure(const base::Expected<void, base::DefaultsError>& written,
                     const std::string& key) {
    if (!written) {
        log.error("Update-Einstellung %{public}s nicht gespeichert: %{public}s", key,
                  base::describe(written.error()));
    }
}

// The text is taken as already percent-encoded, so existing escapes are parsed rather than escaped
// again. A link that does not parse returns false without reaching the desktop.
bool openWithDesktop(const std::string& text) {
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(text), QUrl::StrictMode);
    return url.isValid() && QDesktopServices::openUrl(url);
}

}  // namespace

// Merges "unreadable" and a real 0 into one value; code that must tell them apart calls
// parseBuildNumber itself.
std::int64_t buildNumber(const std::optional<std::string>& text) {
    return text ? parseBuildNumber(*text).value_or(0) : 0;
}

SystemVersion SystemVersion::running() {
    SystemVersion version;
    const std::string_view text = gnu_get_libc_version();
    std::int64_t* parts[] = {&version.major, &version.minor, &version.patch};
    std::size_t start = 0;
    for (std::int64_t* part : parts) {
        // Parts the text does not have keep their 0. "2.36" fills major with 2 and minor with 36,
        // then start is 5, past the size of 4, and patch stays 0.
        if (start > text.size()) break;
        const std::size_t end = std::min(text.find('.', start), text.size());
        *part = parseBuildNumber(text.substr(start, end - start)).value_or(0);
        start = end + 1;
    }
    return version;
}

std::string SystemVersion::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor);
    if (patch != 0) out += "." + std::to_string(patch);
    return out;
}

bool isSystemSupported(const std::optional<std::string>& minOsVersion,
                       const SystemVersion& system) {
    if (!minOsVersion) return true;
    const std::string trimmed(base::trimSpaces(*minOsVersion));
    if (trimmed.empty()) return true;
    std::vector<std::int64_t> pieces;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        const std::size_t end = std::min(trimmed.find('.', start), trimmed.size());
        const std::string_view piece = std::string_view(trimmed).substr(start, end - start);
        start = end + 1;
        // Empty parts are dropped, not counted as 0, so "2..36" reads like "2.36".
        if (piece.empty()) continue;
        const auto number = parseBuildNumber(piece);
        // An unreadable minimum does not keep anyone from an update.
        if (!number || *number < 0) return true;
        pieces.push_back(*number);
    }
    if (pieces.empty()) return true;
    // Short minimums are padded with zeros and anything after the third part is ignored: "2.38"
    // becomes 2, 38, 0.
    pieces.resize(3, 0);
    const std::int64_t running[] = {system.major, system.minor, system.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        // The first differing part decides, compared as a number. System 2.36 against a minimum of
        // 2.38 fails at 36 < 38, while 2.10 meets 2.9, which a comparison of text would get wrong.
        if (running[i] != pieces[i]) return running[i] > pieces[i];
    }
    return true;
}

std::string taggedDownloadURL(std::string_view url) {
    if (!strictUrl(url).isValid()) return std::string(url);
    const std::size_t fragment = std::min(url.find('#'), url.size());
    const std::string_view beforeFragment = url.substr(0, fragment);
    const std::size_t question = beforeFragment.find('?');
    std::string tagged;
    if (question == std::string_view::npos) {
        tagged = std::string(beforeFragment) + "?src=updater";
    } else {
        const std::string_view query = beforeFragment.substr(question + 1);
        if (hasSourceItem(query)) return std::string(url);
        tagged = std::string(beforeFragment) + (query.empty() ? "src=updater" : "&src=updater");
    }
    tagged += url.substr(fragment);
    return strictUrl(tagged).isValid() ? tagged : std::string(url);
}

bool isOpenableDownloadURL(std::string_view text) {
    // The raw scheme, before a parser lower-cases it.
    if (!text.starts_with("https:")) return false;
    const QUrl url = strictUrl(text);
    return url.isValid() && !url.isRelative() && !url.host().isEmpty();
}

std::string describe(UpdateUserAction action) {
    switch (action) {
    case UpdateUserAction::download:
        return "download";
    case UpdateUserAction::later:
        return "later";
    case UpdateUserAction::skipVersion:
        return "skipVersion";
    }
    // Reached just for a value outside the enumerators. With no default label in the switch,
    // compilers can still warn when a new action is not handled.
    return "later";
}

std::string describe(const UpdateCheckOutcome& outcome) {
    using Kind = UpdateCheckOutcome::Kind;
    switch (outcome.kind) {
    case Kind::offered:
        return "offered(" + describe(outcome.action) + ")";
    case Kind::skipped:
        return "skipped";
    case Kind::incompatible:
        return "incompatible";
    case Kind::upToDate:
        return "upToDate";
    case Kind::failed:
        return "failed(" + outcome.failure + ")";
    case Kind::throttled:
        return "throttled";
    }
    return "throttled";
}

UpdateChecker::UpdateChecker(UpdateCheckerConfiguration configuration, UpdateAPIClient apiClient,
                             base::UserDefaults& defaults,
                             std::shared_ptr<UpdatePresenter> presenter, Services services)
    : m_configuration(std::move(configuration)),
      m_apiClient(std::move(apiClient)),
      m_defaults(defaults),
      m_presenter(std::move(presenter)),
      m_services(std::move(services)) {
    // A debug-time check; with NDEBUG defined it vanishes, and a null presenter would then be
    // dereferenced at the first dialog.
    assert(m_presenter != nullptr);
    // Filled once here, so performCheck can dereference the optional without testing it. The clock
    // may stay null, because now() chooses the fallback on each call.
    if (!m_services.system) m_services.system = SystemVersion::running();
    if (!m_services.openURL) m_services.openURL = openWithDesktop;
    if (!m_services.terminate) m_services.terminate = [] { QCoreApplication::quit(); };
}

UpdateChecker::~UpdateChecker() = default;

double UpdateChecker::now() const {
    return m_services.clock ? m_services.clock->wallTime() : base::HostClock::wallTime();
}

QCoro::Task<UpdateCheckOutcome> UpdateChecker::checkForUpdateIfNeeded() {
    // With nothing stored this is 0, which makes the elapsed time decades long, so a first run is
    // due at once.
    const double last = storedTime(m_defaults, m_configuration.lastCheckTimestampKey);
    const double elapsed = now() - last;
    // A stored time more than one interval ahead comes from a clock that ran ahead (or a
    // hand-edited file); waiting for it would stop automatic checks for good.
    const bool due = m_configuration.checkInterval <= elapsed ||
                     -elapsed > m_configuration.checkInterval;
    // With an interval of 86400, a time stored 90000 seconds ago is due, and so is one 100000
    // seconds ahead; one 3600 seconds ahead still waits.
    if (!due) co_return UpdateCheckOutcome{.kind = UpdateCheckOutcome::Kind::throttled};
    co_return co_await performCheck(false);
}

// Skips the interval, whatever the flag says. With the flag false the check otherwise behaves like
// an automatic one: a skipped build stays quiet, and an offer is the one result that is shown.
QCoro::Task<UpdateCheckOutcome> UpdateChecker::checkForUpdateNow(bool showNoUpdateAlert) {
    logWriteFailure(m_defaults.setInteger(m_configuration.lastCheckTimestampKey, 0),
                    m_configuration.lastCheckTimestampKey);
    co_return co_await performCheck(showNoUpdateAlert);
}

QCoro::Task<UpdateCheckOutcome> UpdateChecker::performCheck(bool showNoUpdateAlert) {
    using Kind = UpdateCheckOutcome::Kind;
    auto fetched = co_await m_apiClient.fetchLatestVersion(m_configuration.productID);
    if (!fetched) {
        const std::string failure = describe(fetched.error());
        log.error("Updateprüfung fehlgeschlagen: %{public}s",
                  std::string(base::firstCodePoints(failure, maxLoggedFailure)));
        // Asked for by hand, a check that ends in silence would look like one that never ran.
        if (showNoUpdateAlert) co_await m_presenter->presentCheckFailed(m_configuration.strings);
        // Returns before the time is stored, so a failed automatic check is due again at the next
        // call. The outcome keeps the full text; just the log line is shortened.
        co_return UpdateCheckOutcome{.kind = Kind::failed, .failure = failure};
    }
    const LatestVersionResponse response = std::move(fetched).value();
    // Any usable answer counts as a check, whatever follows from it, and is recorded before a
    // dialog can keep the task waiting. The time is read after the fetch, so the interval runs
    // from the answer.
    logWriteFailure(m_defaults.setReal(m_configuration.lastCheckTimestampKey, now()),
                    m_configuration.lastCheckTimestampKey);
    const std::string installedVersion = bundleShortVersion().value_or("?");

    // Builds decide, not version texts. This comes before the system test, so a user who already
    // has the newest build is not told that the system is too old for it.
    if (m_configuration.currentBuild >= response.build) {
        if (showNoUpdateAlert) {
            co_await m_presenter->presentNoUpdate(installedVersion, m_configuration.strings);
        }
        co_return UpdateCheckOutcome{.kind = Kind::upToDate, .response = response};
    }
    if (!isSystemSupported(response.minOsVersion, *m_services.system)) {
        if (showNoUpdateAlert) {
            co_await m_presenter->presentIncompatibleUpdate(response, m_services.system->text(),
                                                            m_configuration.strings);
        }
        co_return UpdateCheckOutcome{.kind = Kind::incompatible, .response = response};
    }
    // An entry that exists but cannot be read is removed too; one that is missing is left alone,
    // which spares a needless write.
    if (const auto skipped = m_defaults.value(m_configuration.skippedVersionKey);
        skipped || skipped.error() != base::DefaultsError::missing) {
        logWriteFailure(m_defaults.remove(m_configuration.skippedVersionKey),
                        m_configuration.skippedVersionKey);
    }
    // Skipping covers the chosen build and any lower one: with 345 stored, 345 stays quiet and 346
    // is offered.
    if (!showNoUpdateAlert &&
        storedBuild(m_defaults, m_configuration.skippedBuildKey) >= response.build) {
        co_return UpdateCheckOutcome{.kind = Kind::skipped, .response = response};
    }
    if (onUpdateAvailable) onUpdateAvailable(response);
    const UpdateUserAction action =
        co_await m_presenter->presentUpdate(response, installedVersion, m_configuration.strings);
    co_await handleUserAction(action, response);
    co_return UpdateCheckOutcome{.kind = Kind::offered, .response = response, .action = action};
}

bool UpdateChecker::openDownload(const LatestVersionResponse& response) {
    std::optional<std::string> link;
    // Keeps the first link that passes, so the order of the two calls below is the order of
    // preference. Once a link is found, the later candidate is neither tested nor logged.
    const auto consider = [&link](const std::optional<std::string>& candidate) {
        if (link || !candidate) return;
        if (isOpenableDownloadURL(*candidate)) {
            link = *candidate;
        } else {
            // The scheme only: the link itself may carry a signed query.
            log.error("Download-Link verworfen: Schema %{public}s", schemeOf(*candidate));
        }
    };
    consider(response.downloadUrl);
    consider(m_configuration.fallbackDownloadURL);
    if (!link) return false;
    // The tag is added after the link has been accepted, so the log and the test above deal with
    // the address as it was supplied.
    return m_services.openURL(taggedDownloadURL(*link));
}

// The response is taken by value so that the task holds its own copy while it waits on beforeQuit.
QCoro::Task<> UpdateChecker::handleUserAction(UpdateUserAction action,
                                              LatestVersionResponse response) {
    switch (action) {
    case UpdateUserAction::later:
        co_return;
    case UpdateUserAction::skipVersion:
        // Stores the build number that performCheck compares on later checks. If the write fails,
        // this build is simply offered again.
        logWriteFailure(m_defaults.setInteger(m_configuration.skippedBuildKey, response.build),
                        m_configuration.skippedBuildKey);
        co_return;
    case UpdateUserAction::download:
        break;
    }
    if (!openDownload(response)) {
        // Quitting now would leave the user with neither the program nor the download.
        log.error("Download nicht geöffnet");
        co_return;
    }
    if (!m_configuration.quitAfterDownload) co_return;
    // The order matters: the hook finishes while the program is still fully running, then open
    // dialogs are ended, and termination is scheduled last.
    if (beforeQuit) co_await beforeQuit();
    endSheetsAndModals();
    scheduleTermination(m_services.terminate);
}

}  // namespace tessora::update
