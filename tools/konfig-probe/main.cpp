// konfig-probe: decodes an interpreter configuration the way the controller does, from the
// shell. Exit 0 on success, 1 when the input or the configuration is refused (the German error
// text on stdout, as the result), 2 on a usage error.
//
//   decode DATEI|-          the decoded configuration, re-encoded compact with sorted keys
//   tempo DATEI SEKUNDEN    the speaking tempo for that backlog

#include <charconv>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "NorvKamera/interpreter/ZudadavizerKonfig.h"
#include "base/Files.h"
#include "base/JsonReading.h"
#include "base/JsonWriter.h"

namespace {

using namespace tessora;

int usage() {
    std::fputs("Aufruf: konfig-probe decode DATEI|- | tempo DATEI SEKUNDEN\n", stderr);
    return 2;
}

int refuse(const std::string& text) {
    std::printf("%s\n", text.c_str());
    return 1;
}

std::optional<std::string> readInput(const std::string& path, std::string& error) {
    if (path == "-") {
        return std::string(std::istreambuf_iterator<char>(std::cin), {});
    }
    auto bytes = base::readFile(path);
    if (!bytes) {
        error = path + ": " + base::describe(bytes.error());
        return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
}

// The error text, or nothing when `konfig` holds the decoded configuration.
std::optional<std::string> load(const std::string& path, std::optional<ZudadavizerKonfig>& konfig) {
    std::string error;
    const auto text = readInput(path, error);
    if (!text) {
        return error;
    }
    const auto json = base::parseJson(*text);
    if (!json) {
        return base::describe(json.error());
    }
    auto decoded = decodeZudadavizerKonfig(*json);
    if (!decoded) {
        return decoded.error().errorDescription();
    }
    konfig = std::move(decoded).value();
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string_view command = argv[1];
    if (!((command == "decode" && argc == 3) || (command == "tempo" && argc == 4))) {
        return usage();
    }
    std::optional<ZudadavizerKonfig> konfig;
    if (const auto error = load(argv[2], konfig)) {
        return refuse(*error);
    }
    if (command == "decode") {
        const auto text = base::encodeProtocol(encode(*konfig));
        if (!text) {
            return refuse(base::describe(text.error()));
        }
        std::printf("%s\n", text->c_str());
        return 0;
    }
    const std::string_view sekunden = argv[3];
    double rueckstand = 0;
    const auto [end, error] =
        std::from_chars(sekunden.data(), sekunden.data() + sekunden.size(), rueckstand);
    if (error != std::errc() || end != sekunden.data() + sekunden.size()) {
        return usage();
    }
    std::printf("%s\n", kurzeZahl(konfig->tempoFuer(rueckstand)).c_str());
    return 0;
}
