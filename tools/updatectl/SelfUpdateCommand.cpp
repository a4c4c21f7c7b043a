// self-update: asks the update service, downloads, checks and stages the offered tree beside
// DEST, and with --install ends a Tessora running from DEST and starts the installation. Prints
// the stages, never an address or the token: "downloading R/N", "verifying", "staging",
// "staged: <path>"; refusals as "abgelehnt: <reason> (<payload>)".

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "NorvUpdateKit/SelfUpdater.h"
#include "NorvUpdateKit/UpdateAPIClient.h"
#include "NorvUpdateKit/UpdateInstallation.h"
#include "base/Crypto.h"
#include "base/HttpClient.h"
#include "base/InstallPlace.h"
#include "base/MainQueue.h"

namespace tessora::tools::updatectl {
namespace fs = std::filesystem;

namespace {

// Used both for the question to the service and for the updater's configuration, so the two cannot
// name different products.
constexpr const char* productID = "tessora";
constexpr auto serviceTimeout = std::chrono::seconds(30);

// Filled by readSelfUpdateOptions and then handed on by value. Without --ca caFile stays empty,
// without --work workDirectory stays none, and launchArguments can be filled only together with
// install.
struct SelfUpdateOptions {
    std::string baseURL;
    fs::path caFile;
    base::Bytes publicKey;
    fs::path destination;
    std::optional<fs::path> workDirectory;
    bool install = false;
    std::vector<std::string> launchArguments;
};

// 0 with the options filled in, else badArguments' 2.
int readSelfUpdateOptions(const Arguments& arguments, SelfUpdateOptions& options) {
    // Optionals tell an option that was not given from one given as empty: without --base the
    // production address is used, with --base "" the empty string is. For --key both cases mean
    // the built-in key.
    std::optional<std::string> base, ca, key, dest, work;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (name == "--install") {
            options.install = true;
            continue;
        }
        if (name == "--") {
            // Order matters: --install has to stand before "--", since whatever follows is no
            // longer read as an option of this tool.
            if (!options.install) return badArguments("self-update: \"--\" nur nach --install");
            // With "--install -- a b" i is 1 here, so the copy starts at index 2 and gives {a, b};
            // a "--" at the end gives an empty list.
            options.launchArguments.assign(arguments.begin() + static_cast<long>(i) + 1, arguments.end());
            break;
        }
        std::optional<std::string>* slot = name == "--base" ? &base
                                         : name == "--ca"   ? &ca
                                         : name == "--key"  ? &key
                                         : name == "--dest" ? &dest
                                         : name == "--work" ? &work
                                                            : nullptr;
        if (slot == nullptr) return badArguments("self-update: unbekannte Angabe " + name);
        // The next argument is taken as the value whatever it looks like, and ++i keeps the loop
        // from reading it again as an option. A repeated option keeps its last value.
        if (i + 1 >= arguments.size()) return badArguments("self-update: " + name + " ohne Wert");
        *slot = arguments[++i];
    }
    options.baseURL = base ? *base : update::UpdateAPIClient::productionBaseURL();
    if (ca) options.caFile = *ca;
    const auto bytes = publicKeyOption(key.value_or(""));
    // publicKeyOption accepts hex of any length, so the size is checked here: 64 digits make 32
    // bytes. The built-in key passes through the same check.
    if (!bytes || bytes->size() != 32) return badArguments("self-update: --key braucht 64 Hex-Ziffern");
    options.publicKey = *bytes;
    if (dest) {
        options.destination = *dest;
    } else if (const auto own = installedPrefix()) {
        options.destination = *own;
    } else {
        return badArguments("self-update: --dest fehlt (dieses Programm liegt in keiner eigenen Installation)");
    }
    if (work) options.workDirectory = fs::path(*work);
    return 0;
}

int refuse(const update::SelfUpdateFailure& failure) {
    return fail("abgelehnt: " + update::failureReason(failure) + " (" + update::failurePayload(failure) + ")");
}

// Thread: any (the updater's queue); each line goes out whole.
void printStage(const update::SelfUpdateStage& stage) {
    switch (stage.kind) {
    case update::SelfUpdateStage::Kind::downloading:
        std::printf("downloading %lld/%lld\n", static_cast<long long>(stage.received),
                    static_cast<long long>(stage.total));
        break;
    case update::SelfUpdateStage::Kind::verifying: std::printf("verifying\n"); break;
    case update::SelfUpdateStage::Kind::staging: std::printf("staging\n"); break;
    }
    // Stdout into a pipe is block-buffered; without the flush a reader would see the stages only
    // in bulk, long after they happened.
    std::fflush(stdout);
}

// Takes the options by value because a coroutine copies its parameters into its frame, where they
// outlive each suspension. The locals live there too and are destroyed in reverse order, so http
// and mainQueue go after the session, client and updater built on them.
QCoro::Task<int> runSelfUpdate(SelfUpdateOptions options) {
    base::HttpClient http;
    base::MainQueue mainQueue;
    const update::UpdateSession session{http, mainQueue, options.caFile};
    const update::UpdateAPIClient client(options.baseURL, session, serviceTimeout, {});
    update::SelfUpdater::Configuration configuration;
    configuration.productID = productID;
    configuration.publicKey = options.publicKey;
    configuration.teamID = std::string(tessoraTeamID);
    configuration.bundleID = std::string(tessoraBundleID);
    configuration.destination = options.destination;
    configuration.workDirectory = options.workDirectory;
    update::SelfUpdater updater(configuration, client, session);

    // Writability and the rest before anything is asked of the service.
    if (auto refusal = updater.checkDestination()) co_return refuse(*refusal);
    const auto answer = co_await client.fetchLatestVersion(productID);
    if (!answer) co_return refuse(answer.error());
    const auto candidate =
        updater.candidateFrom(*answer, std::nullopt, std::chrono::system_clock::now());
    // Two layers: an error means the offer was refused and ends with 1, while a success holding
    // nothing means there is no newer build and ends with 3. Only past both checks may **candidate
    // be read.
    if (!candidate) co_return refuse(candidate.error());
    if (!*candidate) {
        // An installed build that is not known is shown as 0.
        std::printf("Kein neueres Update: installiert %lld, angeboten %lld\n",
                    static_cast<long long>(updater.configuration().currentBuild.value_or(0)),
                    static_cast<long long>(answer->build));
        co_return 3;
    }
    const auto staged = co_await updater.download(**candidate, printStage);
    if (!staged) co_return refuse(staged.error());
    std::printf("staged: %s\n", staged->stagedBundle.c_str());
    std::fflush(stdout);
    // Without --install the run ends here, with the staged path as its result and no running
    // program touched.
    if (!options.install) co_return 0;

    // Has to come before the installation, which would otherwise replace the tree under a running
    // program. It blocks this thread while it waits, and also gives false when the program cannot
    // be determined or signalled.
    if (!endRunningApp(staged->destination)) {
        co_return refuse(update::SelfUpdateError::install("app did not quit"));
    }
    // Read from the updater's configuration, not from options, where it is none without --work. It
    // is dereferenced unchecked, so the updater's configuration must hold a value by now.
    const update::InstallationPlace place{*updater.configuration().workDirectory, 0};
    const auto started = update::installAndRelaunch(
        *staged, options.launchArguments, update::relaunchHelperPath(staged->destination), place);
    if (!started) co_return refuse(started.error());
    co_return 0;
}

}  // namespace

int selfUpdate(const Arguments& arguments) {
    SelfUpdateOptions options;
    if (const int code = readSelfUpdateOptions(arguments, options); code != 0) return code;
    // The lambda is no coroutine itself: it only calls runSelfUpdate, which gets its own copy of
    // the options, so the task does not depend on the lambda staying alive.
    return runTask([options]() { return runSelfUpdate(options); });
}

}  // namespace tessora::tools::updatectl
