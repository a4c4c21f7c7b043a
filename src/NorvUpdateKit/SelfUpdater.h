#pragma once
// Turns the update service's offer into a verified copy of the new tree staged beside the
// installed one: token, capped download, size and SHA-256, unpacking, signed manifest, build,
// loader check, copy. A host program (tessora-updatectl) drives it; the app never makes one.
// Thread: tasks are started and resumed on the session's executor (main); file work runs on the
// queue "software.ombrelon.tessora.selfupdate". Failures are SelfUpdateFailure values, nothing is
// logged; what the updater made is removed again, except the staged tree of a success.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include <QCoroTask>

#include "NorvUpdateKit/LatestVersionResponse.h"
#include "NorvUpdateKit/SignedUpdateVerifier.h"
#include "NorvUpdateKit/UpdateAPIClient.h"
#include "NorvUpdateKit/UpdateChecker.h"
#include "base/Bytes.h"
#include "base/Expected.h"

namespace tessora::base {
class SerialQueue;
}

namespace tessora::update {

// The updater's own refusals. `reason()` is the short code the tool prints; `payload()` the
// technical detail, never a URL, query or token.
struct SelfUpdateError {
    enum class Kind {
        buildMismatch,         // "build": expected, found
        incompatibleOS,        // "minos": text = the required version
        download,              // "download": text
        sizeMismatch,          // "size": expected, found (−1: more than expected arrived)
        diskImage,             // "dmg": text (the archive could not be unpacked)
        codeSignatureInvalid,  // "codesign": text (the signed manifest's verdict)
        notNotarized,          // "notarization": text (the loader's output)
        needsAuthorization,    // "admin": text = the folder's path
        install,               // "install": text
        unsignedOffer,         // "unsigned"
        signatureInvalid,      // "signature"
        checksumMismatch,      // "checksum"
        bundleMissing,         // "bundle"
    };

    Kind kind = Kind::install;
    std::int64_t expected = 0;
    std::int64_t found = 0;
    std::string text{};

    static SelfUpdateError buildMismatch(std::int64_t expected, std::int64_t found);
    static SelfUpdateError incompatibleOS(std::string required);
    static SelfUpdateError download(std::string text);
    static SelfUpdateError sizeMismatch(std::int64_t expected, std::int64_t found);
    static SelfUpdateError diskImage(std::string text);
    static SelfUpdateError codeSignatureInvalid(std::string text);
    static SelfUpdateError notNotarized(std::string text);
    static SelfUpdateError needsAuthorization(std::string path);
    static SelfUpdateError install(std::string text);
    static SelfUpdateError unsignedOffer();
    static SelfUpdateError signatureInvalid();
    static SelfUpdateError checksumMismatch();
    static SelfUpdateError bundleMissing();

    std::string reason() const;
    // "expected 412, found 413" for the two numbers, the text for the text cases, "" otherwise.
    std::string payload() const;

    bool operator==(const SelfUpdateError&) const = default;
};

// Every way a fetch or download can end without a result: our refusals, the update service's
// errors (passed through), and the system's errors of making the work folders.
using SelfUpdateFailure = std::variant<SelfUpdateError, UpdateError, std::error_code>;

// reason() for ours, "service" for the client's errors, "system" for the system's.
std::string failureReason(const SelfUpdateFailure& failure);
// payload() for ours, the client's rendering, the system's message.
std::string failurePayload(const SelfUpdateFailure& failure);

struct UpdateCandidate {
    LatestVersionResponse response{};
    SignedUpdateClaims claims{};

    bool operator==(const UpdateCandidate&) const = default;
};

struct SelfUpdateStage {
    enum class Kind { downloading, verifying, staging };

    Kind kind = Kind::downloading;
    // downloading only: bytes received out of the token's size.
    std::int64_t received = 0;
    std::int64_t total = 0;

    static SelfUpdateStage downloading(std::int64_t received, std::int64_t total) {
        return {Kind::downloading, received, total};
    }
    static SelfUpdateStage verifying() { return {Kind::verifying, 0, 0}; }
    static SelfUpdateStage staging() { return {Kind::staging, 0, 0}; }

    bool operator==(const SelfUpdateStage&) const = default;
};

// A tree checked and staged beside DEST; the installation swaps it in.
struct StagedUpdate {
    SignedUpdateClaims claims{};
    // "<DEST's folder>/.<DEST's name>-update-<build>".
    std::filesystem::path stagedBundle{};
    std::filesystem::path destination{};

    bool operator==(const StagedUpdate&) const = default;
};

using StageReport = std::function<void(const SelfUpdateStage&)>;

class SelfUpdater {
public:
    struct Configuration {
        std::string productID{};
        // The update service's raw 32-byte Ed25519 key: for the token and the manifest.
        base::Bytes publicKey{};
        std::string teamID{};
        std::string bundleID{};
        // nullopt: DEST's Info.json build (0 when unreadable).
        std::optional<std::int64_t> currentBuild{};
        // The installed prefix an update replaces, such as ~/.local/opt/Tessora.
        std::filesystem::path destination{};
        // nullopt: <data location>/<bundleID, else productID>/SelfUpdate.
        std::optional<std::filesystem::path> workDirectory{};
    };

    // Monotonic seconds (CLOCK_MONOTONIC), for spacing the progress reports.
    using Clock = std::function<double()>;

    // The session's client and executor must outlive the updater and every task it started.
    SelfUpdater(Configuration configuration, UpdateAPIClient apiClient, UpdateSession session,
                std::optional<SystemVersion> system = std::nullopt, Clock clock = {});
    ~SelfUpdater();
    SelfUpdater(const SelfUpdater&) = delete;
    SelfUpdater& operator=(const SelfUpdater&) = delete;

    // The configuration with its defaults filled in.
    const Configuration& configuration() const { return m_configuration; }

    // After checkDestination. Nothing to offer: nullopt. The service's failure passes through; a missing token is
    // unsignedOffer, a bad one signatureInvalid.
    QCoro::Task<base::Expected<std::optional<UpdateCandidate>, SelfUpdateFailure>> fetchCandidate(
        std::optional<std::int64_t> minimumBuild = std::nullopt);

    // Steps after the service's answer: nothing newer (or below `minimumBuild`) is nullopt;
    // then the token (unsignedOffer, signatureInvalid), its build and the minimum system.
    base::Expected<std::optional<UpdateCandidate>, SelfUpdateError> candidateFrom(
        const LatestVersionResponse& response, std::optional<std::int64_t> minimumBuild,
        UpdateTime now) const;

    // Checks writability and the exchange before any request, then downloads, verifies and
    // stages. `progress` may be called from any thread.
    QCoro::Task<base::Expected<StagedUpdate, SelfUpdateFailure>> download(
        UpdateCandidate candidate, StageReport progress = {});

    // Before any request: writability, an installation of ours, the exchange. fetchCandidate
    // and download ask it first; a caller that asks the service itself asks it before.
    std::optional<SelfUpdateError> checkDestination() const;

private:
    QCoro::Task<base::Expected<StagedUpdate, SelfUpdateFailure>> downloadOnQueue(
        UpdateCandidate candidate, StageReport progress);

    Configuration m_configuration;
    UpdateAPIClient m_apiClient;
    UpdateSession m_session;
    SystemVersion m_system;
    Clock m_clock;
    std::unique_ptr<base::SerialQueue> m_queue;
};

// Default of Configuration::workDirectory; nullopt without a data location.
std::optional<std::filesystem::path> defaultWorkDirectory(const std::string& bundleID,
                                                          const std::string& productID);

}  // namespace tessora::update
