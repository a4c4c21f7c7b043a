/*
 * Works out which entries below an install prefix the installation listed, then either looks for
 * entries outside those lists or deletes the listed ones. read merges both lists into two sets of
 * relative paths, files and folders, and no path stands in both. The other methods work from these
 * sets but look at the disk afresh. Each of them opens the prefix for itself and reaches the
 * entries relative to that descriptor.
 */
#include "NorvKamera/setup/OwnInstallation.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "NorvUpdateKit/BundleInfo.h"
#include "NorvUpdateKit/BundleManifest.h"
#include "base/Files.h"
#include "base/JsonReading.h"
#include "base/UniqueFd.h"

namespace tessora {
namespace fs = std::filesystem;

namespace {

// The identifier an installed Info.json of ours names.
constexpr std::string_view bundleID = "software.ombrelon.tessora";

struct DirClose {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// Gives "share/tessora" for "share/tessora/Info.json", "share" for that, and an empty string for
// "share", which stands for the prefix itself and ends the upward walk in read.
std::string parentOf(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// A regular file below the prefix, read without following a link and without blocking.
std::optional<std::string> readBelow(int root, const std::string& relative, std::size_t maxBytes) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that lies where the list should be.
    const base::UniqueFd fd(base::openBeneath(root, relative, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return std::nullopt;
    auto bytes = base::readOpenFile(fd.get(), maxBytes);
    if (!bytes) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

}  // namespace

std::optional<OwnInstallation> OwnInstallation::read(const fs::path& prefix) {
    const base::UniqueFd root(::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return std::nullopt;
    OwnInstallation own(prefix);
    // Set once a list could be read, even if no path in it proves valid, so an odd list still
    // differs from having none.
    bool listed = false;
    std::vector<std::string> paths;
    if (const auto text = readBelow(root.get(), listPath, maxListBytes)) {
        listed = true;
        std::size_t start = 0;
        while (start < text->size()) {
            std::size_t end = text->find('\n', start);
            // A last line without a newline runs to the end of the text.
            if (end == std::string::npos) end = text->size();
            paths.push_back(text->substr(start, end - start));
            start = end + 1;
        }
    }
    if (const auto text = readBelow(root.get(), std::string(update::manifestFileName),
                                    update::maxManifestBytes)) {
        const auto document = base::parseJson(*text);
        // Starts as an error so that text that fails to parse is treated like a manifest without a
        // files array: it adds nothing and does not count as a list.
        base::Expected<nlohmann::json, base::JsonReadError> files =
            base::unexpected(base::JsonReadError::missing);
        if (document) files = base::getArray(*document, "files");
        if (files) {
            listed = true;
            // The pair itself is not listed in it.
            paths.emplace_back(update::manifestFileName);
            paths.emplace_back(update::manifestSignatureFileName);
            for (const nlohmann::json& item : *files) {
                std::string path = base::valueOr(item, "path", std::string());
                if (base::valueOr(item, "type", std::string()) == "dir") {
                    // A listed folder goes straight into its set, so it counts as held even with
                    // no listed file inside.
                    if (update::manifestPathValid(path)) own.m_folders.insert(std::move(path));
                } else {
                    paths.push_back(std::move(path));
                }
            }
        }
    }
    if (!listed) return std::nullopt;
    for (std::string& path : paths) {
        if (!update::manifestPathValid(path)) continue;
        // Folders above a listed file must be held as well, or firstForeignEntry would name
        // "share" before ever reaching the files in it.
        for (std::string up = parentOf(path); !up.empty(); up = parentOf(up)) own.m_folders.insert(up);
        own.m_files.insert(std::move(path));
    }
    // A folder listed as a file (a list from another tree) is a folder still.
    for (const std::string& folder : own.m_folders) own.m_files.erase(folder);
    const auto info = update::readBundleInfo(prefix);
    // A missing or different Info.json only leaves this false; the lists are returned all the
    // same.
    own.m_identified = info && info->bundleID == bundleID;
    return own;
}

bool OwnInstallation::holdsFolder(const std::string& relative) const {
    return m_folders.contains(relative);
}

std::string OwnInstallation::firstForeignEntry() const {
    const base::UniqueFd root(
        ::open(m_prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // "." names the prefix itself, since an empty result would mean that nothing foreign was
    // found.
    if (!root) return ".";
    std::vector<std::string> folders{""};
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        // fdopendir takes over the descriptor it is given, so the root is duplicated to keep the
        // original for opening the folders that follow.
        const int fd = folder.empty() ? ::dup(root.get())
                                      : base::openBeneath(root.get(), folder, O_RDONLY | O_DIRECTORY);
        const std::unique_ptr<DIR, DirClose> dir(fd >= 0 ? ::fdopendir(fd) : nullptr);
        if (!dir) {
            // A failed fdopendir leaves the descriptor with the caller, so it is closed here.
            if (fd >= 0) ::close(fd);
            return folder.empty() ? "." : folder;
        }
        while (const dirent* item = ::readdir(dir.get())) {
            const std::string_view name = item->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = folder.empty() ? std::string(name) : folder + "/" + std::string(name);
            struct stat status {};
            if (::fstatat(::dirfd(dir.get()), item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                return path;
            // The kind on disk must match the list: a folder where a file is listed, or a link
            // where a folder is listed, is foreign.
            if (S_ISDIR(status.st_mode)) {
                if (!holdsFolder(path)) return path;
                folders.push_back(path);
            } else if (!m_files.contains(path)) {
                return path;
            }
        }
    }
    return {};
}

std::size_t OwnInstallation::removeListedFiles() const {
    const base::UniqueFd root(
        ::open(m_prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return 0;
    // The folder is opened beneath the prefix with no link on the way, so a listed path never
    // removes anything outside it.
    const auto folderOf = [&](const std::string& relative) {
        const std::string parent = parentOf(relative);
        return parent.empty() ? base::UniqueFd(::dup(root.get()))
                              : base::UniqueFd(base::openBeneath(root.get(), parent,
                                                                 O_RDONLY | O_DIRECTORY));
    };
    std::size_t removed = 0;
    for (const std::string& file : m_files) {
        const base::UniqueFd folder = folderOf(file);
        if (!folder) continue;
        const std::string name = fs::path(file).filename().string();
        struct stat status {};
        // A folder now standing where a file is listed is left alone, and a name that has already
        // gone is passed over without being counted.
        if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(status.st_mode))
            continue;
        if (::unlinkat(folder.get(), name.c_str(), 0) == 0) ++removed;
    }
    // Deepest first: a longer path sorts after its parent, so going backwards meets children
    // before the folders that hold them.
    for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it) {
        const base::UniqueFd folder = folderOf(*it);
        if (!folder) continue;
        // Fails and leaves the folder where anything else is still inside.
        ::unlinkat(folder.get(), fs::path(*it).filename().c_str(), AT_REMOVEDIR);
    }
    return removed;
}

}  // namespace tessora
