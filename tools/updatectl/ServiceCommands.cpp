// latest and check: the update service's answer as the program reads it, and one update check
// as the program runs it, with a scripted answer to the offer and a program of the caller's in
// place of the browser. Neither prints an address or a token: errors and outcomes are their
// renderings, the token only its length.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTimer>
#include <QLocale>
#include <QStringList>

#include "Commands.h"
#include "NorvEndpoints/NorvProduct.h"
#include "NorvKamera/core/ProductInfo.h"
#include "NorvUpdateKit/UpdateAPIClient.h"
#include "NorvUpdateKit/UpdateChecker.h"
#include "base/HttpError.h"
#include "base/HttpClient.h"
#include "base/MainQueue.h"
#include "base/Process.h"
#include "base/UserDefaults.h"

namespace tessora::tools::updatectl {

namespace {

using update::LatestVersionResponse;
using update::UpdateAlertStrings;
using update::UpdateUserAction;

// The flags and the options that may be empty, taken out before readOptions sees the rest.
struct ServiceArguments {
    Arguments rest;
    bool manual = false;
    // --lang: none means the system's languages; "" means none at all.
    std::optional<std::string> languages;
};

std::optional<ServiceArguments> split(const Arguments& arguments, bool takesManual) {
    ServiceArguments out;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (takesManual && arguments[i] == "--manual") {
            out.manual = true;
        } else if (arguments[i] == "--lang") {
            if (i + 1 >= arguments.size() || out.languages) return std::nullopt;
            out.languages = arguments[++i];
        } else {
            out.rest.push_back(arguments[i]);
        }
    }
    return out;
}

std::vector<std::string> languageList(const std::optional<std::string>& given) {
    std::vector<std::string> languages;
    if (!given) {
        for (const QString& language : QLocale::system().uiLanguages()) {
            languages.push_back(language.toStdString());
        }
        return languages;
    }
    std::size_t start = 0;
    while (start <= given->size()) {
        const std::size_t end = std::min(given->find(',', start), given->size());
        languages.push_back(given->substr(start, end - start));
        start = end + 1;
    }
    return languages;
}

struct ClientParts {
    base::HttpClient http;
    base::MainQueue main;
};

// The client of the shared options --base, --timeout and --ca; none (after the usage) when one
// is malformed.
std::optional<update::UpdateAPIClient> makeClient(ClientParts& parts,
                                                  std::map<std::string, std::string>& options,
                                                  const std::optional<std::string>& languages) {
    const auto seconds = readNumber<double>(options["--timeout"]);
    if (!seconds || *seconds <= 0 || *seconds > 3600) {
        badArguments("--timeout braucht Sekunden über 0");
        return std::nullopt;
    }
    const auto timeout = std::chrono::milliseconds(static_cast<long long>(*seconds * 1000));
    return update::UpdateAPIClient(
        options["--base"], update::UpdateSession{parts.http, parts.main, options["--ca"]}, timeout,
        languageList(languages));
}

std::map<std::string, std::string> clientOptions() {
    return {{"--base", update::UpdateAPIClient::productionBaseURL()},
            {"--timeout", "10"},
            {"--ca", ""}};
}

void printField(const char* name, const std::optional<std::string>& value) {
    if (value) std::printf("%s: %s\n", name, value->c_str());
}

// A download link without its query, which may be signed.
void printLink(const char* name, const std::optional<std::string>& value) {
    if (value) std::printf("%s: %s\n", name, base::loggableTarget(*value).c_str());
}

void printResponse(const LatestVersionResponse& response) {
    std::printf("version: %s\n", response.version.c_str());
    std::printf("build: %lld\n", static_cast<long long>(response.build));
    printLink("download_url", response.downloadUrl);
    printField("release_notes", response.releaseNotes);
    printField("min_os_version", response.minOsVersion);
    printField("release_date", response.releaseDate);
    if (response.downloadSizeBytes) {
        std::printf("download_size_bytes: %lld\n",
                    static_cast<long long>(*response.downloadSizeBytes));
    }
    printField("download_sha256", response.downloadSha256);
    printLink("download_url_versioned", response.downloadUrlVersioned);
    // The token is a credential for the download: its length tells enough.
    if (response.token) std::printf("token: %zu Zeichen\n", response.token->size());
}

// Answers offers as told and prints the notices it is shown.
class ScriptedPresenter final : public update::UpdatePresenter {
public:
    explicit ScriptedPresenter(UpdateUserAction answer) : m_answer(answer) {}

