#pragma once
// What of an install prefix the installation put there, as its own lists say: the installed file
// list share/tessora/install-manifest.txt (written by `cmake --install`) and the update tree's
// MANIFEST.json (a self-updated tree), read without following a link. The complete removal asks
// here before it trashes a prefix whole or removes only the program's own files from it.
// Thread: any; blocks on the file system. Nothing throws: what cannot be read counts as foreign.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace tessora {

class OwnInstallation {
public:
    // Where the installed file list lies below the prefix.
    static constexpr const char* listPath = "share/tessora/install-manifest.txt";
    // A list larger than this is no list of ours.
    static constexpr std::size_t maxListBytes = std::size_t{16} << 20;

    // The prefix's lists; none when it has neither (nothing to tell ours from the user's).
    static std::optional<OwnInstallation> read(const std::filesystem::path& prefix);

    const std::filesystem::path& prefix() const { return m_prefix; }
    // Listed paths that are no folders, relative to the prefix.
    const std::set<std::string>& files() const { return m_files; }
    // Its share/tessora/Info.json names the program's identifier.
    bool identified() const { return m_identified; }

    // The first entry below the prefix (no link followed) that the lists do not hold, a folder
    // counting as held when listed or above a listed entry; "" when the tree holds only ours.
    // An unreadable folder is named as foreign. Stops at the first one found.
    std::string firstForeignEntry() const;

    // Removes every listed file that is still there and no folder (a link itself, never what it
    // points to), then each folder above them that is left empty, deepest first; never the
    // prefix. The number of files removed.
    std::size_t removeListedFiles() const;

private:
    explicit OwnInstallation(std::filesystem::path prefix) : m_prefix(std::move(prefix)) {}
    bool holdsFolder(const std::string& relative) const;

    std::filesystem::path m_prefix;
    std::set<std::string> m_files;
    std::set<std::string> m_folders;  // listed folders and every folder above a listed entry
    bool m_identified = false;
};

}  // namespace tessora
