/*
 * Streams the entries of a tar from a libarchive reader into a libarchive disk writer, one at a
 * time. Each entry is checked by its own name and type, then moved below the canonical root, and
 * only after that do its header and data reach the writer. The first failure ends the run, and the
 * smart pointers free both handles on every way out.
 */
#include "NorvUpdateKit/ArchiveExtraction.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/UnicodeText.h"

namespace tessora::update {

namespace {

constexpr std::size_t maxMessage = 300;
constexpr std::size_t blockSize = 1 << 20;

struct ReadArchiveFree {
    void operator()(archive* handle) const noexcept { archive_read_free(handle); }
};
// Freeing also closes a writer that is still open, but the result is lost here, so extractArchive
// closes it itself before it reports success.
struct WriteArchiveFree {
    void operator()(archive* handle) const noexcept { archive_write_free(handle); }
};

// The limit applies to the text with its prefix, since an entry name in `why` can be of any
// length.
base::Unexpected<std::string> failure(std::string_view why) {
    const std::string text = "archive: " + std::string(why);
    return base::unexpected(std::string(base::firstCodePoints(text, maxMessage)));
}

base::Unexpected<std::string> failure(archive* handle) {
    // libarchive returns null when it has recorded no message.
    const char* message = archive_error_string(handle);
    return failure(message != nullptr ? message : "unknown error");
}

// The flags refuse ".." and writing through a link on the joined path. An absolute name is
// refused here on the entry's own name: libarchive's own rule would also refuse the absolute
// folder we place every entry under.
bool isAbsoluteOrEscaping(std::string_view name) {
    // An empty name, which also stands for a missing one, would denote the root folder itself.
    if (name.empty() || name.front() == '/') {
        return true;
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        // For the last piece find() gives npos, which min() turns into the end of the name. In
        // "a/../b" the second piece is refused, while "a..b" passes because whole pieces are
        // compared.
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

base::Expected<void, std::string> extractArchive(int fd, const std::filesystem::path& into) {
    std::error_code error;
    // The writer's link check covers the whole joined path, so a link above the target folder
    // would make it refuse every entry. Resolving the folder first removes such links, and fails
    // if it does not exist.
    const std::filesystem::path root = std::filesystem::canonical(into, error);
    if (error) {
        return failure(error.message());
    }
    // A descriptor that cannot seek, such as a pipe, fails here.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return failure(std::strerror(errno));
    }

    const std::unique_ptr<archive, ReadArchiveFree> reader(archive_read_new());
    const std::unique_ptr<archive, WriteArchiveFree> writer(archive_write_disk_new());
    if (!reader || !writer) {
        return failure("out of memory");
    }
    archive_read_support_filter_xz(reader.get());
    archive_read_support_format_tar(reader.get());
    // Modes, but never owners: a tree unpacked by the user belongs to the user.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_PERM);
    if (archive_read_open_fd(reader.get(), fd, blockSize) != ARCHIVE_OK) {
        return failure(reader.get());
    }

    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        // A mere warning from libarchive counts as a failure too, here and at the calls below.
        if (status != ARCHIVE_OK) {
            return failure(reader.get());
        }
        // libarchive also reads an uncompressed tar; an update is always xz.
        if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_XZ) {
            return failure("not xz-compressed");
        }
        const char* rawName = archive_entry_pathname(entry);
        const std::string name = rawName != nullptr ? rawName : "";
        if (isAbsoluteOrEscaping(name)) {
            return failure("refused name: " + name);
        }
        const auto type = archive_entry_filetype(entry);
        // A hard link in a tar can carry the type of a regular file, so it is tested separately.
        // Its target would be a second path that is not moved below the root.
        const bool allowed = type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK;
        if (!allowed || archive_entry_hardlink(entry) != nullptr) {
            return failure("not a file, folder or link: " + name);
        }
        // This must follow the name check: joining an absolute name with `/` would discard the
        // root altogether.
        archive_entry_set_pathname(entry, (root / name).c_str());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            return failure(writer.get());
        }
        if (type == AE_IFREG && archive_entry_size(entry) > 0) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (read == ARCHIVE_EOF) {
                    break;
                }
                if (read != ARCHIVE_OK) {
                    return failure(reader.get());
                }
                // The offset is passed on so that the blocks of a sparse file land in their
                // places.
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
                    return failure(writer.get());
                }
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            return failure(writer.get());
        }
    }
    // Directory modes are set here, after their contents.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        return failure(writer.get());
    }
    return {};
}

}  // namespace tessora::update
