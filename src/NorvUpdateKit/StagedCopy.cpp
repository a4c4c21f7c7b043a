/*
 * Stages an update tree as copy, then check, where either failure removes the new tree before the
 * error is returned, so a caller finds a checked copy or an error.
 */
#include "NorvUpdateKit/StagedCopy.h"

#include <cerrno>
#include <cstring>

#include "NorvUpdateKit/TreeCopy.h"

namespace tessora::update {

base::Expected<void, SelfUpdateError> stageCheckedCopy(const std::filesystem::path& from,
                                                       const std::filesystem::path& to,
                                                       const TreeCheck& check) {
    std::error_code error;
    // symlink_status looks at the name itself, so even a link whose target is gone counts as
    // existing.
    if (std::filesystem::exists(std::filesystem::symlink_status(to, error))) {
        // Not ours to remove: whatever stands there was not made by this copy.
        return base::unexpected(SelfUpdateError::install(std::string("copy: ") + std::strerror(EEXIST)));
    }
    if (const auto copyError = copyTree(from, to)) {
        removeTree(to);
        return base::unexpected(
            SelfUpdateError::install("copy: " + std::string(std::strerror(copyError.value()))));
    }
    // The check reads the copy, not the source, so damage done while copying is caught as well.
    if (auto checked = check(to); !checked) {
        removeTree(to);
        return base::unexpected(SelfUpdateError::codeSignatureInvalid(checked.error()));
    }
    return {};
}

}  // namespace tessora::update
