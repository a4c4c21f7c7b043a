#include "NorvUpdateKit/StagedCopy.h"

#include <cerrno>
#include <cstring>

#include "NorvUpdateKit/TreeCopy.h"

namespace tessora::update {

namespace {

void removeQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace

base::Expected<void, SelfUpdateError> stageCheckedCopy(const std::filesystem::path& from,
                                                       const std::filesystem::path& to,
                                                       const TreeCheck& check) {
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(to, error))) {
        // Not ours to remove: whatever stands there was not made by this copy.
        return base::unexpected(SelfUpdateError::install(std::string("copy: ") + std::strerror(EEXIST)));
    }
    if (const auto copyError = copyTree(from, to)) {
        removeQuietly(to);
        return base::unexpected(
            SelfUpdateError::install("copy: " + std::string(std::strerror(copyError.value()))));
    }
    if (auto checked = check(to); !checked) {
        removeQuietly(to);
        return base::unexpected(SelfUpdateError::codeSignatureInvalid(checked.error()));
    }
    return {};
}

}  // namespace tessora::update
