/*
 * Turns vcam-feed's arguments into a FeedOptions or a German text naming the first problem. parse
 * walks the arguments in name and value pairs and hands each value to the small readers above it,
 * which return nullopt for text they can't take in full. What concerns several options at once,
 * such as the required format and the two halves of a pause, is checked after the walk, so the
 * options may come in any order.
 */
#include "FeedOptions.h"

#include <cmath>
#include <cstdlib>

namespace tessora::vcamfeed {

namespace {

// Takes the whole text or nothing: for "1.5s" strtod stops at the "s", so the end check fails.
// Zero is allowed; negative, infinite and NaN values are not.
std::optional<double> seconds(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

// Reads R,G,B and returns B,G,R, the order solidBgr holds. "255,128,0" is cut at 3, 7 and the end
// at 9, and gives {0, 128, 255}.
std::optional<std::array<std::uint8_t, 3>> colour(const std::string& text) {
    std::array<std::int64_t, 3> rgb{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        // The first two parts need a comma after them, so "1,2" fails at the second; the third
        // runs to the end of the text.
        const std::size_t stop = i + 1 < rgb.size() ? text.find(',', start) : text.size();
        if (stop == std::string::npos)
            return std::nullopt;
        const auto value = readDecimal(std::string_view(text).substr(start, stop - start));
        if (!value || *value < 0 || *value > 255)
            return std::nullopt;
        rgb[i] = *value;
        start = stop + 1;
    }
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(rgb[2]),
                                       static_cast<std::uint8_t>(rgb[1]),
                                       static_cast<std::uint8_t>(rgb[0])};
}

}  // namespace

base::Expected<FeedOptions, std::string> parse(const std::vector<std::string>& arguments) {
    FeedOptions options;
    bool haveFormat = false;
    std::optional<double> pauseFor;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        // Each option takes a value, so a last name standing alone is an error. If an option is
        // repeated, the later value wins.
        if (i + 1 >= arguments.size())
            return base::unexpected(name + " ohne Wert");
        const std::string& value = arguments[++i];
        if (name == "--format") {
            const auto format = StreamFormatSpec::parse(value);
            if (!format)
                return base::unexpected("--format " + value + ": kein Format WxH@F");
            options.format = *format;
            haveFormat = true;
        } else if (name == "--solid") {
            options.solidBgr = colour(value);
            if (!options.solidBgr)
                return base::unexpected("--solid " + value + ": keine Farbe R,G,B (0…255)");
        } else if (name == "--pause-after" || name == "--pause-for") {
            const auto read = seconds(value);
            if (!read)
                return base::unexpected(name + " " + value + ": keine Sekundenzahl");
            (name == "--pause-after" ? options.pauseAfter : pauseFor) = read;
        } else if (name == "--socket-dir") {
            options.socketDirectory = value;
        } else {
            return base::unexpected("unbekannte Option " + name);
        }
    }
    if (!haveFormat)
        return base::unexpected("--format fehlt");
    // One without the other has no meaning: a start without a length, or a length without a start.
    if (options.pauseAfter.has_value() != pauseFor.has_value())
        return base::unexpected("--pause-after und --pause-for gehören zusammen");
    options.pauseFor = pauseFor.value_or(0);
    return options;
}

}  // namespace tessora::vcamfeed
