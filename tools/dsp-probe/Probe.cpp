/*
 * Turns raw float32 streams into sample vectors and back, and parses the options of the
 * subcommands. Samples are put together and taken apart byte by byte, so the stream is
 * little-endian on any host. An Options object sorts its arguments into two maps when it is built;
 * the getters look things up there and convert on request, so a malformed number shows up when it
 * is asked for, not at parsing.
 */
#include "Probe.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

namespace dspprobe {

std::vector<float> readSamples(std::FILE* stream) {
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, stream);
        bytes.insert(bytes.end(), chunk, chunk + got);
        // A short read means end of input or an error, and only ferror below tells which.
        if (got < sizeof chunk) break;
    }
    if (std::ferror(stream)) {
        throw ProbeError(std::string("Eingabe nicht lesbar: ") + std::strerror(errno));
    }
    if (bytes.size() % 4 != 0) {
        throw ProbeError("Eingabe endet mitten in einem Abtastwert (" +
                         std::to_string(bytes.size()) + " Bytes sind kein Vielfaches von 4)");
    }
    std::vector<float> samples(bytes.size() / 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const unsigned char* b = bytes.data() + 4 * i;
        // The bytes 00 00 80 3F give 0x3F800000, which is 1.0.
        const std::uint32_t bits = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                                   std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
        samples[i] = std::bit_cast<float>(bits);
    }
    return samples;
}

std::vector<float> readSamplesFile(const std::string& path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               &std::fclose);
    if (!file) {
        throw ProbeError("Datei „" + path + "“ nicht lesbar: " + std::strerror(errno));
    }
    return readSamples(file.get());
}

std::vector<float> readStdin() { return readSamples(stdin); }

void writeStdout(std::span<const float> samples) {
    std::vector<unsigned char> bytes(samples.size() * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(samples[i]);
        for (int b = 0; b < 4; ++b) bytes[4 * i + static_cast<std::size_t>(b)] =
            static_cast<unsigned char>(bits >> (8 * b));
    }
    // The flush is part of the check: a full disk may show only when the buffered bytes go out.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0) {
        throw ProbeError(std::string("Ausgabe nicht schreibbar: ") + std::strerror(errno));
    }
}

// Flags are looked up first and take no value. A valued option takes the next argument whatever it
// looks like, so "--ms -5" hands on "-5". When an option is repeated, the last value stays.
Options::Options(const std::vector<std::string>& arguments,
                 std::initializer_list<std::string_view> valued,
                 std::initializer_list<std::string_view> flags) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view arg = arguments[i];
        if (std::find(flags.begin(), flags.end(), arg) != flags.end()) {
            flags_[std::string(arg)] = true;
            continue;
        }
        if (std::find(valued.begin(), valued.end(), arg) == valued.end()) {
            throw ProbeError("unbekannte Angabe „" + std::string(arg) + "“");
        }
        if (i + 1 >= arguments.size()) throw ProbeError(std::string(arg) + " ohne Wert");
        values_[std::string(arg)] = arguments[++i];
    }
}

// Looks only at valued options; for a bare one use flag, as has gives false.
bool Options::has(std::string_view name) const { return values_.find(name) != values_.end(); }

bool Options::flag(std::string_view name) const { return flags_.find(name) != flags_.end(); }

std::string Options::text(std::string_view name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) throw ProbeError(std::string(name) + " fehlt");
    return it->second;
}

double Options::number(std::string_view name) const {
    const std::string value = text(name);
    double number = 0;
    const char* end = value.data() + value.size();
    // from_chars ignores the locale and skips no blanks; comparing ptr with end refuses a number
    // with text after it, such as "48k".
    const auto result = std::from_chars(value.data(), end, number);
    if (value.empty() || result.ec != std::errc() || result.ptr != end) {
        throw ProbeError(std::string(name) + ": „" + value + "“ ist keine Zahl");
    }
    return number;
}

std::optional<double> Options::optionalNumber(std::string_view name) const {
    if (!has(name)) return std::nullopt;
    return number(name);
}

// The range applies to a given value only; fallback comes back unchecked. "1.5" stops at the point
// and is refused as not whole.
std::int64_t Options::integer(std::string_view name, std::int64_t fallback, std::int64_t lowest,
                              std::int64_t highest) const {
    if (!has(name)) return fallback;
    const std::string value = text(name);
    std::int64_t number = 0;
    const char* end = value.data() + value.size();
    const auto result = std::from_chars(value.data(), end, number);
    if (value.empty() || result.ec != std::errc() || result.ptr != end) {
        throw ProbeError(std::string(name) + ": „" + value + "“ ist keine ganze Zahl");
    }
    if (number < lowest || number > highest) {
        throw ProbeError(std::string(name) + " " + value + " liegt nicht zwischen " +
                         std::to_string(lowest) + " und " + std::to_string(highest));
    }
    return number;
}

}  // namespace dspprobe
