#pragma once
// The folder of the running program (/proc/self/exe), from which the build tree and the
// installed layout both reach their read-only files as ../share/tessora. The interpreter's
// configuration build and the voice samples use it. Thread: any. Empty when the link cannot be
// read.

#include <filesystem>

namespace tessora {

std::filesystem::path programmOrdner();

}  // namespace tessora
