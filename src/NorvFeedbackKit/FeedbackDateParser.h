#pragma once
// Reads the service's time stamps: ISO 8601 internet date-times, "Z" or a "±hh:mm" (or
// "±hhmm") offset, none meaning UTC, with an optional fraction read to milliseconds. Strict
// ASCII; anything else gives none. Also writes our own UTC stamps and reads HTTP dates.
// Thread: any; pure functions. Dates are wall-clock seconds since the epoch.

#include <optional>
#include <string>
#include <string_view>

namespace tessora::feedback {

struct FeedbackDateParser {
    FeedbackDateParser() = delete;

    // Trims White_Space first; an empty text gives none.
    static std::optional<double> parse(std::string_view text);

    // "2024-05-01T10:00:00Z": whole seconds, truncated.
    static std::string formatInternetDate(double seconds);

    // An IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"; none for any other form.
    static std::optional<double> parseHttpDate(std::string_view text);
};

}  // namespace tessora::feedback
