/*
 * Reads optional members and integer lists from JSON, keeping an absent value apart from one of
 * the wrong kind.
 */
#include "NorvFeedbackKit/FeedbackJson.h"

namespace tessora::feedback {
namespace {

// A missing member empties `out` and succeeds; any other error empties it and fails.
template <class T, class Read>
bool readOptionalWith(const nlohmann::json& object, std::string_view key, std::optional<T>& out,
                      Read read) {
    auto value = read(object, key);
    if (value) {
        out = std::move(*value);
        return true;
    }
    out.reset();
    return value.error() == base::JsonReadError::missing;
}

}  // namespace

bool readOptional(const nlohmann::json& object, std::string_view key,
                  std::optional<std::string>& out) {
    return readOptionalWith(object, key, out, base::getString);
}

bool readOptional(const nlohmann::json& object, std::string_view key,
                  std::optional<std::int64_t>& out) {
    return readOptionalWith(object, key, out, base::getInt);
}

// All or nothing by its result only: on a bad element `out` keeps the integers before it, so
// callers must drop it on false.
bool readIntegers(const nlohmann::json& list, std::vector<std::int64_t>& out) {
    if (!list.is_array()) return false;
    out.clear();
    out.reserve(list.size());
    for (const nlohmann::json& element : list) {
        const auto value = base::asInt(element);
        if (!value) return false;
        out.push_back(*value);
    }
    return true;
}

}  // namespace tessora::feedback
