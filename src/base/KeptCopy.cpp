/*
 * Saves bytes that are about to be lost. The folder is first searched for a copy that already
 * holds them, and a new file is written, under the first free name, only when the search finds
 * none. Nothing is remembered between calls: the files on disk alone tell what was kept. copyStamp
 * makes the time text a caller can pass as the stamp.
 */
#include "base/KeptCopy.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/Files.h"

namespace tessora::base {
namespace {

namespace fs = std::filesystem;

// Same-second copies with different bytes get a counter; this many is plenty.
constexpr int maxCopiesPerSecond = 100;

bool holdsBytes(const fs::path& file, ByteView bytes) {
    std::error_code error;
    // The status is taken without following links, so a symbolic link never counts as a copy.
    if (!fs::is_regular_file(fs::symlink_status(file, error))) return false;
    // Comparing sizes first spares reading files that cannot match.
    if (fs::file_size(file, error) != bytes.size() || error) return false;
    const auto content = readFile(file);
    return content && std::equal(content->begin(), content->end(), bytes.begin(), bytes.end());
}

}  // namespace

Expected<fs::path, KeptCopyFailure> keepCopyAside(const fs::path& folder, const std::string& prefix,
                                                  ByteView bytes, const std::string& stamp) {
    std::error_code error;
    // A folder that cannot be listed only ends the search; the write below is still tried.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".json") && holdsBytes(it->path(), bytes)) {
            return it->path();
        }
    }
    // Names end in the stamp alone, then "-2", up to "-100".
    for (int counter = 1; counter <= maxCopiesPerSecond; ++counter) {
        const std::string name = prefix + stamp +
                                 (counter == 1 ? std::string() : "-" + std::to_string(counter)) +
                                 ".json";
        if (!isSafeFileName(name)) break;
        const fs::path path = folder / name;
        if (fs::exists(fs::symlink_status(path, error))) continue;
        if (const auto written = writeFileAtomically(path, bytes, 0600); !written) {
            return unexpected(KeptCopyFailure{path.string(), describe(written.error())});
        }
        return path;
    }
    return unexpected(KeptCopyFailure{prefix, "kein freier Name für die Kopie"});
}

std::string copyStamp(double wallTime) {
    // floor, as a plain cast would turn -0.5 into 0 instead of -1.
    const time_t seconds = static_cast<time_t>(std::floor(wallTime));
    tm local{};
    localtime_r(&seconds, &local);
    char text[32] = {};
    strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace tessora::base
