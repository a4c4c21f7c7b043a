#pragma once
// Whole standard input and output as bytes, for the tool's filter-style subcommands.

#include <optional>

#include "base/Bytes.h"

namespace tessora::figuredata {

// None (with the reason on stderr) on a read error or more than `maxBytes`.
std::optional<base::Bytes> readStandardInput(std::size_t maxBytes);
// False (with the reason on stderr) when stdout does not take every byte.
bool writeStandardOutput(base::ByteView bytes);

}  // namespace tessora::figuredata
