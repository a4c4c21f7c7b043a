#pragma once
// Percent-encoding of URL parts (RFC 3986), shared by the endpoint table and the clients that
// build request paths and tracked links. Thread: any; pure functions.

#include <string>
#include <string_view>

namespace tessora {

// One path segment: RFC 3986 unreserved characters, sub-delims, ":" and "@" stay; every other
// byte (a "/" included, so the text stays one segment) becomes "%XX" with upper-case hex digits.
std::string percentEncodedPathComponent(std::string_view text);

// A query item's name or value: only unreserved characters stay, so that "&", "=", "+", "#" and
// the like in the text arrive as written.
std::string percentEncodedQueryValue(std::string_view text);

// url + the encoded component (+ "/" when folder), with a "/" put between them unless url
// already ends in one.
std::string appendingPathComponent(std::string_view url, std::string_view component,
                                   bool folder = false);

}  // namespace tessora
