/*
 * Takes an update offer through two phases: it judges the service's answer against the installed
 * build and the signed token, then downloads, checks and unpacks the archive and leaves a checked
 * copy beside the installation. Both phases start with the same destination check. The second
 * phase takes URL, size, digest and build from the token's claims, not from the service's plain
 * answer. Its steps build on each other, so their order matters: hash before unpacking, manifest
 * before the build number, a second manifest check on the final copy. This work runs on the
 * updater's queue, and the result returns on the session's executor.
 */
#include "NorvUpdateKit/SelfUpdater.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "NorvUpdateKit/ArchiveExtraction.h"
#include "NorvUpdateKit/BundleInfo.h"
#include "NorvUpdateKit/BundleManifest.h"
#include "NorvUpdateKit/DownloadProgressWatcher.h"
#include "NorvUpdateKit/LoaderCheck.h"
#include "NorvUpdateKit/StagedCopy.h"
#include "NorvUpdateKit/TreeCopy.h"
#include "NorvUpdateKit/UpdateInstallation.h"
#include "base/Awaitables.h"
#include "base/Crypto.h"
#include "base/Digest.h"
#include "base/Files.h"
#include "base/HostClock.h"
#include "base/HttpAwaitable.h"
#include "base/InstallPlace.h"
#include "base/Paths.h"
#include "base/SerialQueue.h"
#include "base/UniqueFd.h"

namespace tessora::update {

namespace {

namespace fs = std::filesystem;
using base::unexpected;
using Failure = SelfUpdateFailure;

constexpr auto downloadIdle = std::chrono::seconds(60);

std::string errnoText(int error) { return std::strerror(error); }


// Whether two fresh folders beside DEST can trade places in one step, as the installation
// will; NFS and FAT cannot, and the refusal must come before anything is downloaded.
std::optional<std::string> probeExchange(const fs::path& folder, const std::string& destName) {
    // The probes sit in the destination's own folder because a rename cannot cross filesystems.
    // For "Tessora" a name looks like ".Tessora-update-probe-aB3x9Q".
    const std::string pattern = (folder / ("." + destName + "-update-probe-XXXXXX")).string();
    // mkdtemp writes the chosen name into its argument, so each probe needs its own writable
    // buffer with a terminating null.
    std::vector<char> first(pattern.begin(), pattern.end());
    first.push_back('\0');
    std::vector<char> second = first;
    if (::mkdtemp(first.data()) == nullptr) {
        return "exchange: " + errnoText(errno);
    }
    if (::mkdtemp(second.data()) == nullptr) {
        // Saved before the rmdir, which may overwrite errno.
        const int error = errno;
        ::rmdir(first.data());
        return "exchange: " + errnoText(error);
    }
    std::optional<std::string> refusal;
    // The exchange needs both names to exist and leaves both in place, so the two rmdir calls
    // below fit whether it succeeded or not.
    if (::renameat2(AT_FDCWD, first.data(), AT_FDCWD, second.data(), RENAME_EXCHANGE) != 0) {
        refusal = "exchange: " + errnoText(errno);
    }
    ::rmdir(first.data());
    ::rmdir(second.data());
    return refusal;
}

SelfUpdateError downloadFailure(const base::HttpFailure& failure, std::int64_t size) {
    // The transfer was cut off at the limit, so the real size is unknown and -1 stands for it.
    if (failure.error == base::HttpError::tooLarge) {
        return SelfUpdateError::sizeMismatch(size, -1);
    }
    // A status base refused (a 206 nobody asked for) still reads as that status; a refused
    // redirect does not.
    const bool statusRefused = failure.error == base::HttpError::httpStatus ||
                               failure.error == base::HttpError::badResponse;
    const bool redirect = failure.status >= 300 && failure.status < 400;
    // A 404 gives "HTTP 404". A 302 that was refused, or a bad response with status 200, gives the
    // description of the error instead, since the status alone would not explain the failure.
    if (statusRefused && failure.status > 0 && failure.status != 200 && !redirect) {
        return SelfUpdateError::download("HTTP " + std::to_string(failure.status));
    }
    return SelfUpdateError::download(base::describe(failure.error));
}

// Size, then SHA-256 in 1 MiB reads, of the one descriptor the archive is unpacked from.
std::optional<SelfUpdateError> checkImage(int fd, const SignedUpdateClaims& claims) {
    struct stat status {};
    // A descriptor that could not be opened or examined counts as size -1, so with a claim of 5000
    // it is refused as "expected 5000, found -1". Comparing sizes first also spares hashing a file
    // that cannot match.
    const std::int64_t size = fd >= 0 && ::fstat(fd, &status) == 0 ? status.st_size : -1;
    if (size != claims.size) {
        return SelfUpdateError::sizeMismatch(claims.size, size);
    }
    // A read error gives no digest, which matches nothing.
    const std::optional<std::string> digest = sha256OfOpenFile(fd);
    // Only the claimed digest is lowercased, so the comparison relies on sha256OfOpenFile giving
    // lowercase hex. The lambda takes unsigned char because tolower is undefined for negative
    // values.
    std::string expected = claims.sha256;
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!digest || *digest != expected) {
        return SelfUpdateError::checksumMismatch();
    }
    return std::nullopt;
}

// The one top-level folder whose Info.json names the bundle.
std::optional<fs::path> locateBundle(const fs::path& mountPoint, const std::string& bundleID) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(mountPoint, error), end; !error && it != end;
         it.increment(error)) {
        // is_directory follows symbolic links, so links are ruled out first. Otherwise a link in
        // the archive could pass a folder outside the unpacked tree off as the bundle.
        if (!it->is_symlink(error) && it->is_directory(error)) {
            const auto info = readBundleInfo(it->path());
            if (info && info->bundleID == bundleID) {
                found.push_back(it->path());
            }
        }
    }
    // Two matches are refused just like none: directory order is unspecified, so taking the first
    // would be arbitrary.
    if (found.size() != 1) {
        return std::nullopt;
    }
    return found.front();
}

}  // namespace

