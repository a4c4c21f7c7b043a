/*
 * Writes a BGRA image as a PNG file without compressing it. The rows are first gathered as RGBA
 * bytes, then wrapped in a zlib stream of stored blocks, and finally framed as chunks behind the
 * PNG signature. The whole file is built in memory before it is opened, so rejected arguments
 * leave an existing file untouched.
 */
#include "PngWriter.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

namespace tessora::tools {

namespace {

// A stored block gives its length in 16 bits, so longer data has to be split.
constexpr std::size_t maxStoredBlock = 65535;

// Table-driven CRC-32, one byte per step. Passing an earlier result as crc continues it over more
// data, since the inversion at the start undoes the one at the end.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            entries[n] = c;
        }
        return entries;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

// Most significant byte first, as PNG requires: a width of 640 becomes 00 00 02 80.
void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// The length counts the body alone, but the checksum covers type and body. typeAt marks where the
// type begins, because out already holds earlier parts of the file.
void putChunk(std::vector<std::uint8_t>& out, std::string_view type,
              const std::vector<std::uint8_t>& body) {
    putBigEndian(out, static_cast<std::uint32_t>(body.size()));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), body.begin(), body.end());
    putBigEndian(out, crc32(out.data() + typeAt, out.size() - typeAt));
}

}  // namespace

bool writeBgraPng(const std::string& path, const std::uint8_t* bgra, int width, int height,
                  std::size_t stride) {
    if (bgra == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    // Filter byte 0 before every row, RGBA after.
    std::vector<std::uint8_t> raw;
    raw.reserve(static_cast<std::size_t>(height) * (1 + static_cast<std::size_t>(width) * 4));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        // stride is in bytes and may exceed width * 4; padding at the end of a row is never read.
        const std::uint8_t* row = bgra + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* pixel = row + static_cast<std::size_t>(x) * 4;
            raw.insert(raw.end(), {pixel[2], pixel[1], pixel[0], pixel[3]});
        }
    }
    std::vector<std::uint8_t> zlib = {0x78, 0x01};
    // 100000 raw bytes give a block of 65535 with final flag 0, then one of 34465 with flag 1.
    for (std::size_t at = 0; at < raw.size() || at == 0; at += maxStoredBlock) {
        const std::size_t length = std::min(maxStoredBlock, raw.size() - at);
        const bool last = at + length >= raw.size();
        zlib.push_back(last ? 1 : 0);
        // Length and its complement go low byte first, unlike the PNG fields: 34465 is written as
        // A1 86 5E 79.
        zlib.insert(zlib.end(), {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                 static_cast<std::uint8_t>(~length), static_cast<std::uint8_t>(~length >> 8)});
        zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                    raw.begin() + static_cast<std::ptrdiff_t>(at + length));
        if (last) {
            break;
        }
    }
    // Adler-32 over the uncompressed bytes, filter bytes included. b must add the a just updated,
    // and the sum is stored high byte first.
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    putBigEndian(zlib, (b << 16) | a);

    std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    putBigEndian(header, static_cast<std::uint32_t>(width));
    putBigEndian(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
    putChunk(file, "IHDR", header);
    putChunk(file, "IDAT", zlib);
    putChunk(file, "IEND", {});

    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"),
                                                              &std::fclose);
    if (!out) {
        return false;
    }
    // The flush brings buffered write errors into the result, as the deleter discards what fclose
    // returns. On failure a partial file can remain.
    return std::fwrite(file.data(), 1, file.size(), out.get()) == file.size() &&
           std::fflush(out.get()) == 0;
}

}  // namespace tessora::tools
