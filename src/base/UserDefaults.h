#pragma once
// The application's typed configuration store ("settings.v1", "microphone.ownsDefault", …), kept
// in <config>/software.ombrelon.tessora/defaults.json and shared with other processes of the user.
// Thread: any (sperre); onChanged runs on the thread that made the change, after it was written.
// Reads never fail but tell a missing key from one of another kind; a set or remove that could not
// be written returns DefaultsError::writeFailed and leaves the store as it was.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/Bytes.h"
#include "base/Expected.h"

namespace tessora::base {

enum class DefaultsKind { data, text, flag, integer, real, list, map };

enum class DefaultsError {
    missing,
    wrongKind,
    writeFailed,
};

// German text for users and logs.
std::string describe(DefaultsError error);

class DefaultsValue;
using DefaultsList = std::vector<DefaultsValue>;
using DefaultsMap = std::map<std::string, DefaultsValue>;

// One stored value of any kind; lists and maps nest. Integers are 64-bit signed (wider unsigned
// values wrap), text is UTF-8 (invalid sequences are stored as U+FFFD).
class DefaultsValue {
public:
    DefaultsValue(Bytes data) : m_value(std::move(data)) {}
    DefaultsValue(std::string text) : m_value(std::move(text)) {}
    DefaultsValue(std::string_view text) : m_value(std::string(text)) {}
    DefaultsValue(const char* text) : m_value(std::string(text)) {}
    template <class B>
        requires std::is_same_v<B, bool>
    DefaultsValue(B flag) : m_value(flag) {}
    template <class I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
    DefaultsValue(I number) : m_value(static_cast<std::int64_t>(number)) {}
    template <class F>
        requires std::is_floating_point_v<F>
    DefaultsValue(F number) : m_value(static_cast<double>(number)) {}
    DefaultsValue(DefaultsList list) : m_value(std::move(list)) {}
    DefaultsValue(DefaultsMap map) : m_value(std::move(map)) {}

    DefaultsKind kind() const { return static_cast<DefaultsKind>(m_value.index()); }

    // The value when it is of that kind, else null.
    const Bytes* data() const { return std::get_if<Bytes>(&m_value); }
    const std::string* text() const { return std::get_if<std::string>(&m_value); }
    const bool* flag() const { return std::get_if<bool>(&m_value); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&m_value); }
    const double* real() const { return std::get_if<double>(&m_value); }
    const DefaultsList* list() const { return std::get_if<DefaultsList>(&m_value); }
    const DefaultsMap* map() const { return std::get_if<DefaultsMap>(&m_value); }

    bool operator==(const DefaultsValue& other) const { return m_value == other.m_value; }

private:
    // In the order of DefaultsKind.
    std::variant<Bytes, std::string, bool, std::int64_t, double, DefaultsList, DefaultsMap> m_value;
};

// The file is one JSON object, key → value, written so that every kind reads back as itself:
//   text "…"   flag true/false   integer 42   real 42.0 (always with a fraction or exponent;
//   {"real":"nan"|"inf"|"-inf"} for the non-finite)   list [ … ]   data {"data":"<base64>"}
//   map {"map":{"key": …}}
// An entry in any other form is kept as it is and reads as wrongKind. A file that is not such an
// object, not a regular file, or larger than 8 MiB reads as empty; the next write first renames
// it to defaults.json.<yyyyMMdd-HHmmss>[-N].corrupt, of which the newest five stay. Writers take
// flock on defaults.json.lock and re-read before they replace the file atomically, so no process
// loses another's key; readers re-read when the file's inode, size or times changed.
class UserDefaults {
public:
    // In memory only, for tests.
    UserDefaults();
    // Backed by `file`; its folder is created (0700) with the first write.
    explicit UserDefaults(std::filesystem::path file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    static UserDefaults inMemory() { return UserDefaults(); }
    static UserDefaults open(std::filesystem::path file) { return UserDefaults(std::move(file)); }
    // <config>/software.ombrelon.tessora/defaults.json
    static std::filesystem::path standardFile();
    static UserDefaults openStandard() { return UserDefaults(standardFile()); }

    // The file behind this store; nothing for an in-memory one.
    const std::optional<std::filesystem::path>& file() const { return m_file; }

    Expected<DefaultsKind, DefaultsError> kind(std::string_view key) const;
    Expected<DefaultsValue, DefaultsError> value(std::string_view key) const;
    Expected<Bytes, DefaultsError> data(std::string_view key) const;
    Expected<std::string, DefaultsError> text(std::string_view key) const;
    Expected<bool, DefaultsError> flag(std::string_view key) const;
    Expected<std::int64_t, DefaultsError> integer(std::string_view key) const;
    Expected<double, DefaultsError> real(std::string_view key) const;
    Expected<DefaultsList, DefaultsError> list(std::string_view key) const;
    Expected<DefaultsMap, DefaultsError> map(std::string_view key) const;
    // Every key, including those whose entry is of no known form.
    std::vector<std::string> keys() const;

    // Setting a key to the value it already has writes nothing and reports no change.
    Expected<void, DefaultsError> set(std::string_view key, DefaultsValue value);
    Expected<void, DefaultsError> setData(std::string_view key, ByteView data);
    Expected<void, DefaultsError> setText(std::string_view key, std::string_view text);
    Expected<void, DefaultsError> setFlag(std::string_view key, bool flag);
    Expected<void, DefaultsError> setInteger(std::string_view key, std::int64_t number);
    Expected<void, DefaultsError> setReal(std::string_view key, double number);
    Expected<void, DefaultsError> setList(std::string_view key, DefaultsList list);
    Expected<void, DefaultsError> setMap(std::string_view key, DefaultsMap map);
    Expected<void, DefaultsError> remove(std::string_view key);
    Expected<void, DefaultsError> removeAll();

    // Called once per key that changed, after the change is written. Set before other threads
    // use the store.
    std::function<void(const std::string& key)> onChanged;

private:
    struct Cache;

    template <class Apply>
    Expected<void, DefaultsError> change(Apply apply);
    // Brings the cache up to the file's current content; caller holds sperre.
    void refresh() const;

    std::optional<std::filesystem::path> m_file;
    mutable std::mutex sperre;
    std::unique_ptr<Cache> m_cache;
};

}  // namespace tessora::base
