/*
 * Tracks where a reader stands in a JSON document and words its failures with that position. Each
 * Scope pushes one path segment and pops it when destroyed, and the failure builders all end in
 * failure(), which renders the stack at that moment. A failure must therefore be built while the
 * scopes leading to it are still alive; afterwards it owns its text and no longer depends on the
 * stack.
 */
#include "base/DecodeContext.h"

namespace tessora::base {

std::string_view jsonKindName(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::string: return "Text";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "Zahl";
    case nlohmann::json::value_t::boolean: return "Wahrheitswert";
    case nlohmann::json::value_t::array: return "Liste";
    case nlohmann::json::value_t::object: return "Objekt";
    default: return "null";
    }
}

// The returned pointer refers into `object`, so it must not outlive it or a change that removes
// the member.
const nlohmann::json* presentMember(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// A value that is no object leaves the count at 0 and fails like an object without a known case.
// With cases "a" and "b", {"a":1,"x":2} yields "a", while {"a":1,"b":2} counts 2 and fails.
Decoded<std::string> DecodeContext::singleCase(const nlohmann::json& object,
                                               std::initializer_list<std::string_view> cases) const {
    std::string found;
    int count = 0;
    if (object.is_object()) {
        for (auto it = object.begin(); it != object.end(); ++it) {
            for (const std::string_view name : cases) {
                if (it.key() == name) {
                    found = it.key();
                    ++count;
                }
            }
        }
    }
    if (count != 1) return unexpected(failure(std::string(invalidCaseCount)));
    return found;
}

DecodeContext::Scope::Scope(DecodeContext& context, std::string segment) : m_context(context) {
    m_context.m_segments.push_back(std::move(segment));
}

// Removes whatever segment is last, so scopes must end in reverse order of entry, as block-local
// variables do.
DecodeContext::Scope::~Scope() { m_context.m_segments.pop_back(); }

std::string DecodeContext::path() const {
    std::string result;
    for (const std::string& segment : m_segments) {
        // Index segments attach without a dot: "profiles", "[0]", "mask" become
        // "profiles[0].mask".
        if (!result.empty() && segment.front() != '[') result += '.';
        result += segment;
    }
    return result;
}

DecodeFailure DecodeContext::failure(std::string reason, std::string_view member) const {
    std::string where = path();
    if (!member.empty()) {
        // At the root the path is empty, and the member stands without a leading dot.
        if (!where.empty()) where += '.';
        where += member;
    }
    return {std::move(where), std::move(reason)};
}

DecodeFailure DecodeContext::readFailure(JsonReadError error, const nlohmann::json& object,
                                         std::string_view key, std::string_view expected) const {
    // Besides choosing the reason, this guards the at() below, which throws for a non-object or an
    // absent key.
    if (error == JsonReadError::missing || !object.is_object() || !object.contains(key)) {
        return failure("fehlt", key);
    }
    return wrongKind(object.at(key), expected, key);
}

DecodeFailure DecodeContext::notAnInteger(const nlohmann::json& found,
                                          std::string_view member) const {
    // A number here has the right kind but not an integer value the reader could take, so "Zahl
    // statt Zahl" would explain nothing.
    if (found.is_number()) return failure("keine ganze Zahl", member);
    return wrongKind(found, "Zahl", member);
}

DecodeFailure DecodeContext::wrongKind(const nlohmann::json& found, std::string_view expected,
                                       std::string_view member) const {
    return failure(std::string(jsonKindName(found)) + " statt " + std::string(expected), member);
}

}  // namespace tessora::base
