/*
 * Reserves a clip's place on disk under a random dot name, moves it to the wanted name on request,
 * and sweeps up reservations nobody finished. createHidden() and isHiddenName() must agree on one
 * name pattern, because removeLeftovers() picks what to delete by it. publish() leaves the test
 * for a taken name to the move itself, so nothing can slip in between check and rename.
 */
#include "NorvKamera/camera/ClipFiles.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Uuid.h"

namespace tessora::clipfiles {

namespace fs = std::filesystem;

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// EEXIST when `target` exists; EINVAL when the file system cannot rename without replacing.
int renameNoReplace(const fs::path& from, const fs::path& target) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two lead on to the link; every other errno, EEXIST among them, goes straight back
    // to publish().
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A link cannot replace either.
    if (::link(from.c_str(), target.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

base::Expected<fs::path, std::error_code> createHidden(const fs::path& folder) {
    // A second UUID after a collision, which only a broken random source would bring.
    for (int attempt = 0; attempt < 2; ++attempt) {
        fs::path file = folder / ("." + base::Uuid::random().text() + ".mp4");
        // O_EXCL fails with EEXIST on any existing name, even a dangling link, so the file is
        // surely new.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return file;
        }
        if (errno != EEXIST) return base::unexpected(lastError());
    }
    return base::unexpected(std::error_code(EEXIST, std::generic_category()));
}

bool isHiddenName(const std::string& name) {
    constexpr std::size_t uuidLength = 36;
    // The length, 41 characters in all, is tested first, so front() never meets an empty string.
    if (name.size() != 1 + uuidLength + 4 || name.front() != '.' || !name.ends_with(".mp4"))
        return false;
    const std::string uuid = name.substr(1, uuidLength);
    const auto parsed = base::Uuid::parse(uuid);
    // The round trip rejects any spelling that parses but differs from what text() writes.
    return parsed && parsed->text() == uuid;
}

void removeLeftovers(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!isHiddenName(name)) continue;
        struct stat info {};
        // lstat: a link of that name is not ours to follow.
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            ::unlink(it->path().c_str());
    }
}

base::Expected<fs::path, std::error_code> publish(const fs::path& hidden, const fs::path& wanted) {
    constexpr int lastNumber = 99;
    const std::string stem = wanted.stem().string();
    const std::string extension = wanted.extension().string();
    for (int number = 1; number <= lastNumber; ++number) {
        const fs::path target =
            number == 1 ? wanted
                        : wanted.parent_path() / (stem + " " + std::to_string(number) + extension);
        const int result = renameNoReplace(hidden, target);
        if (result == 0) return target;
        // Only a taken name is worth another number; "Clip.mp4" is followed by "Clip 2.mp4".
        if (result != EEXIST) return base::unexpected(std::error_code(result, std::generic_category()));
    }
    return base::unexpected(std::error_code(EEXIST, std::generic_category()));
}

}  // namespace tessora::clipfiles
