/*
 * Reads a tree's identity from its JSON description in steps that each narrow the input: opening
 * below the tree, a type test on the open file, a read with a size limit, then parsing. A failure
 * in these steps yields no result at all, whereas an unusable field only leaves that field at its
 * default.
 */
#include "NorvUpdateKit/BundleInfo.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Files.h"
#include "base/JsonReading.h"
#include "base/UniqueFd.h"

namespace tessora::update {

namespace {

constexpr std::size_t maxInfoBytes = 64 * 1024;
constexpr const char* infoRelativePath = "share/tessora/Info.json";

// The file below `tree`, no link followed on the way, so an unpacked tree cannot make us read a
// file elsewhere.
base::UniqueFd openBeneath(const std::filesystem::path& tree, const char* relative) {
    // O_PATH gives a mere starting point for the lookup, not a readable folder. A link at `tree`
    // itself is followed; the restriction covers the path below it.
    const base::UniqueFd root(::open(tree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        return {};
    }
    // O_NONBLOCK keeps the open from waiting for a writer if the name belongs to a FIFO, which the
    // caller's type test then turns away.
    return base::UniqueFd(base::openBeneath(root.get(), relative, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
}

}  // namespace

std::filesystem::path infoFilePath(const std::filesystem::path& tree) {
    return tree / infoRelativePath;
}

std::optional<BundleInfo> readBundleInfo(const std::filesystem::path& tree) {
    const base::UniqueFd fd = openBeneath(tree, infoRelativePath);
    struct stat status {};
    // The test is on the descriptor and not on the path, so the file tested is the file read.
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    const auto bytes = base::readOpenFile(fd.get(), maxInfoBytes);
    if (!bytes) {
        return std::nullopt;
    }
    const auto json = base::parseJson(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!json || !json->is_object()) {
        return std::nullopt;
    }
    BundleInfo info;
    info.bundleID = base::getString(*json, "CFBundleIdentifier").valueOr(std::string());
    info.version = base::getString(*json, "CFBundleShortVersionString").valueOr(std::string());
    if (const auto build = base::getString(*json, "CFBundleVersion")) {
        // The text "-1" parses to the same value as an unreadable build, so callers cannot tell
        // the two apart.
        info.build = parseBuildNumber(*build).value_or(-1);
    }
    return info;
}

std::int64_t readBundleBuild(const std::filesystem::path& tree) {
    const auto info = readBundleInfo(tree);
    return info ? info->build : -1;
}

std::optional<std::int64_t> parseBuildNumber(std::string_view text) {
    bool negative = false;
    // The sign is taken off by hand because from_chars accepts no leading "+". Only one is
    // removed, so "+-4" fails the digit test.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    // Read with the sign in place so that the lowest int64 still fits.
    std::string digits = negative ? "-" : "";
    digits.append(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // An overflow such as "9223372036854775808" is reported as an error by from_chars and ends
    // here.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace tessora::update
