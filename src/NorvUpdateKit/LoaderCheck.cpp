/*
 * Reads this process's own program headers to find its interpreter, then runs that interpreter on
 * the ELF files of a tree, one child process at a time. The first failure of the walk, of a start
 * or of a child ends the check and becomes its error text.
 */
#include "NorvUpdateKit/LoaderCheck.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Process.h"
#include "base/UniqueFd.h"
#include "base/UnicodeText.h"
#include "base/Utf8.h"

namespace tessora::update {

namespace {

constexpr std::size_t maxMessage = 300;

bool startsWithElfMagic(const std::filesystem::path& file) {
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting on a fifo
    // that has no writer.
    const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    char magic[SELFMAG] = {};
    // A file shorter than the magic gives a short read and counts as no ELF file.
    return ::read(fd.get(), magic, SELFMAG) == SELFMAG && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<std::filesystem::path> ownLoader() {
    const auto* headers = reinterpret_cast<const ElfW(Phdr)*>(::getauxval(AT_PHDR));
    const auto count = static_cast<std::size_t>(::getauxval(AT_PHNUM));
    if (headers == nullptr) {
        return std::nullopt;
    }
    // The program's load address: where its header table is, less where the table says it is.
    std::uintptr_t base = 0;
    // A table found at 0x5000040 whose entry says 0x40 gives the base 0x5000000. Without a PT_PHDR
    // entry the base stays 0 and the addresses below are taken as absolute.
    for (std::size_t i = 0; i < count; ++i) {
        if (headers[i].p_type == PT_PHDR) {
            base = reinterpret_cast<std::uintptr_t>(headers) - headers[i].p_vaddr;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (headers[i].p_type == PT_INTERP) {
            return std::filesystem::path(reinterpret_cast<const char*>(base + headers[i].p_vaddr));
        }
    }
    return std::nullopt;
}

std::string toolMessage(std::string_view raw) {
    // Bytes that are no UTF-8 (a file name in another encoding) are replaced, not dropped.
    const std::string text = base::alsUtf8(raw);
    std::string_view output = text;
    // Trimmed before the cut, so leading blank lines do not use up the 300 characters.
    while (!output.empty() && isSpace(output.front())) {
        output.remove_prefix(1);
    }
    while (!output.empty() && isSpace(output.back())) {
        output.remove_suffix(1);
    }
    return std::string(base::firstCodePoints(output, maxMessage));
}

base::Expected<void, std::string> checkLoaderResolves(const std::filesystem::path& tree) {
    const auto loader = ownLoader();
    if (!loader) {
        return base::unexpected(std::string("no loader of our own to ask"));
    }
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(tree, error);
    if (error) {
        return base::unexpected(error.message());
    }
    for (const std::filesystem::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error) {
            return base::unexpected(error.message());
        }
        // The walk does not follow links, and a link's own status is no regular file.
        if (!walk->is_regular_file(error) || walk->is_symlink(error) ||
            !startsWithElfMagic(walk->path())) {
            continue;
        }
        base::SpawnOptions options;
        options.executable = loader->string();
        options.arguments = {"--list", walk->path().string()};
        options.environment = base::copyEnvironment();
        const auto ran = base::run(options);
        if (!ran) {
            return base::unexpected(base::describe(ran.error()));
        }
        // The child's status alone decides; its output is read only to explain a refusal.
        if (!ran->status.succeeded()) {
            std::string output = base::toString(ran->standardOutput);
            output += base::toString(ran->standardError);
            return base::unexpected(toolMessage(output));
        }
    }
    // A failing increment turns the iterator into the end iterator, so the loop stops without
    // reaching the check inside it. Without this one, a tree read only in part would pass.
    if (error) {
        return base::unexpected(error.message());
    }
    return {};
}

}  // namespace tessora::update
