/*
 * Keeps header fields as a plain list and finds names by a linear scan that ignores case, so
 * repeated fields and their order survive.
 */
#include "base/HttpHeaders.h"

#include <algorithm>
#include <cctype>

namespace tessora::base {

namespace {

// Taking the bytes as unsigned char matters: std::tolower is undefined for negative values other
// than EOF.
bool sameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

}  // namespace

void HttpHeaders::add(std::string name, std::string value) {
    m_entries.push_back({std::move(name), std::move(value)});
}

// An absent name gives nullopt, while a field present with an empty value gives an empty string.
std::optional<std::string> HttpHeaders::value(std::string_view name) const {
    for (const HttpHeader& header : m_entries) {
        if (sameName(header.name, name)) {
            return header.value;
        }
    }
    return std::nullopt;
}

std::vector<std::string> HttpHeaders::values(std::string_view name) const {
    std::vector<std::string> found;
    for (const HttpHeader& header : m_entries) {
        if (sameName(header.name, name)) {
            found.push_back(header.value);
        }
    }
    return found;
}

bool HttpHeaders::contains(std::string_view name) const {
    return std::ranges::any_of(m_entries,
                               [&](const HttpHeader& header) { return sameName(header.name, name); });
}

}  // namespace tessora::base
