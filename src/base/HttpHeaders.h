#pragma once
// HTTP header fields in the order and spelling they were given or received; names compare
// without case, a name may repeat. Request headers go on the wire exactly as listed.
// Thread: a plain value, no sharing rules of its own. Owns its strings.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessora::base {

struct HttpHeader {
    std::string name;
    std::string value;

    bool operator==(const HttpHeader&) const = default;
};

class HttpHeaders {
public:
    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<HttpHeader> headers) : m_entries(headers) {}

    void add(std::string name, std::string value);

    // The first value of `name`, compared without case.
    std::optional<std::string> value(std::string_view name) const;
    // Every value of `name` in order (Set-Cookie, Link, repeated custom fields).
    std::vector<std::string> values(std::string_view name) const;
    bool contains(std::string_view name) const;

    const std::vector<HttpHeader>& entries() const { return m_entries; }
    bool empty() const { return m_entries.empty(); }
    void clear() { m_entries.clear(); }

    bool operator==(const HttpHeaders&) const = default;

private:
    std::vector<HttpHeader> m_entries;
};

}  // namespace tessora::base
