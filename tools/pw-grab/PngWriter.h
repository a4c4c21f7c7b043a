#pragma once
// A BGRA picture as an RGBA PNG file, with stored (uncompressed) deflate blocks: enough for a
// development tool's snapshot, and no image library to carry. Thread: any. false on an I/O error.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessora::tools {

bool writeBgraPng(const std::string& path, const std::uint8_t* bgra, int width, int height,
                  std::size_t stride);

}  // namespace tessora::tools
