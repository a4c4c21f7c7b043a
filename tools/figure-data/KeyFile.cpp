/*
 * Opens the key file once and makes its checks on that open descriptor, so the file whose type and
 * mode passed is the one whose bytes become the key.
 */
#include "KeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Subcommands.h"
#include "base/Files.h"
#include "base/SecretBytes.h"
#include "base/UniqueFd.h"

namespace tessora::figuredata {

std::optional<SymmetricKey> readKeyFile(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO until fstat can refuse it; O_NOFOLLOW
    // refuses a symbolic link as the last path component.
    base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!file) {
        tools::fail("Schlüsseldatei " + path + ": " + base::describe(base::fileErrorOf(errno)));
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        tools::fail("Schlüsseldatei " + path + " ist keine gewöhnliche Datei");
        return std::nullopt;
    }
    // 077 covers all group and other bits: 0640 leaves 040 and is refused, 0600 leaves 0.
    if ((info.st_mode & 077) != 0) {
        tools::fail("Schlüsseldatei " + path + " ist für Gruppe oder andere lesbar (chmod 600)");
        return std::nullopt;
    }
    auto bytes = base::readOpenFile(file.get(), 64);
    if (!bytes) {
        tools::fail("Schlüsseldatei " + path + ": " + base::describe(bytes.error()));
        return std::nullopt;
    }
    const base::SecretBytes secret(std::move(*bytes));
    auto key = SymmetricKey::make(secret.view());
    if (!key) {
        tools::fail(base::describe(key.error()));
        return std::nullopt;
    }
    return std::move(*key);
}

}  // namespace tessora::figuredata