std::optional<fs::path> defaultWorkDirectory(const std::string& bundleID,
                                             const std::string& productID) {
    const auto data = base::Paths::dataLocation();
    const std::string& name = bundleID.empty() ? productID : bundleID;
    // The ID becomes a single path component, so it has to pass as a file name before it is joined
    // to the data location.
    if (!data || !base::isSafeFileName(name)) {
        return std::nullopt;
    }
    return *data / name / "SelfUpdate";
}

SelfUpdater::SelfUpdater(Configuration configuration, UpdateAPIClient apiClient,
                         UpdateSession session, std::optional<SystemVersion> system, Clock clock)
    : m_configuration(std::move(configuration)),
      m_apiClient(std::move(apiClient)),
      m_session(std::move(session)),
      m_system(system ? *system : SystemVersion::running()),
      m_clock(clock ? std::move(clock) : Clock(&base::HostClock::monotonicSeconds)),
      m_queue(std::make_unique<base::SerialQueue>("software.ombrelon.tessora.selfupdate")) {
    // Normalized first, because the build below is read from this path and the later checks use it
    // too.
    m_configuration.destination = base::InstallPlace::treePath(m_configuration.destination);
    if (!m_configuration.currentBuild) {
        // A negative result is raised to 0, so an installation without a readable build counts as
        // older than any offer from build 1 up.
        m_configuration.currentBuild = std::max<std::int64_t>(
            0, readBundleBuild(m_configuration.destination));
    }
    // This can stay empty when no default exists. Construction still succeeds, and the download
    // then fails with no_such_file_or_directory.
    if (!m_configuration.workDirectory) {
        m_configuration.workDirectory =
            defaultWorkDirectory(m_configuration.bundleID, m_configuration.productID);
    }
}

// Defined here because the header only forward-declares SerialQueue, and unique_ptr needs the
// complete type to delete it.
SelfUpdater::~SelfUpdater() = default;