    QCoro::Task<UpdateUserAction> presentUpdate(LatestVersionResponse response, std::string,
                                                UpdateAlertStrings) override {
        std::printf("angeboten: %s (%lld)\n", response.version.c_str(),
                    static_cast<long long>(response.build));
        co_return m_answer;
    }
    QCoro::Task<> presentNoUpdate(std::string currentVersion, UpdateAlertStrings) override {
        std::printf("kein Update: installiert %s\n", currentVersion.c_str());
        co_return;
    }
    QCoro::Task<> presentIncompatibleUpdate(LatestVersionResponse response,
                                            std::string systemVersion,
                                            UpdateAlertStrings) override {
        std::printf("braucht ein neueres System: %s, hier %s\n",
                    response.minOsVersion.value_or("?").c_str(), systemVersion.c_str());
        co_return;
    }

private:
    UpdateUserAction m_answer;
};

// Runs the opener with the address as its one argument; opened when it exits 0.
bool runOpener(const std::filesystem::path& opener, const std::string& url) {
    base::SpawnOptions options;
    options.executable = opener.string();
    options.arguments = {url};
    options.environment = base::copyEnvironmentExcept({});
    options.stdoutMode = base::StreamMode::inherit;
    auto child = base::ChildProcess::spawn(options);
    if (!child) {
        std::fprintf(stderr, "Öffner startet nicht: %s\n", base::describe(child.error()).c_str());
        return false;
    }
    const auto status = child->wait();
    return status && status->succeeded();
}

}  // namespace

int latest(const Arguments& arguments) {
    const auto parts = split(arguments, false);
    if (!parts) return badArguments("--lang ohne Wert oder doppelt");
    auto options = clientOptions();
    if (const int code = readOptions("latest", parts->rest, options, {}); code != 0) return code;
    ClientParts client;
    auto made = makeClient(client, options, parts->languages);
    if (!made) return 2;
    const update::UpdateAPIClient api = std::move(*made);
    return runTask([&api]() -> QCoro::Task<int> {
        const auto result = co_await api.fetchLatestVersion("tessora");
        if (!result) {
            std::printf("%s\n", update::describe(result.error()).c_str());
            co_return 1;
        }
        printResponse(*result);
        co_return 0;
    });
}

int check(const Arguments& arguments) {
    const auto parts = split(arguments, true);
    if (!parts) return badArguments("--lang ohne Wert oder doppelt");
    auto options = clientOptions();
    options["--answer"] = "";
    options["--opener"] = "";
    options["--defaults"] = "";
    if (const int code = readOptions("check", parts->rest, options, {"--answer", "--opener"});
        code != 0) {
        return code;
    }
    const std::map<std::string, UpdateUserAction> answers = {
        {"download", UpdateUserAction::download},
        {"later", UpdateUserAction::later},
        {"skip", UpdateUserAction::skipVersion}};
    const auto answer = answers.find(options["--answer"]);
    if (answer == answers.end()) return badArguments("--answer ist download, later oder skip");
    std::error_code error;
    const std::filesystem::path opener = std::filesystem::absolute(options["--opener"], error);
    if (error) return badArguments("--opener: " + error.message());

    ClientParts client;
    auto made = makeClient(client, options, parts->languages);
    if (!made) return 2;
    // What the check logs ("Download-Link verworfen …", "Download nicht geöffnet") belongs to
    // this run's output.
    setenv("TESSORA_LOG", "stderr", 0);
    std::unique_ptr<base::UserDefaults> defaults =
        options["--defaults"].empty()
            ? std::make_unique<base::UserDefaults>()
            : std::make_unique<base::UserDefaults>(std::filesystem::path(options["--defaults"]));

    update::UpdateCheckerConfiguration configuration{
        .productID = std::string(NorvProduct::tessora.productID()),
        .currentBuild = update::buildNumber(update::bundleBuild()),
        .fallbackDownloadURL = ProductInfo::pageURL(NorvProduct::tessora.storeSlug(),
                                                    ProductInfo::appVersionString()),
        .quitAfterDownload = true,
        .strings = UpdateAlertStrings::packageDefault(),
    };
    bool quitAsked = false;
    update::UpdateCheckerServices services{
        .openURL = [opener](const std::string& url) { return runOpener(opener, url); },
        .terminate = [&quitAsked] { quitAsked = true; },
    };
    update::UpdateChecker checker(std::move(configuration), std::move(*made), *defaults,
                                  std::make_shared<ScriptedPresenter>(answer->second), services);
    const bool manual = parts->manual;
    return runTask([&]() -> QCoro::Task<int> {
        // Two statements: GCC 12 miscompiles co_await inside a conditional expression.
        update::UpdateCheckOutcome outcome;
        if (manual) {
            outcome = co_await checker.checkForUpdateNow(true);
        } else {
            outcome = co_await checker.checkForUpdateIfNeeded();
        }
        std::printf("%s\n", update::describe(outcome).c_str());
        // The quit is queued behind the check, as in the program: let it run first.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (outcome.kind == update::UpdateCheckOutcome::Kind::offered &&
            outcome.action == UpdateUserAction::download) {
            std::printf("%s\n", quitAsked ? "Beenden angefragt" : "nicht beendet");
        }
        co_return outcome.kind == update::UpdateCheckOutcome::Kind::failed ? 1 : 0;
    });
}

}  // namespace tessora::tools::updatectl
