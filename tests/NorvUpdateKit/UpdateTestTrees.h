/*
 * Produces on disk what the self-updater takes in. makeTree lays down a prefix through writeText
 * and infoJson; packTree turns a folder into Entry values with entriesOf and hands them to
 * writeArchive. A test that needs an archive no folder could yield passes writeArchive a list of
 * its own. mintToken stands apart from the trees and needs just claims and a seed. A TempFolder
 * owns what lies below its path, so it has to outlive the use of any tree or archive made there.
 */
#pragma once
// Small update trees and archives for the self-updater's tests: a prefix with Info.json, files
// written as asked, tar.xz archives written entry by entry with libarchive (so hostile entries
// can be made too), a tree packed under one top folder, and update tokens signed like the
// service's. Thread: the test's.

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Base64.h"
#include "base/Bytes.h"
#include "base/Signing.h"

namespace tessora::update::test {

namespace fs = std::filesystem;

// The default identifier for infoJson and makeTree; a test passes another one to get a tree of a
// different program.
inline const std::string bundleID = "software.ombrelon.tessora";
inline const std::string teamID = "T7QX4KD2NM";

// A fresh folder below /tmp for one test, removed with everything in it when the test ends,
// read-only folders included.
class TempFolder {
public:
    explicit TempFolder(const std::string& name) {
        // mkdtemp replaces the six X in place, so it needs a writable string. If it fails, the
        // path stays empty.
        std::string pattern = "/tmp/" + name + "-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(m_path, ignored)) {
            // A folder is made accessible when it is visited, before the iterator steps into it,
            // so its contents can be listed and removed. Links are left out because chmod would
            // follow them and change a target that may lie outside the folder.
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
                ::chmod(entry.path().c_str(), 0700);
            }
        }
        fs::remove_all(m_path, ignored);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// The stream is closed before chmod, and chmod ignores the umask, so the file ends with exactly
// the mode asked for.
inline void writeText(const fs::path& file, std::string_view text, mode_t mode = 0644) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    ::chmod(file.c_str(), mode);
}

inline std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ordered_json keeps the keys in the order written here. The build goes in twice: "412" also gives
// the short version "1.0.412".
inline std::string infoJson(std::string_view build, std::string_view id = bundleID) {
    return nlohmann::ordered_json{{"CFBundleIdentifier", id},
                                  {"CFBundleName", "Tessora"},
                                  {"CFBundleShortVersionString", "1.0." + std::string(build)},
                                  {"CFBundleVersion", build}}
        .dump();
}

// A prefix as the installation makes it, small: bin/Tessora (a script) and Info.json.
inline void makeTree(const fs::path& root, std::string_view build, std::string_view id = bundleID) {
    writeText(root / "bin" / "Tessora", "#!/bin/sh\necho " + std::string(build) + "\n", 0755);
    writeText(root / "share" / "tessora" / "Info.json", infoJson(build, id));
    fs::create_directories(root / "libexec" / "tessora");
}

// content counts only for a file, and only a file gets data in the archive. The defaults let a
// list name just the fields an entry needs.
struct Entry {
    enum class Type { file, dir, link, hardlink, fifo, device };
    std::string name;
    Type type = Type::file;
    std::string content{};
    mode_t mode = 0644;
    std::string target{};  // link and hardlink
};

// Writes the entries, in order, as a tar.xz.
inline void writeArchive(const fs::path& file, const std::vector<Entry>& entries) {
    const std::unique_ptr<archive, int (*)(archive*)> out(archive_write_new(), archive_write_free);
    archive_write_set_format_pax_restricted(out.get());
    archive_write_add_filter_xz(out.get());
    archive_write_open_filename(out.get(), file.c_str());
    for (const Entry& e : entries) {
        const std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                           archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        archive_entry_set_perm(entry.get(), e.mode);
        switch (e.type) {
        case Entry::Type::file:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // The size stands in the tar header, ahead of the data, so it must be set before the
            // header is written.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
            break;
        case Entry::Type::dir: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
        case Entry::Type::link:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), e.target.c_str());
            break;
        case Entry::Type::hardlink:
            // A hard link is recorded as a regular file with a target and carries no data of its
            // own.
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), e.target.c_str());
            break;
        case Entry::Type::fifo: archive_entry_set_filetype(entry.get(), AE_IFIFO); break;
        case Entry::Type::device:
            archive_entry_set_filetype(entry.get(), AE_IFCHR);
            // This only puts device numbers into the archive's header; no device is created, so
            // the test needs no privileges for it.
            archive_entry_set_rdev(entry.get(), makedev(1, 3));
            break;
        }
        archive_write_header(out.get(), entry.get());
        if (e.type == Entry::Type::file && !e.content.empty()) {
            archive_write_data(out.get(), e.content.data(), e.content.size());
        }
    }
    // Closing writes the end of the archive and finishes the xz stream, so the file is complete
    // when the function returns.
    archive_write_close(out.get());
}

// The tree's entries below `top`, folders before their contents, no link followed.
inline std::vector<Entry> entriesOf(const fs::path& root, const std::string& top) {
    // The top folder is not among the iterator's results, so it is added by hand, with 0755
    // whatever the root's own mode is.
    std::vector<Entry> entries{{top, Entry::Type::dir, {}, 0755}};
    std::vector<fs::path> paths;
    for (const auto& item : fs::recursive_directory_iterator(root)) paths.push_back(item.path());
    // A path sorts before any longer path that begins with it, so a folder precedes its contents.
    // Sorting also makes the result independent of the order in which the file system lists
    // entries.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        struct stat status {};
        ::lstat(path.c_str(), &status);
        // The root's own name is dropped: with top "Tessora", root/bin/Tessora becomes
        // "Tessora/bin/Tessora".
        const std::string name = top + "/" + path.lexically_relative(root).string();
        const mode_t mode = status.st_mode & 0777;
        if (S_ISDIR(status.st_mode)) {
            entries.push_back({name, Entry::Type::dir, {}, mode});
        } else if (S_ISLNK(status.st_mode)) {
            // The link's text is stored as it is, so a link to a missing target is packed too.
            entries.push_back({name, Entry::Type::link, {}, 0777, fs::read_symlink(path).string()});
        } else {
            entries.push_back({name, Entry::Type::file, readText(path), mode});
        }
    }
    return entries;
}

inline void packTree(const fs::path& root, const fs::path& file, const std::string& top = "Tessora") {
    writeArchive(file, entriesOf(root, top));
}

// "header.payload.signature" as the service signs it.
inline std::string mintToken(const nlohmann::json& claims, const base::Bytes& seed) {
    const std::string header = base::encodeBase64Url(base::asBytes(R"({"alg":"EdDSA","typ":"JWT"})"));
    const std::string payload = base::encodeBase64Url(base::asBytes(claims.dump()));
    // The signature covers this encoded text, not the JSON, so the same two strings have to be
    // signed and sent.
    const std::string signedPart = header + "." + payload;
    const auto signature = base::ed25519::sign(seed, base::asBytes(signedPart));
    return signedPart + "." + base::encodeBase64Url(*signature);
}

}  // namespace tessora::update::test
