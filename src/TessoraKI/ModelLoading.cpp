/*
 * Settles which hub may be used, then fills the models folder from it. ladeAlle drives the run: it
 * decides per file whether the copy on disk can stay, otherwise downloads through fetch into a
 * neighbouring ".teil" file, checks that and renames it into place. Network and waiting sit behind
 * DownloadServices, so the retry and verification logic runs unchanged with other implementations.
 * The first error ends the run, but files finished before it stay in place and listed, so the next
 * run goes on from there.
 */
#include "TessoraKI/ModelLoading.h"

#include <time.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <set>
#include <system_error>

#include "TessoraKI/protocol/ModelDownload.h"
#include "TessoraKI/protocol/Reporter.h"
#include "base/Files.h"
#include "base/HttpClient.h"
#include "base/SerialQueue.h"

namespace tessora::ki {

namespace fs = std::filesystem;

namespace {

std::string lastPathComponent(const std::string& url) {
    const std::size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Appends to the full name, so model.bin becomes model.bin.teil in the same folder, where rename
// can replace the target in one step.
fs::path partialFile(const fs::path& target) {
    fs::path partial = target;
    partial += ".teil";
    return partial;
}

// The host of "scheme://host[:port]/…", brackets of an IPv6 literal removed.
std::string hostOf(std::string_view address) {
    const std::size_t start = address.find("://");
    if (start == std::string_view::npos) return {};
    std::string_view rest = address.substr(start + 3);
    rest = rest.substr(0, rest.find('/'));
    // In "[::1]:8080" the bracket closes at index 4, so three characters from index 1 give "::1";
    // cutting at the first ':' as below would leave only "[".
    if (rest.starts_with('[')) return std::string(rest.substr(1, rest.find(']') - 1));
    return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace

bool isLoopbackHttp(std::string_view address) {
    if (!address.starts_with("http://")) return false;
    const std::string host = hostOf(address);
    return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

bool hubAddressAllowed(std::string_view address) {
    // downloadAddress appends the repository directly, so the hub has to bring the slash.
    if (!address.ends_with('/')) return false;
    // The scheme with its slashes takes eight characters and the closing slash one, so more than
    // nine means something stands between them.
    if (address.starts_with("https://")) return address.size() > 9;
    return isLoopbackHttp(address);
}

base::Expected<std::string, KIFailure> hubAddress(const ModelTable& table) {
    std::string hub = table.hub;
    if (const char* set = std::getenv(std::string(hubVariable).c_str()); set && *set) hub = set;
    if (!hubAddressAllowed(hub)) return base::Unexpected(KIFailure(ModelDownloadError::address(hub)));
    return hub;
}

std::string downloadAddress(const std::string& hub, const ModelFile& file) {
    return hub + file.repo.value_or("") + "/resolve/" + file.revision + "/" + file.path;
}

DownloadServices realDownloadServices(const std::string& hub) {
    struct Shared {
        base::HttpClient client;
        base::SerialQueue queue{"software.ombrelon.tessora.ki.laden"};
    };
    // Shared by the copies of get, so client and queue live as long as the last of them.
    auto shared = std::make_shared<Shared>();
    const std::string redirects = isLoopbackHttp(hub) ? "http,https" : "https";
    DownloadServices services;
    services.get = [shared, redirects](const std::string& url, const fs::path& target,
                                       std::int64_t maxBytes,
                                       const std::function<void(std::int64_t)>& onBytes)
        -> base::Expected<void, KIFailure> {
        base::HttpRequest request;
        request.url = url;
        request.bodyFile = target;
        request.followRedirects = true;
        request.maxRedirects = 10;
        request.redirectProtocols = redirects;
        request.idleTimeout = std::chrono::seconds(60);
        // A negative size becomes 0; cast directly, -1 would turn into the largest 64-bit limit.
        request.maxBodyBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(maxBytes, 0));
        request.onProgress = [onBytes](std::uint64_t received, std::uint64_t) {
            onBytes(static_cast<std::int64_t>(received));
        };
        // Makes the asynchronous send blocking: the promise lives on this stack, and result.get()
        // waits until the callback has filled it.
        std::promise<base::HttpResult> done;
        auto result = done.get_future();
        shared->client.send(std::move(request), shared->queue,
                            [&done](base::HttpResult r) { done.set_value(std::move(r)); });
        const base::HttpResult response = result.get();
        if (!response) return base::Unexpected(KIFailure(base::describe(response.error())));
        if (response->status != 200)
            return base::Unexpected(
                KIFailure(ModelDownloadError::http(response->status, lastPathComponent(url))));
        return {};
    };
    // Sleeps to a fixed deadline, so a signal that interrupts the wait does not lengthen it, and
    // time spent suspended counts. The carry keeps the nanoseconds valid: 1.5 s from 700,000,000
    // ns gives 1,200,000,000, hence one more second and 200,000,000 ns.
    services.pause = [](double seconds) {
        timespec until{};
        clock_gettime(CLOCK_BOOTTIME, &until);
        const auto whole = static_cast<time_t>(seconds);
        until.tv_sec += whole;
        until.tv_nsec += static_cast<long>((seconds - double(whole)) * 1e9);
        if (until.tv_nsec >= 1'000'000'000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1'000'000'000;
        }
        while (clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    };
    return services;
}

base::Expected<void, KIFailure> fetch(const std::string& url, const fs::path& target,
                                      std::int64_t maxBytes,
                                      const std::function<void(std::int64_t)>& onBytes,
                                      DownloadServices& services) {
    base::Expected<void, KIFailure> attempt;
    for (int n = 1; n <= 3; ++n) {
        removeQuietly(target);
        attempt = services.get(url, target, maxBytes, onBytes);
        if (attempt) return {};
        // Removed after a failure too, so the third one leaves no partial file behind; its error
        // is the one returned. Any kind of failure is retried.
        removeQuietly(target);
        if (n < 3) services.pause(2.0 * n);
    }
    return attempt;
}

base::Expected<void, KIFailure> ladeAlle(const fs::path& ordner, const std::vector<ModelFile>& files,
                                         const std::string& hub, Reporter& reporter,
                                         DownloadServices& services) {
    // Nothing is fetched that could never be verified.
    for (const ModelFile& file : files)
        if (!file.sha256 || !file.repo)
            return base::Unexpected(KIFailure(ModelDownloadError::unknownDigest(file.path)));
    const double total = static_cast<double>(ModelFile::totalSize(files));
    const auto offer = [&](std::int64_t bytes) {
        // Without bytes to weigh, the work counts as complete instead of dividing by zero.
        reporter.report(total > 0 ? double(bytes) / total : 1.0);
    };
    std::set<std::string> verified = ModelDownload::leseGeprueft(ordner);
    std::int64_t done = 0;
    for (const ModelFile& file : files) {
        const fs::path target = file.location(ordner);
        std::error_code ec;
        const auto size = fs::file_size(target, ec);
        bool keep = false;
        if (!ec && static_cast<std::int64_t>(size) == file.size) {
            // The list holds digests, so a matching size and a listed digest keep the file without
            // reading it; an unlisted one is hashed first and joins the list below if it matches.
            if (verified.contains(*file.sha256)) {
                keep = true;
            } else if (const auto digest = ModelDownload::sha256(target); digest && *digest == *file.sha256) {
                keep = true;
            }
        }
        if (!keep) {
            if (const std::error_code made = base::createPrivateFolders(target.parent_path()))
                return base::Unexpected(KIFailure(made.message()));
            const fs::path partial = partialFile(target);
            removeQuietly(partial);
            // Finished files plus this attempt's bytes: with sizes 100 and 300, 60 bytes into the
            // second gives 160 / 400 = 0.4.
            const std::int64_t before = done;
            auto fetched = fetch(downloadAddress(hub, file), partial, file.size,
                                 [&](std::int64_t bytes) { offer(before + bytes); }, services);
            if (!fetched) {
                removeQuietly(partial);
                return base::Unexpected(fetched.error());
            }
            const auto digest = ModelDownload::sha256(partial);
            if (!digest) {
                removeQuietly(partial);
                return base::Unexpected(KIFailure(digest.error().message()));
            }
            // A wrong digest is not retried: the attempts are counted inside fetch, which sees
            // only the transfer.
            if (*digest != *file.sha256) {
                removeQuietly(partial);
                return base::Unexpected(KIFailure(ModelDownloadError::checksum(file.path)));
            }
            // rename(2) replaces a wrong file only once its replacement is verified
            if (::rename(partial.c_str(), target.c_str()) != 0) {
                // errno is read before removeQuietly, whose own system call could overwrite it.
                const std::error_code moved(errno, std::generic_category());
                removeQuietly(partial);
                return base::Unexpected(KIFailure(moved.message()));
            }
        }
        verified.insert(*file.sha256);
        // Written per file and only after the rename, so a run that stops later need not hash the
        // finished ones again.
        if (auto written = ModelDownload::schreibeGeprueft(ordner, verified); !written)
            return base::Unexpected(KIFailure(base::describe(written.error())));
        done += file.size;
        offer(done);
    }
    return {};
}

}  // namespace tessora::ki
