// tessora-backdrop cloud --basis URL [--quality standard|best] --into DIR TEXT: has the cloud
// picture service at URL make a background from TEXT, as the backdrop editor would, and prints
// the new picture's file name in DIR, or the text the user would see. An empty URL is allowed:
// it is how the application runs while no service is configured.

#include <cstdio>

#include <QCoreApplication>
#include <QCoroTask>

#include "Backdrop.h"
#include "NorvKamera/backgrounds/CloudImageModel.h"
#include "base/MainQueue.h"

namespace tessora::backdroptool {

int cloud(const tools::Arguments& arguments) {
    if (arguments.empty() || arguments.back().starts_with("--"))
        return tools::badArguments("cloud braucht am Ende einen TEXT");
    // --basis may be empty, which readOptions refuses, so it is taken out first.
    std::optional<std::string> basis;
    tools::Arguments rest;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--basis" && i + 2 < arguments.size() && !basis) {
            basis = arguments[++i];
        } else {
            rest.push_back(arguments[i]);
        }
    }
    if (!basis) return tools::badArguments("cloud braucht --basis");
    std::map<std::string, std::string> options{{"--quality", "standard"}, {"--into", ""}};
    if (const int code = tools::readOptions("cloud", rest, options, {"--into"})) return code;
    const auto quality = CloudImageClient::qualityFromText(options["--quality"]);
    if (!quality) return tools::badArguments("--quality ist standard oder best, nicht »" + options["--quality"] + "«");

    int argc = 1;
    char name[] = "tessora-backdrop";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    base::MainQueue main;
    CloudImageModel model(CloudImageClient{.baseURL = *basis}, main);
    const auto file = QCoro::waitFor(model.generate(arguments.back(), *quality, options["--into"]));
    if (file) {
        std::printf("%s\n", file->c_str());
        return 0;
    }
    std::printf("%s\n", model.currentPhase().text.toStdString().c_str());
    return 1;
}

}  // namespace tessora::backdroptool
