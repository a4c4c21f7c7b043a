#pragma once
// Reading a key file for the tool: raw key bytes in a regular file that neither group nor others
// may read. The key stays in SecretBytes and is never printed.

#include <optional>
#include <string>

#include "CharacterRender/figure/SymmetricKey.h"

namespace tessora::figuredata {

// None, with the reason on stderr, when the file is missing, open to others, or no AES key.
std::optional<SymmetricKey> readKeyFile(const std::string& path);

}  // namespace tessora::figuredata
