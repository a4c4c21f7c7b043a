/*
 * Packs bytes into a tagged, encrypted block and takes such blocks apart again. seal() writes the
 * layout that open() checks piece by piece, and readPlaintext() feeds open() from a size-limited
 * file. isProtected() looks at the leading bytes alone, so true says nothing about the key or the
 * rest of the file. File, cipher and layout failures meet in Error's variant.
 */
#include "CharacterRender/figure/ProtectedFigure.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Aead.h"
#include "base/UniqueFd.h"

namespace tessora {

std::string ProtectedFigure::describe(Failure failure) {
    switch (failure) {
    case Failure::notProtected: return "Keine geschützte Figurdatei (Kennung CKFIG1 fehlt)";
    case Failure::keyMissing: return "Für die geschützte Figurdatei fehlt der Schlüssel";
    }
    return "";
}

std::string ProtectedFigure::Error::describe() const {
    // std::visit needs a call operator for each alternative of cause, so a type added to the
    // variant needs one here too.
    struct Text {
        std::string operator()(Failure f) const { return ProtectedFigure::describe(f); }
        std::string operator()(base::CryptoError e) const { return base::describe(e); }
        std::string operator()(base::FileError e) const { return base::describe(e); }
    };
    return std::visit(Text{}, cause);
}

base::Expected<bool, base::FileError> ProtectedFigure::isProtected(const std::filesystem::path& file) {
    // The leading :: picks the POSIX call over the class's own open(). O_NONBLOCK keeps the call
    // from waiting for a FIFO's writer.
    const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return base::Unexpected(base::fileErrorOf(errno));
    char head[6];
    std::size_t got = 0;
    // read() may deliver fewer bytes than asked for, so the loop runs until head is full, the data
    // ends or an error stops it.
    while (got < sizeof head) {
        const ssize_t n = ::read(fd.get(), head + got, sizeof head - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            // a FIFO nobody writes answers EAGAIN at once: not a protected file
            if (errno == EAGAIN) break;
            return base::Unexpected(base::fileErrorOf(errno));
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    // The count is compared first: a three-byte file gives false without memcmp reading unset
    // bytes of head.
    return got == tag.size() && std::memcmp(head, tag.data(), tag.size()) == 0;
}

base::Expected<base::SecretBytes, ProtectedFigure::Error> ProtectedFigure::open(base::ByteView data,
                                                                               const SymmetricKey& key) {
    if (data.size() < tag.size() || std::memcmp(data.data(), tag.data(), tag.size()) != 0)
        return base::Unexpected(Error{Failure::notProtected});
    const base::ByteView box = data.subspan(tag.size());
    // An empty plaintext still needs nonce and tag, so the shortest input that passes is 6 + 12 +
    // 16 = 34 bytes.
    if (box.size() < base::aesgcm::nonceSize + base::aesgcm::tagSize)
        return base::Unexpected(Error{base::CryptoError::incorrectParameterSize});
    auto plain = base::aesgcm::open(key.bytes(), box.first(base::aesgcm::nonceSize),
                                    box.subspan(base::aesgcm::nonceSize));
    // Whatever error the cipher reports is replaced by this single cause.
    if (!plain) return base::Unexpected(Error{base::CryptoError::authenticationFailure});
    return base::SecretBytes(std::move(*plain));
}

base::Expected<base::Bytes, base::CryptoError> ProtectedFigure::seal(base::ByteView plaintext,
                                                                     const SymmetricKey& key) {
    const base::Bytes nonce = base::randomBytes(base::aesgcm::nonceSize);
    auto sealed = base::aesgcm::seal(key.bytes(), nonce, plaintext);
    if (!sealed) return base::Unexpected(sealed.error());
    // open() relies on this order. A 100-byte plaintext becomes 6 + 12 + 100 + 16 = 134 bytes.
    base::Bytes out(tag.begin(), tag.end());
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.insert(out.end(), sealed->begin(), sealed->end());
    return out;
}

base::Expected<base::SecretBytes, ProtectedFigure::Error> ProtectedFigure::readPlaintext(
    const std::filesystem::path& file, const SymmetricKey& key) {
    auto bytes = base::readFile(file, maxFileBytes);
    if (!bytes) return base::Unexpected(Error{bytes.error()});
    auto plain = open(*bytes, key);
    return plain;
}

}  // namespace tessora