base::Expected<std::optional<UpdateCandidate>, SelfUpdateError> SelfUpdater::candidateFrom(
    const LatestVersionResponse& response, std::optional<std::int64_t> minimumBuild,
    UpdateTime now) const {
    // With 412 installed, an offer of 412 ends here and 413 goes on. This comes before the token
    // test, so an answer with nothing newer needs no token.
    if (m_configuration.currentBuild.value_or(0) >= response.build) {
        return std::optional<UpdateCandidate>();
    }
    // The bound is inclusive: with a minimum of 415, build 413 is no offer and 415 is.
    if (minimumBuild && response.build < *minimumBuild) {
        return std::optional<UpdateCandidate>();
    }
    if (!response.token || response.token->empty()) {
        return unexpected(SelfUpdateError::unsignedOffer());
    }
    auto claims = SignedUpdateVerifier::verify(*response.token, m_configuration.publicKey,
                                               m_configuration.productID, now);
    if (!claims) {
        return unexpected(SelfUpdateError::signatureInvalid());
    }
    // The comparisons above used the build from the plain answer, which the token's signature does
    // not cover. Requiring equality keeps a valid token for an older build from being paired with
    // a higher number.
    if (claims->build != response.build) {
        return unexpected(SelfUpdateError::buildMismatch(response.build, claims->build));
    }
    if (!isSystemSupported(claims->minOSVersion, m_system)) {
        return unexpected(SelfUpdateError::incompatibleOS(claims->minOSVersion.value_or("")));
    }
    return std::optional<UpdateCandidate>(UpdateCandidate{response, std::move(*claims)});
}

QCoro::Task<base::Expected<std::optional<UpdateCandidate>, SelfUpdateFailure>>
SelfUpdater::fetchCandidate(std::optional<std::int64_t> minimumBuild) {
    if (auto refusal = checkDestination()) {
        co_return unexpected(Failure(std::move(*refusal)));
    }
    auto answer = co_await m_apiClient.fetchLatestVersion(m_configuration.productID);
    if (!answer) {
        co_return unexpected(Failure(answer.error()));
    }
    // Taken after the await, so the token is judged at the time the answer arrived and not when
    // the request began.
    const UpdateTime now = std::chrono::system_clock::now();
    auto candidate = candidateFrom(*answer, minimumBuild, now);
    if (!candidate) {
        co_return unexpected(Failure(candidate.error()));
    }
    // An empty optional goes out as a success, since having nothing to offer is not a failure.
    co_return std::move(*candidate);
}

std::optional<SelfUpdateError> SelfUpdater::checkDestination() const {
    const fs::path& destination = m_configuration.destination;
    const fs::path folder = destination.parent_path();
    struct stat status {};
    // lstat does not follow links, so a dangling link at the destination counts as existing and
    // then fails the access test, which does follow it.
    const bool exists = ::lstat(destination.c_str(), &status) == 0;
    // The folder must be writable because staging creates entries in it. A destination that does
    // not exist yet is judged by its folder alone.
    if (::access(folder.c_str(), W_OK) != 0 || (exists && ::access(destination.c_str(), W_OK) != 0)) {
        return SelfUpdateError::needsAuthorization(folder.string());
    }
    // For a missing destination the path decides alone. An existing one must also carry our bundle
    // ID in its info, and unreadable info counts as foreign.
    bool ours = base::InstallPlace::isOwnPrefix(destination);
    if (ours && exists) {
        const auto info = readBundleInfo(destination);
        ours = info && info->bundleID == m_configuration.bundleID;
    }
    if (!ours) {
        return SelfUpdateError::install("destination: not an installation of " +
                                        m_configuration.bundleID);
    }
    // Last because it is the one check that writes to disk, so it runs only in a writable folder
    // that has passed as ours.
    if (auto refusal = probeExchange(folder, destination.filename().string())) {
        return SelfUpdateError::install(std::move(*refusal));
    }
    return std::nullopt;
}

QCoro::Task<base::Expected<StagedUpdate, SelfUpdateFailure>> SelfUpdater::download(
    UpdateCandidate candidate, StageReport progress) {
    base::Executor& caller = m_session.resumeOn;
    // From here to the hop back the work runs on the updater's queue, which keeps file work off
    // the caller's executor.
    co_await base::hopTo(*m_queue);
    auto result = co_await downloadOnQueue(std::move(candidate), std::move(progress));
    // Failures come back as values too, so they also reach the caller on its own executor.
    co_await base::hopTo(caller);
    co_return std::move(result);
}

