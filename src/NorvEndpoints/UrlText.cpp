/*
 * Percent-encodes text for URL paths and queries and joins segments onto a URL. Both public
 * encoders run the same byte loop and differ in the predicate that says which bytes stay.
 * appendingPathComponent() encodes the component but copies the URL as it is, so the URL must
 * arrive already encoded.
 */
#include "NorvEndpoints/UrlText.h"

namespace tessora {

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool isSubDelim(unsigned char c) {
    return std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

// Works on bytes, so a UTF-8 "ä" becomes "%C3%A4". A "%" is encoded too: passing "%20" in again
// yields "%2520".
template <typename Keep>
std::string percentEncoded(std::string_view text, Keep keep) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char ch : text) {
        // Without the cast a byte above 0x7F could be negative, and the shift below would index
        // outside the digit table.
        const auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            encoded += ch;
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0x0F];
        }
    }
    return encoded;
}

}  // namespace

std::string percentEncodedPathComponent(std::string_view text) {
    return percentEncoded(text, [](unsigned char c) {
        return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@';
    });
}

std::string percentEncodedQueryValue(std::string_view text) {
    return percentEncoded(text, isUnreserved);
}

std::string appendingPathComponent(std::string_view url, std::string_view component, bool folder) {
    std::string result(url);
    if (!result.ends_with('/')) result += '/';
    result += percentEncodedPathComponent(component);
    if (folder) result += '/';
    return result;
}

}  // namespace tessora
