/*
 * Loops over the raw read and write calls, which may move fewer bytes than asked, until the whole
 * stream is through.
 */
#include "StreamIo.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Subcommands.h"

namespace tessora::figuredata {

std::optional<base::Bytes> readStandardInput(std::size_t maxBytes) {
    base::Bytes bytes;
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0) {
            // A signal interrupted the call before any data moved, so it is simply repeated.
            if (errno == EINTR) continue;
            tools::fail(std::string("Eingabe nicht lesbar: ") + std::strerror(errno));
            return std::nullopt;
        }
        // Zero means end of input; empty input therefore gives empty bytes, not a failure.
        if (n == 0) return bytes;
        // Tested before appending, so exactly maxBytes is still accepted.
        if (bytes.size() + std::size_t(n) > maxBytes) {
            tools::fail("Eingabe zu groß");
            return std::nullopt;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

bool writeStandardOutput(base::ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            tools::fail(std::string("Ausgabe nicht schreibbar: ") + std::strerror(errno));
            return false;
        }
        // After a partial write the next round continues behind the bytes already taken.
        done += std::size_t(n);
    }
    return true;
}

}  // namespace tessora::figuredata
