// lzfse and weltpaket: the compression of world entries and world packages.

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "Commands.h"
#include "KeyFile.h"
#include "StreamIo.h"
#include "CharacterRender/world/Lzfse.h"
#include "CharacterRender/world/WorldPackage.h"
#include "base/Files.h"

namespace tessora::figuredata {
namespace {

// 1 GiB, the limit for the compressed or plain input as well as for the decoded size.
constexpr std::size_t maxStreamBytes = std::size_t(1) << 30;

// "--name value" pairs, then the package path last.
struct PackageArguments {
    std::map<std::string, std::string> options;
    std::string package;
};

// Splits the command line into options and the package path. Whenever nothing is returned, code
// holds the exit code the caller must pass on.
std::optional<PackageArguments> packageArguments(std::string_view command, const tools::Arguments& arguments,
                                                 std::map<std::string, std::string> options,
                                                 std::initializer_list<const char*> required, int& code) {
    // Pairs plus one path make an odd count: "--key-file K P" has three words. An even count means
    // that the path or a value is missing.
    if (arguments.empty() || arguments.size() % 2 == 0) {
        code = tools::badArguments(std::string(command) + " braucht Optionen und zuletzt das Paket");
        return std::nullopt;
    }
    // The path is cut off first, so that readOptions sees nothing but pairs.
    const tools::Arguments pairs(arguments.begin(), arguments.end() - 1);
    if ((code = tools::readOptions(command, pairs, options, required)) != 0) return std::nullopt;
    return PackageArguments{std::move(options), arguments.back()};
}

// Reads the key, then opens the package with it. Errors are already on stderr when nothing comes
// back. The options must contain --key-file and --checksum, since at() throws for a missing name;
// list and cat put both in their maps.
std::optional<WorldPackage> openPackage(const PackageArguments& a) {
    auto key = readKeyFile(a.options.at("--key-file"));
    if (!key) return std::nullopt;
    const std::string& checksum = a.options.at("--checksum");
    auto package = WorldPackage::openFile(a.package, *key,
                                          checksum.empty() ? std::nullopt : std::optional<std::string_view>(checksum));
    if (!package) {
        tools::fail(describe(package.error()));
        return std::nullopt;
    }
    return std::move(*package);
}

}  // namespace

// Works as a filter from stdin to stdout. Encoding needs nothing more, while decoding first has to
// settle how large the output buffer must be.
int lzfse(const tools::Arguments& arguments) {
    if (arguments.empty() || (arguments[0] != "encode" && arguments[0] != "decode"))
        return tools::badArguments("lzfse braucht encode oder decode");
    std::map<std::string, std::string> options{{"--size", ""}};
    if (const int code = tools::readOptions("lzfse", {arguments.begin() + 1, arguments.end()}, options, {}))
        return code;
    // The input is held whole in memory, because both directions take it as one block.
    auto in = readStandardInput(maxStreamBytes);
    if (!in) return 1;
    if (arguments[0] == "encode") return writeStandardOutput(lzfse::encode(*in)) ? 0 : 1;

    std::size_t size = 0;
    // A given --size is taken as the buffer size; without it the size is worked out from the data.
    // Either way the limit is tested before the buffer is allocated.
    if (!options["--size"].empty()) {
        const auto given = tools::readNumber<std::size_t>(options["--size"]);
        if (!given || *given > maxStreamBytes) return tools::badArguments("--size braucht eine Zahl bis 1 GiB");
        size = *given;
    } else {
        auto total = lzfse::decodedSize(*in);
        if (!total) return tools::fail(total.error().describe());
        if (*total > maxStreamBytes) return tools::fail("LZFSE-Daten sind größer als 1 GiB");
        size = *total;
    }
    base::Bytes out(size);
    auto n = lzfse::decode(*in, out);
    if (!n) return tools::fail(n.error().describe());
    // The buffer size is an upper bound and n is what decoding really produced. If the buffer has
    // 1000 bytes and n is 600, the first 600 go out and the unused rest does not.
    return writeStandardOutput(base::ByteView(out).first(*n)) ? 0 : 1;
}

// The first word picks the action and the rest are its arguments. checksum works without a key;
// build, list and cat read one first.
int weltpaket(const tools::Arguments& arguments) {
    if (arguments.empty()) return tools::badArguments("weltpaket braucht build, list, cat oder checksum");
    const std::string& command = arguments[0];
    const tools::Arguments rest(arguments.begin() + 1, arguments.end());
    if (command == "checksum") {
        if (rest.size() != 1) return tools::badArguments("weltpaket checksum braucht ein Paket");
        // The checksum is taken over the package file's bytes as they are, so the package is not
        // opened.
        auto file = base::readFile(rest[0], WorldPackage::maxFileBytes);
        if (!file) return tools::fail(rest[0] + ": " + base::describe(file.error()));
        std::printf("%s\n", WorldPackage::checksum(*file).c_str());
        return 0;
    }
    if (command == "build") {
        std::map<std::string, std::string> options{{"--folder", ""}, {"--key-file", ""}, {"--out", ""}};
        if (const int code =
                tools::readOptions("weltpaket build", rest, options, {"--folder", "--key-file", "--out"}))
            return code;
        auto key = readKeyFile(options["--key-file"]);
        if (!key) return 1;
        // The package is built completely in memory before anything is written, so a failed build
        // does not touch the --out file.
        auto file = WorldPackage::build(options["--folder"], *key);
        if (!file) return tools::fail(describe(file.error()));
        // Mode 0644 lets others read the package, unlike the key file, which must be closed to
        // them.
        auto written = base::writeFileAtomically(options["--out"], *file, 0644);
        if (!written) return tools::fail(options["--out"] + ": " + base::describe(written.error()));
        return 0;
    }
    if (command == "list" || command == "cat") {
        int code = 0;
        std::map<std::string, std::string> options{{"--key-file", ""}, {"--checksum", ""}};
        // Just cat gets --name, and it is required there; list needs no more than the key.
        if (command == "cat") options["--name"] = "";
        auto a = command == "cat"
                     ? packageArguments("weltpaket cat", rest, options, {"--name", "--key-file"}, code)
                     : packageArguments("weltpaket list", rest, options, {"--key-file"}, code);
        // packageArguments has reported the problem and set code, so usage errors keep their own
        // exit code.
        if (!a) return code;
        auto package = openPackage(*a);
        if (!package) return 1;
        if (command == "list") {
            for (const auto& name : package->names()) std::printf("%s\n", name.c_str());
            return 0;
        }
        // to stdout only: no entry name becomes a path
        auto data = package->data(a->options["--name"]);
        if (!data) return tools::fail(describe(data.error()));
        // The entry is written as raw bytes with nothing added, so binary entries come through
        // unchanged.
        return writeStandardOutput(*data) ? 0 : 1;
    }
    return tools::badArguments("weltpaket kennt »" + command + "« nicht");
}

}  // namespace tessora::figuredata
