// libFuzzer target for the LZFSE decoder: the output is sized from the stream's own headers,
// capped at 1 MiB, as a package entry is sized from its header before decoding.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CharacterRender/world/Lzfse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tessora::base::ByteView in(data, size);
    const auto total = tessora::lzfse::decodedSize(in);
    std::vector<std::uint8_t> out(total && *total <= (std::size_t(1) << 20) ? *total : std::size_t(1) << 20);
    const auto decoded = tessora::lzfse::decode(in, out);
    // a stream that decodes was also walkable by its headers, to the same size
    if (decoded && (!total || *decoded != *total)) __builtin_trap();
    return 0;
}
