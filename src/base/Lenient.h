#pragma once
// Lenient lists and maps: a stored list or string-keyed map whose entries are read one by one,
// where an entry that cannot be read is dropped instead of failing the whole document (a file
// written by a newer version, or one damaged entry, keeps the rest). Called by record readers.
// Thread: any. The reader returns std::optional<T> or Expected<T, E>; no value means "drop".

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Expected.h"

namespace tessora::base {

namespace lenient_detail {

template <class Result>
struct Entry;

template <class T>
struct Entry<std::optional<T>> {
    using Type = T;
};

template <class T, class E>
struct Entry<Expected<T, E>> {
    using Type = T;
};

template <class Reader>
using EntryType =
    typename Entry<std::remove_cvref_t<std::invoke_result_t<Reader&, const nlohmann::json&>>>::Type;

}  // namespace lenient_detail

// The entries of `array` that `read` accepts, in order; empty when `array` is no array.
template <class Reader>
std::vector<lenient_detail::EntryType<Reader>> readLenientList(const nlohmann::json& array,
                                                               Reader read) {
    std::vector<lenient_detail::EntryType<Reader>> entries;
    if (!array.is_array()) {
        return entries;
    }
    entries.reserve(array.size());
    for (const auto& element : array) {
        if (auto entry = read(element)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

// The members of `object` whose values `read` accepts; empty when `object` is no object.
template <class Reader>
std::map<std::string, lenient_detail::EntryType<Reader>> readLenientMap(
    const nlohmann::json& object, Reader read) {
    std::map<std::string, lenient_detail::EntryType<Reader>> entries;
    if (!object.is_object()) {
        return entries;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (auto entry = read(it.value())) {
            entries.emplace(it.key(), std::move(*entry));
        }
    }
    return entries;
}

}  // namespace tessora::base
