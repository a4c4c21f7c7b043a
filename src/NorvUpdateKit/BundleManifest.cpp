/*
 * Records a folder tree as a signed JSON list and later holds a tree against such a list. Writing
 * walks the tree, hashes its files, builds the text, signs exactly those bytes and stores text and
 * signature in the root. Checking verifies the signature over the raw bytes before parsing them,
 * compares the two identifiers, then compares a fresh walk with the list in both directions. Both
 * ways share the walk, the hashing and the link resolver, and rely on one bytewise order of paths.
 */
#include "NorvUpdateKit/BundleManifest.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/Crypto.h"
#include "base/Digest.h"
#include "base/Files.h"
#include "base/JsonReading.h"
#include "base/Signing.h"
#include "base/UniqueFd.h"

namespace tessora::update {
namespace {

// The buffer size, which bounds the memory needed to hash a file of any length.
constexpr std::size_t hashChunk = std::size_t{1} << 20;
// Leaves out the set-user-ID, set-group-ID and sticky bits, so a manifest cannot express them.
constexpr mode_t highestMode = 0777;

enum class EntryType { file, dir, link };

// One listed entry; `mode` for files and folders, `size` and `sha256` for files, `target` for
// links.
struct Entry {
    // Relative to the root, with "/" between the pieces and none in front.
    std::string path;
    EntryType type = EntryType::file;
    std::uint32_t mode = 0;
    std::int64_t size = 0;
    std::string sha256{};
    std::string target{};
};

// The entries ascend strictly by path. readManifest enforces this, and the binary search and the
// pairing in checkBundleManifest depend on it.
struct Manifest {
    std::string bundleID;
    std::string teamID;
    std::vector<Entry> entries{};
};

// What the walk found at one path, not yet hashed.
struct Found {
    std::string path;
    // Taken without following links, so for a link it describes the link itself.
    struct stat status {};
    std::string target;  // links only
};

// Closing the stream also closes the descriptor that fdopendir took over.
struct DirClose {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

std::string errnoText(int error) { return std::strerror(error); }

// Compares the whole relative path, so a file of the same name in a subfolder is an ordinary
// entry.
bool isPairName(std::string_view relative) {
    return relative == manifestFileName || relative == manifestSignatureFileName;
}


// The tree's links by path, for following a target through the links it passes.
using Links = std::map<std::string, std::string, std::less<>>;

// Drops empty pieces and "." but keeps ".." for the caller to resolve: "a//./b/../c" gives a, b,
// .. and c.
std::vector<std::string> pieces(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

// A link must lead to a place inside the tree: its target relative, and resolving it from the
// link's folder, through the tree's own links on the way (at most 40, as the kernel allows),
// never climbs above the root. "d/.." with d pointing at "." would, though it reads harmless.
bool staysInside(std::string_view linkPath, std::string_view target, const Links& links) {
    constexpr int maxHops = 40;
    if (target.empty() || target.front() == '/') return false;
    // Resolution starts in the folder that holds the link: for "lib/x" this leaves just "lib". The
    // path comes from the walk and so has at least one piece to remove.
    std::vector<std::string> at = pieces(linkPath);
    at.pop_back();
    // Used as a stack with the next piece at the back, so that the pieces of a link met on the way
    // can be put in front of the rest.
    std::vector<std::string> pending = pieces(target);
    std::reverse(pending.begin(), pending.end());
    int hops = 0;
    std::string joined;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == "..") {
            // For a link "a/l" the target "../x" ends at "x", but "../../x" finds nothing left to
            // remove at its second step and is refused.
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        at.push_back(std::move(part));
        joined.clear();
        for (const std::string& piece : at) joined += (joined.empty() ? "" : "/") + piece;
        const auto link = links.find(joined);
        if (link == links.end()) continue;
        // A cycle, such as two links naming each other, ends here through the hop count.
        if (++hops > maxHops || link->second.empty() || link->second.front() == '/') return false;
        // The link's name gives way to the pieces of its target, read from the folder the link is
        // in. With d pointing at ".", the target "d/.." pushes d, removes it again, adds nothing,
        // and then meets ".." at the root.
        at.pop_back();
        std::vector<std::string> next = pieces(link->second);
        pending.insert(pending.end(), next.rbegin(), next.rend());
    }
    // Only the place matters: a target that does not exist in the tree also counts as inside.
    return true;
}

// Every entry below the root, no link followed, in no particular order. Each folder is opened
// from the root's descriptor and closed before the next, so a deep tree holds two descriptors.
// A failure names the path that could not be read.
base::Expected<std::vector<Found>, std::string> walkTree(int rootFd) {
    std::vector<Found> found;
    // Folders still to be read, as paths relative to the root; the empty path is the root itself.
    std::vector<std::string> folders{""};
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        // Opening "." yields a descriptor with its own read position, so `rootFd` can be walked
        // again. For the others, O_NOFOLLOW makes the open fail if the folder has been replaced by
        // a link since it was listed.
        const int fd = folder.empty()
                           ? ::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : ::openat(rootFd, folder.c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return base::unexpected(folder);
        // On success the stream owns `fd`; only on failure must it be closed by hand.
        const std::unique_ptr<DIR, DirClose> dir(::fdopendir(fd));
        if (!dir) {
            ::close(fd);
            return base::unexpected(folder);
        }
        while (true) {
            // readdir returns null both at the end and on an error, and only a previously cleared
            // errno tells them apart.
            errno = 0;
            const dirent* item = ::readdir(dir.get());
            if (item == nullptr) {
                if (errno != 0) return base::unexpected(folder);
                break;
            }
            const std::string_view name = item->d_name;
            if (name == "." || name == "..") continue;
            Found entry;
            entry.path = folder.empty() ? std::string(name) : folder + "/" + std::string(name);
            // The pair cannot list itself, since its contents depend on the finished list.
            if (folder.empty() && isPairName(name)) continue;
            if (::fstatat(::dirfd(dir.get()), item->d_name, &entry.status, AT_SYMLINK_NOFOLLOW) !=
                0)
                return base::unexpected(entry.path);
            if (S_ISDIR(entry.status.st_mode)) {
                // The folder is queued for reading and also recorded below, so empty folders
                // appear in the list too.
                folders.push_back(entry.path);
            } else if (S_ISLNK(entry.status.st_mode)) {
                // readlinkat cuts a long target without notice and adds no terminator. The spare
                // byte reveals this: for a recorded size of 5 the buffer holds 6, and a result of
                // 6 means the target has grown.
                std::string target(static_cast<std::size_t>(entry.status.st_size) + 1, '\0');
                const ssize_t length =
                    ::readlinkat(::dirfd(dir.get()), item->d_name, target.data(), target.size());
                // A link that changed its length between the two calls is read as unreadable.
                if (length < 0 || static_cast<std::size_t>(length) >= target.size())
                    return base::unexpected(entry.path);
                target.resize(static_cast<std::size_t>(length));
                entry.target = std::move(target);
            }
            found.push_back(std::move(entry));
        }
    }
    // readdir promises no order, while the manifest needs ascending paths. The order is by bytes,
    // not by folder: "a", "a-b", "a/c", as "-" sorts before "/".
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.path < b.path; });
    return found;
}

// The keys are spelled as the walk spells them, which is also how staysInside joins its pieces for
// the lookup.
Links linksOf(const std::vector<Found>& found) {
    Links links;
    for (const Found& item : found) {
        if (S_ISLNK(item.status.st_mode)) links.emplace(item.path, item.target);
    }
    return links;
}

// The lower-case SHA-256 of a regular file below the root, read in 1 MiB pieces; nullopt when it
// cannot be opened without following a link, is no regular file any more, or `size` differs.
std::optional<std::string> hashFile(int rootFd, const std::string& path, std::int64_t size) {
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's place; the type is
    // then tested on the open descriptor.
    const base::UniqueFd fd(
        ::openat(rootFd, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size != size)
        return std::nullopt;
    auto digest = sha256OfOpenFile(fd.get());
    // A file that grew or shrank while it was read is not the listed one.
    if (!digest || ::fstat(fd.get(), &status) != 0 || status.st_size != size) return std::nullopt;
    return digest;
}

// A file of the pair: regular, read without following a link, at most `maxBytes`.
std::optional<base::Bytes> readPairFile(int rootFd, std::string_view name, std::size_t maxBytes) {
    const base::UniqueFd fd(::openat(rootFd, std::string(name).c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    // An oversized file is turned away before it is read, and the read below gets the same limit
    // in case the file grows meanwhile.
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) > maxBytes)
        return std::nullopt;
    auto bytes = base::readOpenFile(fd.get(), maxBytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

std::optional<std::uint32_t> readMode(const nlohmann::json& object) {
    const auto mode = base::getInt(object, "mode");
    // JSON has no octal numbers, so the mode is stored in decimal: 0644 appears as 420, and the
    // highest value allowed is 511.
    if (!mode || *mode < 0 || *mode > highestMode) return std::nullopt;
    return static_cast<std::uint32_t>(*mode);
}

std::optional<Entry> readEntry(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    auto path = base::getString(object, "path");
    const auto type = base::getString(object, "type");
    // The walk never reports the pair, so an entry naming one of them could never find its
    // partner.
    if (!path || !type || !manifestPathValid(*path) || isPairName(*path)) return std::nullopt;
    Entry entry{.path = std::move(*path)};
    if (*type == "file") {
        const auto mode = readMode(object);
        const auto size = base::getInt(object, "size");
        auto sha256 = base::getString(object, "sha256");
        if (!mode || !size || *size < 0 || !sha256 || !base::pruefsummeGueltig(*sha256))
            return std::nullopt;
        entry.type = EntryType::file;
        entry.mode = *mode;
        entry.size = *size;
        entry.sha256 = std::move(*sha256);
    } else if (*type == "dir") {
        const auto mode = readMode(object);
        if (!mode) return std::nullopt;
        entry.type = EntryType::dir;
        entry.mode = *mode;
    } else if (*type == "link") {
        auto target = base::getString(object, "target");
        // Only emptiness is tested here. Whether the target stays inside depends on the tree's
        // other links and is decided in matches().
        if (!target || target->empty()) return std::nullopt;
        entry.type = EntryType::link;
        entry.target = std::move(*target);
    } else {
        return std::nullopt;
    }
    return entry;
}

std::optional<Manifest> readManifest(const base::Bytes& bytes) {
    const auto document = base::parseJson(base::toString(bytes));
    if (!document || !document->is_object()) return std::nullopt;
    auto bundleID = base::getString(*document, "bundle_id");
    auto teamID = base::getString(*document, "team_id");
    const auto files = base::getArray(*document, "files");
    if (!bundleID || !teamID || !files) return std::nullopt;
    Manifest manifest{.bundleID = std::move(*bundleID), .teamID = std::move(*teamID)};
    manifest.entries.reserve(files->size());
    // One entry that cannot be read, or is out of order, rejects the whole manifest rather than
    // being skipped.
    for (const nlohmann::json& item : *files) {
        auto entry = readEntry(item);
        // Sorted bytewise and unique, so the check can merge it with the sorted walk.
        if (!entry || (!manifest.entries.empty() && !(manifest.entries.back().path < entry->path)))
            return std::nullopt;
        manifest.entries.push_back(std::move(*entry));
    }
    return manifest;
}

bool sameType(EntryType type, mode_t mode) {
    switch (type) {
    case EntryType::file:
        return S_ISREG(mode);
    case EntryType::dir:
        return S_ISDIR(mode);
    case EntryType::link:
        return S_ISLNK(mode);
    }
    return false;
}

// Sockets, FIFOs and devices have no entry type in the manifest.
bool listable(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode); }

// Type, mode, size, digest or target as listed; a link leading out of the tree never matches.
bool matches(int rootFd, const Entry& entry, const Found& found, const Links& links) {
    if (!sameType(entry.type, found.status.st_mode)) return false;
    switch (entry.type) {
    case EntryType::dir:
        // All twelve permission bits of the folder are compared, while a listed mode has at most
        // nine. A folder with 02755 therefore never matches a listed 0755.
        return (found.status.st_mode & 07777) == entry.mode;
    case EntryType::link:
        return found.target == entry.target && staysInside(found.path, found.target, links);
    case EntryType::file:
        // Mode and size come first because they cost nothing, whereas the digest needs the whole
        // file read.
        if ((found.status.st_mode & 07777) != entry.mode || found.status.st_size != entry.size)
            return false;
        const auto digest = hashFile(rootFd, found.path, entry.size);
        return digest && *digest == entry.sha256;
    }
    return false;
}

// The JSON text of the manifest: one entry a line, keys in the listed order.
base::Expected<std::string, std::string> manifestText(const BundleRequirement& requirement,
                                                      const std::vector<Entry>& entries) {
    using Json = nlohmann::ordered_json;
    try {
        // The outer object is put together by hand to control the line breaks. The identifiers
        // still go through dump(), which escapes quotes and backslashes.
        std::string text = "{\"bundle_id\":" + Json(requirement.bundleID).dump() +
                           ",\"team_id\":" + Json(requirement.teamID).dump() + ",\"files\":[";
        bool first = true;
        for (const Entry& entry : entries) {
            Json item;
            // An ordered object keeps the keys as inserted, so a folder with mode 0755 becomes
            // {"path":"bin","type":"dir","mode":493}.
            item["path"] = entry.path;
            switch (entry.type) {
            case EntryType::file:
                item["type"] = "file";
                item["mode"] = entry.mode;
                item["size"] = entry.size;
                item["sha256"] = entry.sha256;
                break;
            case EntryType::dir:
                item["type"] = "dir";
                item["mode"] = entry.mode;
                break;
            case EntryType::link:
                item["type"] = "link";
                item["target"] = entry.target;
                break;
            }
            // The separator precedes each entry but the first, so no comma trails. With no entries
            // the result is still valid JSON with an empty list.
            text += first ? "\n" : ",\n";
            text += item.dump();
            first = false;
        }
        text += "\n]}\n";
        return text;
    } catch (const nlohmann::json::exception&) {
        // dump refuses bytes that are not UTF-8: the manifest can only name what it can spell.
        return base::unexpected(std::string("Ein Name im Baum ist kein UTF-8"));
    }
}

}  // namespace

// Accepts only the spelling the walk produces, so that paths can be compared as plain text and one
// place has one name.
bool manifestPathValid(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view piece =
            path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        // Doubled and trailing slashes show up as empty pieces: "a/" splits into "a" and an empty
        // piece, and is refused.
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Reads from the descriptor's current position to the end and leaves it there, so the caller must
// pass one that stands at the start.
std::optional<std::string> sha256OfOpenFile(int fd) {
    base::Sha256 hasher;
    std::vector<std::uint8_t> buffer(hashChunk);
    while (true) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // A signal may interrupt the read before any byte arrives; that is no error and the read
        // is repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        hasher.update(base::ByteView(buffer.data(), static_cast<std::size_t>(got)));
    }
    const auto digest = hasher.finish();
    if (!digest) return std::nullopt;
    return base::toHex(*digest);
}

// Both files are written only after the list is complete and signed, so an earlier failure leaves
// an existing pair as it was.
base::Expected<void, std::string> writeBundleManifest(const std::filesystem::path& root,
                                                      const BundleRequirement& requirement,
                                                      base::ByteView seed) {
    const base::UniqueFd rootFd(
        ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!rootFd) return base::unexpected(root.string() + ": " + errnoText(errno));
    auto found = walkTree(rootFd.get());
    if (!found) return base::unexpected("nicht lesbar: " + found.error());
    const Links links = linksOf(*found);
    std::vector<Entry> entries;
    entries.reserve(found->size());
    // The entries keep the sorted order of the walk, which readManifest will demand.
    for (const Found& item : *found) {
        const mode_t mode = item.status.st_mode;
        if (!listable(mode)) return base::unexpected("weder Datei, Ordner noch Verweis: " + item.path);
        // Special bits are refused rather than masked away, because matches() compares them and
        // the check would fail later. Links are exempt, as no mode is listed for them.
        if (!S_ISLNK(mode) && (mode & 07777) > highestMode)
            return base::unexpected("Modus über 0777: " + item.path);
        Entry entry{.path = item.path, .mode = static_cast<std::uint32_t>(mode & highestMode)};
        if (S_ISDIR(mode)) {
            entry.type = EntryType::dir;
        } else if (S_ISLNK(mode)) {
            if (!staysInside(item.path, item.target, links))
                return base::unexpected("Verweis zeigt aus dem Baum: " + item.path);
            entry.type = EntryType::link;
            entry.mode = 0;
            entry.target = item.target;
        } else {
            entry.type = EntryType::file;
            entry.size = item.status.st_size;
            // The size is the one the walk saw, so a file that has changed its size since then is
            // reported as unreadable.
            auto digest = hashFile(rootFd.get(), item.path, entry.size);
            if (!digest) return base::unexpected("nicht lesbar: " + item.path);
            entry.sha256 = std::move(*digest);
        }
        entries.push_back(std::move(entry));
    }
    auto text = manifestText(requirement, entries);
    if (!text) return base::unexpected(text.error());
    // checkBundleManifest reads no more than this limit, so a larger manifest could be written but
    // never checked.
    if (text->size() > maxManifestBytes)
        return base::unexpected(std::string("Das Manifest wäre größer als 16 MiB"));
    // The signature covers these exact bytes, so the text must reach the file unchanged; even a
    // different line break would invalidate it.
    const auto signature = base::ed25519::sign(seed, base::asBytes(*text));
    if (!signature) return base::unexpected(base::describe(signature.error()));
    // Each file is replaced on its own, not the two together. If the second write fails, a changed
    // list stands beside the old signature, and the check refuses that pair.
    if (auto written = base::writeFileAtomically(root / manifestFileName, *text, 0644); !written)
        return base::unexpected(std::string(manifestFileName) + ": " +
                                base::describe(written.error()));
    if (auto written = base::writeFileAtomically(root / manifestSignatureFileName, *signature, 0644);
        !written)
        return base::unexpected(std::string(manifestSignatureFileName) + ": " +
                                base::describe(written.error()));
    return {};
}

base::Expected<void, std::string> checkBundleManifest(const std::filesystem::path& root,
                                                      base::ByteView publicKey,
                                                      const BundleRequirement& requirement) {
    const base::UniqueFd rootFd(
        ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A root that cannot be opened, or is itself a link, leaves both values empty and so gives the
    // same answer as a missing pair.
    const auto json =
        rootFd ? readPairFile(rootFd.get(), manifestFileName, maxManifestBytes) : std::nullopt;
    const auto signature = rootFd ? readPairFile(rootFd.get(), manifestSignatureFileName,
                                                 base::ed25519::signatureSize)
                                  : std::nullopt;
    if (!json || !signature) return base::unexpected(std::string("no code object"));
    // This comes before readManifest, so the entry parser only sees bytes signed with the matching
    // key.
    if (!base::ed25519::verify(publicKey, *json, *signature))
        return base::unexpected(std::string("signature"));
    const auto manifest = readManifest(*json);
    if (!manifest) return base::unexpected(std::string("requirement"));
    if (manifest->bundleID != requirement.bundleID)
        return base::unexpected(std::string("requirement: bundle_id"));
    if (manifest->teamID != requirement.teamID)
        return base::unexpected(std::string("requirement: team_id"));

    // The pairing below keeps pointers into this list, so it must not change or go away before the
    // last comparison.
    const auto found = walkTree(rootFd.get());
    // A folder that cannot be read does not hold what the manifest lists.
    if (!found) return base::unexpected("modified: " + found.error());
    const std::vector<Entry>& entries = manifest->entries;
    const Links links = linksOf(*found);
    // A binary search over the manifest's order. The pointer it returns points into `entries` and
    // is null for a path that is not listed.
    const auto listed = [&](const std::string& path) -> const Entry* {
        const auto at = std::lower_bound(
            entries.begin(), entries.end(), path,
            [](const Entry& entry, const std::string& wanted) { return entry.path < wanted; });
        return at != entries.end() && at->path == path ? &*at : nullptr;
    };
    // First direction: whatever is in the tree must be listed, which includes an additional empty
    // folder.
    for (const Found& item : *found) {
        if (!listable(item.status.st_mode) || listed(item.path) == nullptr)
            return base::unexpected("not listed: " + item.path);
    }
    // Both lists are sorted and every found path is listed, so they pair up in one pass.
    std::vector<const Found*> partner(entries.size(), nullptr);
    std::size_t next = 0;
    // With a, b and c listed and a and c found, a is paired, b meets c and stays without a
    // partner, and then c is paired.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (next < found->size() && (*found)[next].path == entries[i].path)
            partner[i] = &(*found)[next++];
    }
    // Second direction: whatever is listed must exist. This runs over the full list before any
    // file is hashed, so a missing entry is reported ahead of a modified one.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (partner[i] == nullptr) return base::unexpected("missing: " + entries[i].path);
    }
    // The costly pass comes last, as it reads the contents of the listed files. It stops at the
    // first difference in path order.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!matches(rootFd.get(), entries[i], *partner[i], links))
            return base::unexpected("modified: " + entries[i].path);
    }
    return {};
}

}  // namespace tessora::update
