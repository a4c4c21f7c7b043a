// tessora-settings: runs the settings store, the picture import and the login item against the
// real user defaults and support folder of the environment ($XDG_CONFIG_HOME, $XDG_DATA_HOME),
// logging to stderr. Exit 0 on success, 1 on failure, 2 on a usage error.
//
//   get [--key K]                          the stored bytes exactly (1 when nothing is stored)
//   put [--key K] FILE                     stores the file's bytes as the data value
//   load [--save]                          SettingsStore::load, then the document as written
//   import-picture SRC SUBFOLDER EDGE png|jpeg   prints the new file name
//   login-item on|off|status [--exec PATH]

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoreApplication>

#include "NorvKamera/core/LoginItem.h"
#include "NorvKamera/core/SettingsStore.h"
#include "NorvKamera/core/SupportFolder.h"
#include "base/Files.h"
#include "base/JsonWriter.h"
#include "base/LogDescribable.h"
#include "base/UserDefaults.h"

namespace {

using namespace tessora;

constexpr int usageError = 2;

int usage() {
    std::fputs(
        "Aufruf: tessora-settings get [--key K] | put [--key K] DATEI | load [--save] |\n"
        "        import-picture QUELLE UNTERORDNER KANTE png|jpeg |\n"
        "        login-item on|off|status [--exec PFAD]\n",
        stderr);
    return usageError;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "tessora-settings: %s\n", message.c_str());
    return 1;
}

bool writeOut(std::string_view bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
           std::fflush(stdout) == 0;
}

// Takes "--name VALUE" out of `args`; nothing when absent, an error text when VALUE is missing.
std::optional<std::string> takeOption(std::vector<std::string>& args, std::string_view name,
                                      bool& missingValue) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != name) continue;
        if (i + 1 >= args.size()) {
            missingValue = true;
            return std::nullopt;
        }
        std::string value = args[i + 1];
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i + 2));
        return value;
    }
    return std::nullopt;
}

bool takeFlag(std::vector<std::string>& args, std::string_view name) {
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it == name) {
            args.erase(it);
            return true;
        }
    }
    return false;
}

int get(std::vector<std::string> args) {
    bool missingValue = false;
    const std::string key = takeOption(args, "--key", missingValue).value_or("settings.v1");
    if (missingValue || !args.empty()) return usage();
    base::UserDefaults defaults = base::UserDefaults::openStandard();
    const auto data = defaults.data(key);
    if (!data) return fail("nichts gespeichert unter " + key);
    return writeOut(base::toString(*data)) ? 0 : fail("Ausgabe fehlgeschlagen");
}

int put(std::vector<std::string> args) {
    bool missingValue = false;
    const std::string key = takeOption(args, "--key", missingValue).value_or("settings.v1");
    if (missingValue || args.size() != 1) return usage();
    const auto bytes = base::readFile(args[0]);
    if (!bytes) return fail(args[0] + ": " + base::describe(bytes.error()));
    base::UserDefaults defaults = base::UserDefaults::openStandard();
    if (const auto stored = defaults.setData(key, *bytes); !stored) {
        return fail(key + ": " + base::describe(stored.error()));
    }
    return 0;
}

int load(std::vector<std::string> args) {
    const bool save = takeFlag(args, "--save");
    if (!args.empty()) return usage();
    base::UserDefaults defaults = base::UserDefaults::openStandard();
    SettingsStore store(defaults);
    const AppSettings settings = store.load();
    const auto text = base::encodeStored(encode(settings));
    if (!text) return fail(base::describe(text.error()));
    if (!writeOut(*text)) return fail("Ausgabe fehlgeschlagen");
    if (save) {
        if (const auto saved = store.save(settings); !saved) return fail(describe(saved.error()));
    }
    return 0;
}

int importPictureCommand(const std::vector<std::string>& args) {
    if (args.size() != 4) return usage();
    int edge = 0;
    const std::string& edgeText = args[2];
    const auto [end, error] =
        std::from_chars(edgeText.data(), edgeText.data() + edgeText.size(), edge);
    if (error != std::errc() || end != edgeText.data() + edgeText.size() || edge <= 0) {
        return usage();
    }
    PictureFormat format = PictureFormat::png;
    if (args[3] == "jpeg") {
        format = PictureFormat::jpeg;
    } else if (args[3] != "png") {
        return usage();
    }
    const auto name = importPicture(args[0], applicationSupportURL(args[1]), edge, format);
    if (!name) return fail("Bild nicht übernommen: " + base::logDescription(name.error()));
    return writeOut(*name + "\n") ? 0 : fail("Ausgabe fehlgeschlagen");
}

int loginItem(std::vector<std::string> args) {
    bool missingValue = false;
    const auto exec = takeOption(args, "--exec", missingValue);
    if (missingValue || args.size() != 1) return usage();
    const LoginItem item = exec ? LoginItem(*exec) : LoginItem();
    if (args[0] == "on" || args[0] == "off") {
        // Failures are only logged, as in the program; the status line tells the outcome.
        item.set(args[0] == "on");
        return 0;
    }
    if (args[0] == "status") {
        const std::string status = std::to_string(static_cast<int>(LoginItem::status())) + "\n";
        return writeOut(status) ? 0 : fail("Ausgabe fehlgeschlagen");
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    // The log's stderr form ("model: …") is what this tool's callers read.
    ::setenv("TESSORA_LOG", "stderr", 1);
    std::vector<std::string> args(argv + 1, argv + argc);
    // Image plug-ins and translations are found through the application object.
    QCoreApplication application(argc, argv);

    if (args.empty()) return usage();
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "get") return get(std::move(args));
    if (command == "put") return put(std::move(args));
    if (command == "load") return load(std::move(args));
    if (command == "import-picture") return importPictureCommand(args);
    if (command == "login-item") return loginItem(std::move(args));
    return usage();
}
