/*
 * Finds the PRETTY_NAME value in an os-release text and undoes its shell-style quoting. The
 * overload without arguments picks the file and passes its bytes to the one that walks the lines.
 * unquote() returns nothing for a malformed value, which leaves the result of an earlier line in
 * place.
 */
#include "base/OsRelease.h"

#include "base/Files.h"
#include "base/Utf8.h"

namespace tessora::base {
namespace {

// One os-release value; none when its quoting is broken.
std::optional<std::string> unquote(std::string_view value) {
    // An empty value is valid and differs from a broken one, which gives none.
    if (value.empty()) return std::string();
    const char quote = value.front();
    if (quote != '"' && quote != '\'') {
        // Unquoted values may not hold shell specials or blanks.
        if (value.find_first_of(" \t\"'\\$`") != std::string_view::npos) return std::nullopt;
        return std::string(value);
    }
    // Without the size test a lone quote would count as its own closing quote.
    if (value.size() < 2 || value.back() != quote) return std::nullopt;
    const std::string_view inner = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        // Escaped quotes are skipped below, so a quote met here ends the value too early, as in
        // "a"b".
        if (c == quote) return std::nullopt;
        if (quote == '"' && c == '\\') {
            // A backslash in last place escapes the closing quote, so the value is unterminated.
            if (i + 1 >= inner.size()) return std::nullopt;
            const char next = inner[i + 1];
            if (next == '"' || next == '\\' || next == '$' || next == '`') {
                out += next;
                ++i;
                continue;
            }
        }
        // A backslash before any other character is kept, so \n stays two characters.
        out += c;
    }
    return out;
}

}  // namespace

std::optional<std::string> osReleasePrettyName(std::string_view text) {
    constexpr std::string_view key = "PRETTY_NAME=";
    std::optional<std::string> found;
    std::size_t start = 0;
    while (start < text.size()) {
        // On a last line without a newline, find() gives npos and min() turns it into the text
        // length; start then passes the end and the loop stops.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.starts_with(key)) continue;
        // A later assignment wins, as in the shell that the format is made for.
        if (auto value = unquote(line.substr(key.size()))) found = alsUtf8(*value);
    }
    return found;
}

std::optional<std::string> osReleasePrettyName() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        const auto bytes = readFile(path, 64 << 10);
        if (!bytes) continue;
        // The first file that can be read decides, even when it gives no name.
        return osReleasePrettyName(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    return std::nullopt;
}

}  // namespace tessora::base
