// sign-bundle and verify-tree: the signed manifest of an update tree. sign-bundle is the
// service's release step (manifest pair into the tree, then one .tar.xz under one top folder);
// verify-tree checks an installed prefix as the self-updater checks a downloaded tree.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include "Commands.h"
#include "NorvUpdateKit/BundleInfo.h"
#include "NorvUpdateKit/BundleManifest.h"
#include "NorvUpdateKit/SignedUpdateVerifier.h"
#include "base/Crypto.h"
#include "base/InstallPlace.h"
#include "base/Signing.h"
#include "base/UniqueFd.h"

namespace tessora::tools::updatectl {
namespace {

namespace fs = std::filesystem;

// 1 MiB per read, so the memory for copying doesn't grow with the file.
constexpr std::size_t copyChunk = std::size_t{1} << 20;

// Lets a unique_ptr free the writer on every early return. archive_write_free also closes an
// archive that is still open, but its result is dropped here, which is why packTree closes by hand
// on success.
struct ArchiveFree {
    void operator()(archive* writer) const noexcept { archive_write_free(writer); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const noexcept { archive_entry_free(entry); }
};

// libarchive's last error (it may have none to tell: a short write sets no text).
std::string archiveError(archive* writer) {
    const char* text = archive_error_string(writer);
    return std::string("Archiv: ") + (text != nullptr ? text : "Schreiben unvollständig");
}

// The folder's own name, also for "." or a trailing "/".
std::string topFolderName(const fs::path& tree) {
    return base::InstallPlace::treePath(tree).filename().string();
}

// True for the folder itself and for anything below it. For the folder /a/b, /a/b/c becomes "c"
// and is inside, while /a/x becomes "../x" and is not. weakly_canonical is used for the path
// because OUT need not exist yet; links in the part that exists are resolved.
bool inside(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    const fs::path relative =
        fs::weakly_canonical(path, error).lexically_relative(fs::canonical(folder, error));
    return !error && !relative.empty() && *relative.begin() != "..";
}

// Every entry below `tree`, no link followed, sorted so the archive is the same for the same
// tree.
base::Expected<std::vector<fs::path>, std::string> listTree(const fs::path& tree) {
    std::vector<fs::path> paths;
    std::error_code error;
    // Both the start and each step report through `error`, and a failed step ends the loop. The
    // check below then turns it into a failure, so a partial list is never returned.
    for (fs::recursive_directory_iterator it(tree, error), end; !error && it != end;
         it.increment(error))
        paths.push_back(it->path().lexically_relative(tree));
    if (error) return base::unexpected(tree.string() + ": " + error.message());
    // Compared byte by byte, not by locale. A folder comes before its contents because its path is
    // a prefix of theirs: "a", "a.txt", "a/b".
    std::sort(paths.begin(), paths.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return paths;
}

// Writes one header and, for a regular file, its data. `name` is the path in the archive and
// `relative` the path on disk below the tree; an empty `relative` means the tree's top folder.
base::Expected<void, std::string> writeEntry(archive* writer, const fs::path& tree,
                                             const std::string& name, const fs::path& relative) {
    const fs::path source = relative.empty() ? tree : tree / relative;
    // lstat, so a link is packed as a link and not as the file it points to.
    struct stat status {};
    if (::lstat(source.c_str(), &status) != 0)
        return base::unexpected(source.string() + ": " + std::strerror(errno));
    const std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_copy_pathname(entry.get(), name.c_str());
    // Only the read, write and execute bits are kept; setuid, setgid and sticky bits are dropped.
    archive_entry_set_perm(entry.get(), status.st_mode & 0777);
    archive_entry_set_mtime(entry.get(), status.st_mtime, 0);
    // No owners: the installation belongs to whoever unpacks it.
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    // Stays empty for folders and links. The test after the header uses this to return before the
    // copy loop.
    base::UniqueFd file(-1);
    if (S_ISDIR(status.st_mode)) {
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
    } else if (S_ISLNK(status.st_mode)) {
        std::error_code error;
        // The target is stored as it is written in the link, so it may be relative or point to
        // nothing.
        const fs::path target = fs::read_symlink(source, error);
        if (error) return base::unexpected(source.string() + ": " + error.message());
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_copy_symlink(entry.get(), target.c_str());
    } else if (S_ISREG(status.st_mode)) {
        // O_NOFOLLOW makes the open fail if the file has been replaced by a link since the lstat.
        file = base::UniqueFd(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file) return base::unexpected(source.string() + ": " + std::strerror(errno));
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // In a tar archive the size stands before the data, so it is fixed here and the loop below
        // has to deliver exactly that many bytes.
        archive_entry_set_size(entry.get(), status.st_size);
    } else {
        // Sockets, pipes and devices end the packing with an error; they aren't skipped silently.
        return base::unexpected("weder Datei, Ordner noch Verweis: " + source.string());
    }
    // libarchive's codes fall from ARCHIVE_OK past ARCHIVE_WARN to the failures, so a warning is
    // accepted and anything lower stops.
    if (archive_write_header(writer, entry.get()) < ARCHIVE_WARN)
        return base::unexpected(archiveError(writer));
    if (!file) return {};
    std::vector<char> buffer(copyChunk);
    // Counts down what the header still needs: a file of 2.5 MiB takes reads of at most 1, 1 and
    // 0.5 MiB.
    std::int64_t left = status.st_size;
    while (left > 0) {
        // Never more than the header announced: a file that grew meanwhile fails below.
        const std::size_t want = std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(left));
        const ssize_t got = ::read(file.get(), buffer.data(), want);
        // A signal broke off the read before any byte came. `left` is unchanged, so the same read
        // is tried again.
        if (got < 0 && errno == EINTR) continue;
        // A zero means the file ended before its announced size; going on would leave the entry
        // short. Read errors end here too.
        if (got <= 0) return base::unexpected(source.string() + ": während des Lesens geändert");
        if (archive_write_data(writer, buffer.data(), static_cast<std::size_t>(got)) != got)
            return base::unexpected(archiveError(writer));
        left -= got;
    }
    return {};
}

// The tree as tar (pax) with xz, every name below one top folder, written to `fd`.
base::Expected<void, std::string> packTree(const fs::path& tree, int fd) {
    // Listed before the writer is set up, so an unreadable folder fails before anything goes to
    // `fd`. The descriptor stays the caller's: it is not closed here, and signBundle still has to
    // sync it.
    auto paths = listTree(tree);
    if (!paths) return base::unexpected(paths.error());
    const std::unique_ptr<archive, ArchiveFree> writer(archive_write_new());
    // Format, filter and open must succeed fully, while a warning about the thread count is let
    // through. The && and || chain stops at the first failure, so archiveError tells of that call.
    if (!writer || archive_write_set_format_pax_restricted(writer.get()) != ARCHIVE_OK ||
        archive_write_add_filter_xz(writer.get()) != ARCHIVE_OK ||
        // xz on every core (blocks of its own, still one .xz): a release tree is 100 MB and more
        archive_write_set_filter_option(writer.get(), "xz", "threads", "0") < ARCHIVE_WARN ||
        archive_write_open_fd(writer.get(), fd) != ARCHIVE_OK)
        return base::unexpected(writer ? archiveError(writer.get()) : std::string("Archiv: kein Speicher"));
    const std::string top = topFolderName(tree);
    // The top folder gets an entry of its own, ahead of everything that lies in it.
    if (auto written = writeEntry(writer.get(), tree, top, {}); !written) return written;
    for (const fs::path& relative : *paths) {
        if (auto written = writeEntry(writer.get(), tree, top + "/" + relative.string(), relative);
            !written)
            return written;
    }
    // Closing writes the end of the archive and what xz still holds back, so an error such as a
    // full disk may show only here.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return base::unexpected(archiveError(writer.get()));
    return {};
}

}  // namespace

// Checks all its inputs, writes the signed manifest into the tree, packs the tree beside OUT,
// renames the result and prints its size and SHA-256.
int signBundle(const Arguments& arguments) {
    if (arguments.size() < 2) return badArguments("sign-bundle braucht TREE und OUT.tar.xz");
    // The last two arguments are TREE and OUT, and the options come before them. The size check
    // above keeps these positions valid.
    const fs::path tree = arguments[arguments.size() - 2];
    const fs::path out = arguments.back();
    const Arguments optionArguments(arguments.begin(), arguments.end() - 2);
    std::map<std::string, std::string> options{{"--key", ""}, {"--team", ""}};
    if (const int code = readOptions("sign-bundle", optionArguments, options, {"--key", "--team"}))
        return code;
    std::error_code error;
    // symlink_status doesn't follow links, so a link to a folder is refused as well as a missing
    // path.
    if (!fs::is_directory(fs::symlink_status(tree, error))) return fail("kein Ordner: " + tree.string());
    // The archive would end up in the tree it packs.
    if (inside(out, tree)) return fail("OUT liegt im Baum: " + out.string());
    // Key and bundle info are read before the first write, so a wrong key path leaves the tree as
    // it was.
    const auto seed = base::ed25519::readPrivateKeyPem(options["--key"]);
    if (!seed) return fail("kein Ed25519-Schlüssel: " + options["--key"]);
    const auto info = update::readBundleInfo(tree);
    if (!info || info->bundleID.empty())
        return fail("kein CFBundleIdentifier in " + update::infoFilePath(tree).string());

    // Has to come before packTree, or the archive would lack the manifest. If a later step fails,
    // the manifest stays in the tree.
    if (auto written = update::writeBundleManifest(tree, {info->bundleID, options["--team"]}, *seed);
        !written)
        return fail(written.error());

    // Written beside OUT and renamed, so OUT is whole or not there.
    const fs::path part = out.string() + ".part";
    // In OUT's own folder, because rename works only within one file system. O_TRUNC clears what
    // an interrupted run left behind.
    base::UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return fail(part.string() + ": " + std::strerror(errno));
    const auto packed = packTree(tree, fd.get());
    // Synced before the rename, so that a crash can't leave OUT's name on data that never reached
    // the disk.
    const bool synced = packed && ::fsync(fd.get()) == 0;
    fd = base::UniqueFd(-1);
    // The rename runs only if packing and syncing succeeded. On failure the part file goes away
    // and an older OUT stays in place.
    if (!packed || !synced || ::rename(part.c_str(), out.c_str()) != 0) {
        const std::string why = packed ? std::string(std::strerror(errno)) : packed.error();
        fs::remove(part, error);
        return fail(out.string() + ": " + why);
    }

    // Read back from the finished file, as the first descriptor was for writing only. The two
    // printed values are what mint-token takes as --size and --sha256.
    const base::UniqueFd reading(::open(out.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    const auto digest = reading ? update::sha256OfOpenFile(reading.get()) : std::nullopt;
    if (!digest || ::fstat(reading.get(), &status) != 0) return fail("nicht lesbar: " + out.string());
    std::printf("size %lld\nsha256 %s\n", static_cast<long long>(status.st_size), digest->c_str());
    return 0;
}

int verifyTree(const Arguments& arguments) {
    std::map<std::string, std::string> options{{"--key", ""}, {"--dest", ""}};
    if (const int code = readOptions("verify-tree", arguments, options, {})) return code;
    const auto key = publicKeyOption(options["--key"]);
    if (!key) return badArguments("--key ist kein Hex: " + options["--key"]);
    fs::path dest;
    // --dest wins. Without it the installation this program runs from is checked, and if there is
    // none the command stops; it doesn't guess a folder.
    if (!options["--dest"].empty()) {
        dest = options["--dest"];
    } else if (const auto own = installedPrefix()) {
        dest = *own;
    } else {
        return badArguments("verify-tree braucht --dest (dieses Programm liegt in keiner Installation)");
    }
    // An installation must carry our bundle identifier, whatever its Info.json says.
    const auto checked = update::checkBundleManifest(
        dest, *key, {std::string(tessoraBundleID), std::string(tessoraTeamID)});
    if (!checked) return fail("abgelehnt: codesign (" + checked.error() + ")");
    std::printf("geprüft: %s\n", dest.c_str());
    return 0;
}

}  // namespace tessora::tools::updatectl