QCoro::Task<base::Expected<StagedUpdate, SelfUpdateFailure>> SelfUpdater::downloadOnQueue(
    UpdateCandidate candidate, StageReport progress) {
    // Refers into the by-value parameter, which lives in the coroutine frame and so stays valid
    // across the awaits.
    const SignedUpdateClaims& claims = candidate.claims;
    const std::string build = std::to_string(claims.build);
    const auto report = [&progress](const SelfUpdateStage& stage) {
        if (progress) {
            progress(stage);
        }
    };

    // Asked again although fetchCandidate did so: the disk may have changed since, and a candidate
    // can also come straight from candidateFrom, which does not look at it.
    if (auto refusal = checkDestination()) {
        co_return unexpected(Failure(std::move(*refusal)));
    }
    if (!m_configuration.workDirectory) {
        co_return unexpected(Failure(std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    const fs::path work = *m_configuration.workDirectory;
    if (const auto error = base::createPrivateFolders(work)) {
        co_return unexpected(Failure(error));
    }
    const fs::path image = work / ("update-" + build + ".tar.xz");
    // The body goes to the ".part" name first, so the plain archive name appears only after a
    // complete answer with status 200.
    const fs::path partial = work / ("update-" + build + ".tar.xz.part");
    // A killed run leaves its download and unpacked tree, also of another build.
    std::error_code leftovers;
    for (const fs::directory_entry& entry : fs::directory_iterator(work, leftovers)) {
        const std::string name = entry.path().filename().string();
        // "update-" matches both the archive and its ".part" file, "mnt-" the unpacked trees.
        // Other names in the work folder are left alone.
        if (name.starts_with("update-") || name.starts_with("mnt-")) removeTree(entry.path());
    }

    // Shared because the request's progress callback holds the watcher as well as this coroutine.
    // Without a `progress` function neither watcher nor callback is made.
    std::shared_ptr<DownloadProgressWatcher> watcher;
    if (progress) {
        report(SelfUpdateStage::downloading(0, claims.size));
        watcher = std::make_shared<DownloadProgressWatcher>(claims.size, progress, m_clock);
    }

    base::HttpRequest request;
    request.url = taggedDownloadURL(claims.url);
    request.bodyFile = partial;
    // No more than the token promised ever reaches the disk.
    request.maxBodyBytes = static_cast<std::uint64_t>(claims.size);
    request.timeout = std::chrono::milliseconds(0);
    request.idleTimeout = downloadIdle;
    request.followRedirects = true;
    request.maxRedirects = 5;
    request.redirectProtocols = "https";
    request.caFile = m_session.caFile;
    if (watcher) {
        request.onProgress = [watcher](std::uint64_t received, std::uint64_t) {
            watcher->observe(static_cast<std::int64_t>(received));
        };
    }
    // The queue is passed along because what follows the await is file work that belongs on it.
    const base::HttpResult answer =
        co_await base::HttpAwaitable(m_session.http, std::move(request), *m_queue);
    if (!answer) {
        removeTree(partial);
        co_return unexpected(Failure(downloadFailure(answer.error(), claims.size)));
    }
    // Other statuses that did not count as a failure, such as 204, do not deliver the archive
    // either.
    if (answer->status != 200) {
        removeTree(partial);
        co_return unexpected(
            Failure(SelfUpdateError::download("HTTP " + std::to_string(answer->status))));
    }
    // Both names are in the same folder, so this is a plain rename that cannot fail for crossing
    // filesystems.
    if (::rename(partial.c_str(), image.c_str()) != 0) {
        const int error = errno;
        removeTree(partial);
        co_return unexpected(Failure(SelfUpdateError::download("move: " + errnoText(error))));
    }
    // Reached only by a completed download; the failing paths above return without it.
    if (watcher) {
        watcher->finish();
    }
    report(SelfUpdateStage::verifying());

    // One descriptor for the check and the unpacking, so a file swapped in between cannot be
    // unpacked in place of the hashed one.
    const base::UniqueFd imageFd(::open(image.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // A failed open is not tested separately, because checkImage refuses it as a size mismatch.
    // O_NOFOLLOW makes the open fail when a link sits at the archive's path.
    if (auto refusal = checkImage(imageFd.get(), claims)) {
        removeTree(image);
        co_return unexpected(Failure(std::move(*refusal)));
    }

    const fs::path mountPoint = work / ("mnt-" + build);
    removeTree(mountPoint);
    if (const auto error = base::createPrivateFolders(mountPoint)) {
        removeTree(image);
        co_return unexpected(Failure(error));
    }
    // Nothing calls this automatically: each return from here on, the successful one included, has
    // to call it first, or the tree and archive stay until the next run sweeps them.
    const auto cleanUp = [&] {
        removeTree(mountPoint);
        removeTree(image);
    };
    // Runs only after the digest matched, so the unpacker never sees bytes the token does not
    // vouch for.
    if (auto unpacked = extractArchive(imageFd.get(), mountPoint); !unpacked) {
        cleanUp();
        co_return unexpected(Failure(SelfUpdateError::diskImage(unpacked.error())));
    }

    // At this point the ID in Info.json is just a claim by the archive; it selects the folder, and
    // the manifest check below has to confirm it.
    const auto bundle = locateBundle(mountPoint, m_configuration.bundleID);
    if (!bundle) {
        cleanUp();
        co_return unexpected(Failure(SelfUpdateError::bundleMissing()));
    }
    const BundleRequirement requirement{m_configuration.bundleID, m_configuration.teamID};
    if (auto signedTree = checkBundleManifest(*bundle, m_configuration.publicKey, requirement);
        !signedTree) {
        cleanUp();
        co_return unexpected(Failure(SelfUpdateError::codeSignatureInvalid(signedTree.error())));
    }
    // An older release can have a valid manifest of its own, so the tree's build must still equal
    // the token's. A token for 413 with a tree of 412 gives "expected 413, found 412".
    if (const std::int64_t found = readBundleBuild(*bundle); found != claims.build) {
        cleanUp();
        co_return unexpected(Failure(SelfUpdateError::buildMismatch(claims.build, found)));
    }
    // Kept behind the manifest check, so the loader is pointed only at a tree that passed it.
    if (auto resolved = checkLoaderResolves(*bundle); !resolved) {
        cleanUp();
        co_return unexpected(Failure(SelfUpdateError::notNotarized(resolved.error())));
    }

    report(SelfUpdateStage::staging());
    const fs::path& destination = m_configuration.destination;
    const fs::path folder = destination.parent_path();
    const std::string stagedPrefix = "." + destination.filename().string() + "-update-";
    // A leftover staged folder may be the previous tree of a run killed before it kept it.
    finishKeepingPrevious(destination);
    // A killed run leaves its build's copy behind, whatever build it was.
    std::error_code listing;
    for (fs::directory_iterator it(folder, listing), end; !listing && it != end;
         it.increment(listing)) {
        // The prefix covers copies of any build and also probe folders left by a killed run, as
        // both start with ".Tessora-update-" for "Tessora". Sweeping before finishKeepingPrevious
        // could delete the previous tree it is meant to keep.
        if (it->path().filename().string().starts_with(stagedPrefix)) {
            removeTree(it->path());
        }
    }
    // For ~/.local/opt/Tessora and build 413 this is ~/.local/opt/.Tessora-update-413. Being a
    // sibling of the destination, it can later be exchanged with it.
    const fs::path staged = folder / (stagedPrefix + build);
    // The manifest is checked a second time on the copy, because the copy and not the unpacked
    // tree is what gets installed.
    const auto checkCopy = [&](const fs::path& copy) {
        return checkBundleManifest(copy, m_configuration.publicKey, requirement);
    };
    if (auto copied = stageCheckedCopy(*bundle, staged, checkCopy); !copied) {
        cleanUp();
        co_return unexpected(Failure(copied.error()));
    }
    // The staged copy stands on its own, so the unpacked tree and the archive can go on success as
    // well.
    cleanUp();
    // The staged folder now stays on disk for the installation. If none follows, the sweep of the
    // next download for this destination removes it once it gets as far as staging.
    co_return StagedUpdate{claims, staged, destination};
}

}  // namespace tessora::update
