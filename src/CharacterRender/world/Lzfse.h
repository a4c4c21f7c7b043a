#pragma once
// LZFSE, the compression of world package entries: a decoder for all five block kinds (end, raw,
// LZVN, and the two FSE headers) and an encoder that writes raw and LZVN blocks. Damaged input
// is an `LzfseError`, never a read out of bounds or an allocation: the decoder writes only into
// the caller's buffer, sized beforehand from `decodedSize` and the caller's own cap.
// Thread: any; pure functions of their arguments.

#include <cstddef>
#include <span>
#include <string>

#include "base/Bytes.h"
#include "base/Expected.h"

namespace tessora {

struct LzfseError {
    enum class Kind {
        damaged,     // the stream breaks the format; `reason` says where
        outputFull,  // the stream decodes to more than the buffer holds
    };
    Kind kind = Kind::damaged;
    std::string reason;

    static LzfseError damaged(std::string reason) { return {Kind::damaged, std::move(reason)}; }
    static LzfseError outputFull() { return {Kind::outputFull, {}}; }
    std::string describe() const {
        return kind == Kind::outputFull ? std::string("LZFSE-Daten sind größer als erwartet.")
                                        : "LZFSE-Daten beschädigt: " + reason;
    }
    friend bool operator==(const LzfseError&, const LzfseError&) = default;
};

namespace lzfse {

// Decodes one complete stream (ending in "bvx$" with nothing after it) into `out`, returning the
// number of bytes written. A stream larger than `out` fails with `outputFull`.
base::Expected<std::size_t, LzfseError> decode(base::ByteView in, std::span<std::uint8_t> out);

// The sum of the blocks' raw sizes, walking the block headers only.
base::Expected<std::size_t, LzfseError> decodedSize(base::ByteView in);

// A complete stream: raw blocks for tiny or incompressible input, else LZVN blocks of at most
// 1 MiB of input each, then the end block.
base::Bytes encode(base::ByteView in);

}  // namespace lzfse
}  // namespace tessora
