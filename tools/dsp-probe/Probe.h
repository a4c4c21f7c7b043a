#pragma once
// Helpers shared by dsp-probe's subcommands: raw little-endian float32 mono in and out, and
// "--name value" options. Every failure throws ProbeError with a German text; main prints it and
// exits non-zero.

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dspprobe {

struct ProbeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// All of the stream as float32 LE; a trailing partial sample is an error.
std::vector<float> readSamples(std::FILE* stream);
std::vector<float> readSamplesFile(const std::string& path);
std::vector<float> readStdin();
void writeStdout(std::span<const float> samples);

// The arguments after the subcommand's name: "--name value" for the names in `valued`, bare
// "--name" for those in `flags`. Anything else is refused.
class Options {
public:
    Options(const std::vector<std::string>& arguments,
            std::initializer_list<std::string_view> valued,
            std::initializer_list<std::string_view> flags = {});

    bool has(std::string_view name) const;
    bool flag(std::string_view name) const;
    // The value as given; throws when the option is missing.
    std::string text(std::string_view name) const;
    // A number in C notation ("nan" and "inf" pass and are left for the caller to refuse).
    double number(std::string_view name) const;
    std::optional<double> optionalNumber(std::string_view name) const;
    // A whole number within [lowest, highest]; `fallback` when absent.
    std::int64_t integer(std::string_view name, std::int64_t fallback, std::int64_t lowest,
                         std::int64_t highest) const;

private:
    std::map<std::string, std::string, std::less<>> values_;
    std::map<std::string, bool, std::less<>> flags_;
};

}  // namespace dspprobe
