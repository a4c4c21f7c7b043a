#pragma once
// Whether the running program lies where it was installed. Linux packages install into the
// prefix, so there is no offer to move the program. Thread: any.

#include <filesystem>

namespace tessora {

// Would show the offer to move the program; Linux has none, so it says false (logged once).
bool checkAppLocation();

// The real path of `exe` lies below `prefix`: a plain prefix test on prefix + "/", so a sibling
// folder whose name merely begins with the prefix's does not count.
bool inApplications(const std::filesystem::path& exe, const std::filesystem::path& prefix);

// The install prefix this build was configured with (CMAKE_INSTALL_PREFIX).
std::filesystem::path installPrefix();

}  // namespace tessora
