/*
 * Keeps a list of digests as a text file in the models folder and judges from it whether a set of
 * model files is complete. leseGeprueft and schreibeGeprueft are the two ends of that list, and
 * sha256 makes a digest in the form table rows use. istVollstaendig hashes nothing: it rereads the
 * list on each call and then compares sizes, so a digest must have been stored beforehand for its
 * file to count.
 */
#include "TessoraKI/protocol/ModelDownload.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/Crypto.h"
#include "base/Digest.h"
#include "base/Files.h"
#include "base/UniqueFd.h"

namespace tessora::ki {

namespace fs = std::filesystem;

namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        std::uint32_t lowest = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, lowest = 0x80, code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, lowest = 0x800, code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, lowest = 0x10000, code = lead & 0x07;
        } else {
            return false;
        }
        // Subtracting from the size cannot overflow, and a sequence cut off at the end is refused
        // before text[i + k] could read past it.
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // The bytes C0 AF decode to 0x2F, below the 0x80 a two-byte form must reach, so they are
        // refused although their bit patterns fit.
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

}  // namespace

std::set<std::string> ModelDownload::leseGeprueft(const fs::path& ordner) {
    const auto bytes = base::readFile(ordner / geprueftName);
    if (!bytes) return {};
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!isUtf8(text)) return {};
    std::set<std::string> digests;
    std::size_t begin = 0;
    // A last piece without a line feed still counts: for "a\nb" the pieces are [0, 1) and [2, 3),
    // then begin is 4, past the size of 3, and the loop ends.
    while (begin <= text.size()) {
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        if (end > begin) digests.emplace(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return digests;
}

base::Expected<void, base::FileError> ModelDownload::schreibeGeprueft(
    const fs::path& ordner, const std::set<std::string>& digests) {
    std::string text;
    for (const std::string& digest : digests) text += digest + "\n";  // a set is sorted
    return base::writeFileAtomically(ordner / geprueftName, std::string_view(text));
}

base::Expected<std::string, std::error_code> ModelDownload::sha256(const fs::path& file) {
    const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return base::Unexpected(std::error_code(errno, std::generic_category()));
    base::Sha256 hasher;
    std::vector<std::uint8_t> chunk(hashChunk);
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return base::Unexpected(std::error_code(errno, std::generic_category()));
        }
        if (got == 0) break;
        hasher.update(base::ByteView(chunk.data(), static_cast<std::size_t>(got)));
    }
    const auto digest = hasher.finish();
    if (!digest) return base::Unexpected(std::make_error_code(std::errc::not_enough_memory));
    return base::toHex(base::ByteView(digest->data(), digest->size()));
}

bool ModelDownload::istVollstaendig(const fs::path& ordner, const std::vector<ModelFile>& files) {
    const std::set<std::string> geprueft = leseGeprueft(ordner);
    for (const ModelFile& file : files) {
        // Reached only when there is a file to check, so an empty `files` is complete even without
        // a store.
        if (geprueft.empty()) return false;
        if (!file.sha256 || !geprueft.contains(*file.sha256)) return false;
        std::error_code error;
        const auto size = fs::file_size(file.location(ordner), error);
        // The error is tested first because file_size returns the largest uintmax_t value on
        // failure; a missing file is thus incomplete.
        if (error || static_cast<std::int64_t>(size) != file.size) return false;
    }
    return true;
}

bool ModelDownload::istVollstaendig(const fs::path& ordner) {
    const auto table = currentModelTable();
    return table && istVollstaendig(ordner, table->files);
}

}  // namespace tessora::ki
