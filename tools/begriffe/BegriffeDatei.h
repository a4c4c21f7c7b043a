#pragma once
// The term files the subcommands take: a JSON array of term records as the settings store them
// ("id" may be missing). Thread: main.

#include <optional>
#include <string>
#include <vector>

#include "NorvKamera/terms/Begriff.h"

namespace tessora::begriffe {

// The terms of the file, in order; none (and the reason on stderr) when it cannot be read or a
// record cannot be decoded.
std::optional<std::vector<Begriff>> liesBegriffe(const std::string& pfad);

}  // namespace tessora::begriffe
