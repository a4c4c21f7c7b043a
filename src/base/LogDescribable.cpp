#include "base/LogDescribable.h"

namespace tessora::base {

std::string logDescription(const std::error_code& error) {
    const std::error_category& category = error.category();
    // errno values reach us in both categories (std::errc and std::system_error from the
    // system's calls); on Linux they are one numbering.
    const bool posix = category == std::generic_category() || category == std::system_category();
    std::string text = posix ? std::string("POSIX") : std::string(category.name());
    text += ' ';
    text += std::to_string(error.value());
    text += ": ";
    text += error.message();
    return text;
}

std::string logDescription(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return logDescription(system->code());
    }
    return std::string("std 0: ") + error.what();
}

}  // namespace tessora::base
