#pragma once
// What a tolerant reader of a stored document left out, and where: readers of records enter a
// path segment for each member or list entry they descend into, and report an entry they drop or
// a record they cannot read with a short German reason ("Text statt Zahl"). The caller logs the
// notes and keeps a copy of the stored bytes before anything is lost for good.
// Thread: one reader at a time; the context belongs to one decode call.

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Expected.h"
#include "base/JsonReading.h"

namespace tessora::base {

// Why one record could not be read: its JSON path and the reason ("autoAwaySeconds: Text statt
// Zahl" reads as path "autoAwaySeconds", reason "Text statt Zahl").
struct DecodeFailure {
    std::string path;
    std::string reason;

    // "path: reason", or the reason alone at the document's root.
    std::string text() const { return path.empty() ? reason : path + ": " + reason; }
};

template <class T>
using Decoded = Expected<T, DecodeFailure>;

// Why a variant object (one key naming its case) without exactly one known case cannot be read;
// the wording stored documents' decoder has always used.
inline constexpr std::string_view invalidCaseCount = "Invalid number of keys found, expected one.";

// The member `key` of `object`, or nullptr when it is missing or null (null counts as missing).
const nlohmann::json* presentMember(const nlohmann::json& object, std::string_view key);

// "Text", "Zahl", "Wahrheitswert", "Liste", "Objekt", "null": how a reason names what it found.
std::string_view jsonKindName(const nlohmann::json& value);

class DecodeContext {
public:
    // Leaves its segment when destroyed.
    class Scope {
    public:
        explicit Scope(DecodeContext& context, std::string segment);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        DecodeContext& m_context;
    };

    [[nodiscard]] Scope enter(std::string_view key) { return Scope(*this, std::string(key)); }
    [[nodiscard]] Scope enter(std::size_t index) {
        return Scope(*this, "[" + std::to_string(index) + "]");
    }

    // "profiles[0].mask.areas[2]" for the segments entered so far.
    std::string path() const;

    // A failure at the current path, with `member` appended when given.
    DecodeFailure failure(std::string reason, std::string_view member = {}) const;
    // "Text statt Zahl" for a member of the wrong kind.
    DecodeFailure wrongKind(const nlohmann::json& found, std::string_view expected,
                            std::string_view member = {}) const;

    // The one key of a variant object that names a case among `cases`; unknown keys do not count.
    Decoded<std::string> singleCase(const nlohmann::json& object,
                                    std::initializer_list<std::string_view> cases) const;

    // Why member `key` of `object` could not be read as `expected`: "fehlt" when the getter found
    // nothing, else what stood there instead ("Text statt Zahl").
    DecodeFailure readFailure(JsonReadError error, const nlohmann::json& object,
                              std::string_view key, std::string_view expected) const;

    // Why `found` is no integer: "keine ganze Zahl" for a number with a fraction or out of range,
    // else what stood there instead of a number.
    DecodeFailure notAnInteger(const nlohmann::json& found, std::string_view member = {}) const;

    // An entry that was dropped while the rest of its list or map was kept.
    void dropped(const DecodeFailure& failure) { m_dropped.push_back(failure); }
    const std::vector<DecodeFailure>& droppedEntries() const { return m_dropped; }

    // Lists and maps read entry by entry: an entry whose reader fails is dropped and noted.
    template <class T, class Reader>
    std::vector<T> lenientList(const nlohmann::json& array, Reader&& read) {
        std::vector<T> result;
        if (!array.is_array()) return result;
        for (std::size_t i = 0; i < array.size(); ++i) {
            auto scope = enter(i);
            Decoded<T> entry = read(array[i]);
            if (entry) {
                result.push_back(std::move(entry).value());
            } else {
                dropped(entry.error());
            }
        }
        return result;
    }

    template <class T, class Reader>
    std::map<std::string, T> lenientMap(const nlohmann::json& object, Reader&& read) {
        std::map<std::string, T> result;
        if (!object.is_object()) return result;
        for (auto it = object.begin(); it != object.end(); ++it) {
            auto scope = enter(it.key());
            Decoded<T> entry = read(it.value());
            if (entry) {
                result.emplace(it.key(), std::move(entry).value());
            } else {
                dropped(entry.error());
            }
        }
        return result;
    }

private:
    std::vector<std::string> m_segments;
    std::vector<DecodeFailure> m_dropped;
};

}  // namespace tessora::base
