// tessora-swap A B: exchanges two paths in one step (renameat2 with RENAME_EXCHANGE), so that
// whoever looks, or whatever kill or power loss comes, sees either both old or both new names,
// then flushes the folders' entries to disk. The install script runs the installed copy of this
// program to swap a staged tree with the installed one. Exits 0 once exchanged, else 1 with
// "tessora-swap: <reason>". Nothing but the two names is touched.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

int failWith(const char* reason) {
    std::fprintf(stderr, "tessora-swap: %s\n", reason);
    return 1;
}

std::string folderOf(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return trimmed.substr(0, slash);
}

// The exchange is in the folder's entries; without this a power loss could bring back the old
// ones after we reported success.
bool syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return failWith("usage: tessora-swap A B");
    const std::string first = argv[1];
    const std::string second = argv[2];
    if (first.empty() || second.empty()) return failWith(std::strerror(ENOENT));
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0)
        return failWith(std::strerror(errno));
    // The names are exchanged now, whatever follows: a failed flush is said, but the caller must
    // not take the swap as undone.
    const std::string firstFolder = folderOf(first);
    const std::string secondFolder = folderOf(second);
    bool synced = syncFolder(firstFolder);
    if (secondFolder != firstFolder) synced = syncFolder(secondFolder) && synced;
    if (!synced) std::fprintf(stderr, "tessora-swap: fsync: %s\n", std::strerror(errno));
    return 0;
}
