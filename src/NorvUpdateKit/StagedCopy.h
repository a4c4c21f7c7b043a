#pragma once
// Staging proper: the checked tree copied to its staged place and checked again there. A copy
// that fails, or fails its check, is removed at once, so nothing unverified waits beside DEST to
// be swapped in or run. The self-updater's last step. Thread: any; blocks.

#include <filesystem>
#include <functional>
#include <string>

#include "NorvUpdateKit/SelfUpdater.h"
#include "base/Expected.h"

namespace tessora::update {

using TreeCheck = std::function<base::Expected<void, std::string>(const std::filesystem::path&)>;

// install("copy: <strerror>") when `to` exists already (left alone) or the copy fails;
// codeSignatureInvalid(<check's reason>) when the copy fails `check`.
base::Expected<void, SelfUpdateError> stageCheckedCopy(const std::filesystem::path& from,
                                                       const std::filesystem::path& to,
                                                       const TreeCheck& check);

}  // namespace tessora::update
