/*
 * Supplies the version and build number from the build's text values; the number is parsed on the
 * first call and kept.
 */
#include "NorvKamera/core/AppVersion.h"

#include <charconv>

namespace tessora {

std::int64_t buildNumberFrom(const std::optional<std::string>& text) {
    if (!text || text->empty()) return 0;
    std::string_view digits = *text;
    // from_chars takes a "-" but no "+".
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        // Without the second test, "+-5" would lose its plus and be read as -5.
        if (digits.empty() || digits.front() == '-') return 0;
    }
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // A parse that stops early counts as a failure: "12a" gives 0, not 12.
    if (error != std::errc() || end != digits.data() + digits.size()) return 0;
    return number;
}

std::string appBuildText() { return TESSORA_BUILD; }

std::string appVersionText() { return TESSORA_VERSION; }

std::int64_t appBuildNumber() {
    static const std::int64_t number = buildNumberFrom(appBuildText());
    return number;
}

}  // namespace tessora
