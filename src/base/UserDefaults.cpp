/*
 * Stores typed settings as one JSON object, cached in memory and, when the store has a file,
 * shared with other processes through it. A read takes sperre, lets refresh compare the file's
 * identity with the cached one and parse again if it differs, then turns the entry found into a
 * typed value with decode. Setters and removals meet in change, which adds a file lock to the
 * mutex, refreshes, edits a copy of the document, writes it and only then makes it the cache. A
 * damaged file reads as empty and is renamed aside just before the next write. The change callback
 * runs after both locks are released.
 */
#include "base/UserDefaults.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/Base64.h"
#include "base/Files.h"
#include "base/KeptCopy.h"
#include "base/Log.h"
#include "base/Paths.h"
#include "base/UniqueFd.h"

namespace tessora::base {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr Log log{"software.ombrelon.tessora", "model"};

using FileDescriptor = UniqueFd;

// What a file looked like when we read it. Every write renames a new inode into place, so a
// change of inode alone already tells another process wrote; size and times cover editors that
// rewrite in place.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    // The system sets the status change time itself, so an in-place rewrite that keeps the size
    // and puts the modification time back still shows here.
    timespec changed{};

    static FileIdentity of(const struct stat& status) {
        return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
    }
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// Data, maps and non-finite reals are wrapped in a one-member object, because plain JSON would
// confuse them with something else. A map whose single key is "data" becomes {"map":{"data":…}}
// and so is not read back as bytes. Lists and maps recurse, so nested values follow the same
// rules.
Json encode(const DefaultsValue& value) {
    switch (value.kind()) {
        case DefaultsKind::data: return Json{{"data", encodeBase64(*value.data())}};
        case DefaultsKind::text: return Json(*value.text());
        case DefaultsKind::flag: return Json(*value.flag());
        case DefaultsKind::integer: return Json(*value.integer());
        case DefaultsKind::real: {
            const double number = *value.real();
            // JSON has no NaN or infinity and the library would write null for them, which decode
            // refuses; hence the words.
            if (std::isnan(number)) return Json{{"real", "nan"}};
            if (std::isinf(number)) return Json{{"real", number > 0 ? "inf" : "-inf"}};
            return Json(number);
        }
        case DefaultsKind::list: {
            Json array = Json::array();
            for (const auto& item : *value.list()) array.push_back(encode(item));
            return array;
        }
        case DefaultsKind::map: {
            Json object = Json::object();
            for (const auto& [key, item] : *value.map()) object[key] = encode(item);
            return Json{{"map", std::move(object)}};
        }
    }
    // Reached only for a kind outside the enum; decode refuses the resulting null.
    return Json();
}

// The JSON writer refuses text that is not UTF-8; such text is stored with U+FFFD in place of
// the broken sequences, and the cache holds the same form as the file.
Json storable(Json json) {
    // This dump is only a test: it throws type_error on ill-formed UTF-8 anywhere in the value,
    // nested texts and map keys included.
    try {
        (void)json.dump();
        return json;
    } catch (const Json::type_error&) {
        // Writing with replacement and parsing the result again gives a value that equals what a
        // later read of the file would produce.
        return Json::parse(json.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

// A single-member object {"<tag>": …}, the form data, maps and non-finite reals take.
const Json* tagged(const Json& json, const char* tag) {
    // The size test matters: {"data":"…","x":1} is no tagged form and stays an unknown entry. The
    // returned pointer points into `json`, so it is valid only as long as that object is.
    if (!json.is_object() || json.size() != 1) return nullptr;
    const auto found = json.find(tag);
    return found != json.end() ? &*found : nullptr;
}

// The inverse of encode; nullopt means the entry has none of the forms encode writes, and value
// turns that into wrongKind.
std::optional<DefaultsValue> decode(const Json& json) {
    switch (json.type()) {
        case Json::value_t::string: return DefaultsValue(json.get<std::string>());
        case Json::value_t::boolean: return DefaultsValue(json.get<bool>());
        case Json::value_t::number_integer: return DefaultsValue(json.get<std::int64_t>());
        // The parser gives non-negative whole numbers as unsigned, so a stored 42 arrives here
        // after a reload, though it was a signed number when it was set. 9223372036854775807 still
        // fits; one more is refused instead of wrapping to a negative number.
        case Json::value_t::number_unsigned: {
            const auto number = json.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return std::nullopt;
            }
            return DefaultsValue(static_cast<std::int64_t>(number));
        }
        case Json::value_t::number_float: return DefaultsValue(json.get<double>());
        case Json::value_t::array: {
            DefaultsList list;
            list.reserve(json.size());
            for (const auto& item : json) {
                auto value = decode(item);
                // One unreadable element makes the whole list unreadable; dropping it would
                // silently shift the positions of the others.
                if (!value) return std::nullopt;
                list.push_back(std::move(*value));
            }
            return DefaultsValue(std::move(list));
        }
        case Json::value_t::object:
            // A tag whose member has the wrong type falls through the remaining tests to the
            // nullopt at the end.
            if (const auto* data = tagged(json, "data"); data != nullptr && data->is_string()) {
                auto bytes = decodeBase64(data->get_ref<const std::string&>());
                if (!bytes) return std::nullopt;
                return DefaultsValue(std::move(*bytes));
            }
            if (const auto* map = tagged(json, "map"); map != nullptr && map->is_object()) {
                DefaultsMap values;
                for (const auto& [key, item] : map->items()) {
                    auto value = decode(item);
                    if (!value) return std::nullopt;
                    values.emplace(key, std::move(*value));
                }
                return DefaultsValue(std::move(values));
            }
            if (const auto* real = tagged(json, "real"); real != nullptr && real->is_string()) {
                const auto& word = real->get_ref<const std::string&>();
                if (word == "nan") return DefaultsValue(std::numeric_limits<double>::quiet_NaN());
                if (word == "inf") return DefaultsValue(std::numeric_limits<double>::infinity());
                if (word == "-inf") return DefaultsValue(-std::numeric_limits<double>::infinity());
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// Far above any real document; a file that goes on past it (a link to /dev/zero, a runaway
// writer) is refused as unreadable instead of read into memory.
constexpr std::size_t maxDocumentBytes = 8u << 20;
// Damaged documents kept beside the file; the oldest go first.
constexpr std::size_t keptDamagedCopies = 5;
constexpr std::string_view damagedSuffix = ".corrupt";


// Appends to the name itself and adds no separator: "defaults.json" with ".lock" gives
// "defaults.json.lock" in the same folder. Renaming to such a name therefore stays within that
// folder.
fs::path besideFile(const fs::path& file, std::string_view suffix) {
    fs::path beside = file;
    beside += suffix;
    return beside;
}

// "<file>.<yyyyMMdd-HHmmss>[-N].corrupt": its stamp and counter (1 without one), when `name` is
// such a copy of `file`.
std::optional<std::pair<std::string, int>> damagedCopyOrder(const fs::path& file,
                                                            const std::string& name) {
    const std::string prefix = file.filename().string() + ".";
    constexpr std::size_t stampLength = 15;
    if (!name.starts_with(prefix) || !name.ends_with(damagedSuffix)) return std::nullopt;
    // Prefix and suffix may share a dot. For "defaults.json.corrupt" the length is 21 - 14 - 8,
    // which wraps to npos; substr then yields "corrupt", whose 7 characters fail the length test
    // below.
    const std::string middle =
        name.substr(prefix.size(), name.size() - prefix.size() - damagedSuffix.size());
    // The length is tested first, so that index 8, the hyphen between date and time, exists.
    if (middle.size() < stampLength || middle[8] != '-') return std::nullopt;
    const std::string stamp = middle.substr(0, stampLength);
    const std::string rest = middle.substr(stampLength);
    int counter = 1;
    if (!rest.empty()) {
        // A hyphen and one to three digits, matching the counters below 1000 that damagedCopyPath
        // hands out; the limit also keeps the sum below from overflowing. "-12" gives 1 * 10 + 2 =
        // 12.
        if (rest.size() < 2 || rest[0] != '-' || rest.size() > 4) return std::nullopt;
        counter = 0;
        for (const char c : rest.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            counter = counter * 10 + (c - '0');
        }
    }
    for (std::size_t i = 0; i < stampLength; ++i) {
        if (i != 8 && (stamp[i] < '0' || stamp[i] > '9')) return std::nullopt;
    }
    // The stamp has a fixed width, so comparing it as text orders by time. The counter is a number
    // because as text "-10" would sort before "-9".
    return std::pair{stamp, counter};
}

// A free name for the damaged file, with the time it was put aside; within one second after
// every copy of that second, so that the order of the names stays the order of the damages.
std::optional<fs::path> damagedCopyPath(const fs::path& file) {
    const std::string stamp = copyStamp(static_cast<double>(::time(nullptr)));
    // Starts after the highest counter of this second, not at the first gap: with copies 1 and 3
    // present the next one is 4, even though 2 is free.
    int first = 1;
    std::error_code error;
    // A folder that cannot be listed just ends the loop; the test of each name below still keeps
    // an existing copy from being chosen.
    for (fs::directory_iterator it(file.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        const auto order = damagedCopyOrder(file, it->path().filename().string());
        if (order && order->first == stamp) first = std::max(first, order->second + 1);
    }
    for (int counter = first; counter < 1000; ++counter) {
        std::string suffix = "." + stamp;
        if (counter > 1) suffix += "-" + std::to_string(counter);
        suffix += damagedSuffix;
        const fs::path path = besideFile(file, suffix);
        struct stat status {};
        // rename would silently replace a file of this name, so only a definite ENOENT counts as
        // free. lstat does not follow links, so a dangling link counts as taken too.
        if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT) return path;
    }
    return std::nullopt;
}

// Keeps the newest few damaged copies. Only files and links go; a folder that once stood in the
// file's place is left as it is.
void pruneDamagedCopies(const fs::path& file) {
    std::vector<std::pair<std::pair<std::string, int>, fs::path>> copies;
    std::error_code error;
    for (fs::directory_iterator it(file.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        const auto order = damagedCopyOrder(file, it->path().filename().string());
        if (!order) continue;
        // The type is that of the entry itself, not of a link's target. Entries of other types are
        // left out before counting, so they do not use up one of the kept places.
        const auto type = it->symlink_status(error).type();
        if (type != fs::file_type::regular && type != fs::file_type::symlink) continue;
        copies.emplace_back(*order, it->path());
    }
    if (copies.size() <= keptDamagedCopies) return;
    // Pairs compare by stamp, then counter, which puts the oldest copy first.
    std::sort(copies.begin(), copies.end());
    // With 7 copies, i takes the values 0 and 1 and the newest 5 remain. A copy that cannot be
    // removed is skipped and comes up again at the next pruning.
    for (std::size_t i = 0; i + keptDamagedCopies < copies.size(); ++i) {
        if (::unlink(copies[i].second.c_str()) == 0) {
            log.notice("Älteste beschädigte Einstellungen entfernt: %{public}s",
                       copies[i].second.string());
        }
    }
}

}  // namespace

std::string describe(DefaultsError error) {
    switch (error) {
        case DefaultsError::missing: return "Kein Wert gespeichert";
        case DefaultsError::wrongKind: return "Der gespeicherte Wert hat eine andere Art";
        case DefaultsError::writeFailed: return "Die Einstellungen konnten nicht gesichert werden";
    }
    return "Unbekannter Fehler der Einstellungen";
}

// Guarded by sperre. The store holds it through a pointer, which lets the const refresh change it
// and keeps the JSON library out of the header.
struct UserDefaults::Cache {
    Json document = Json::object();
    // False makes the next refresh read the file whatever the identity says.
    bool loaded = false;
    // Of the file the document was read from; nothing while there is no file.
    std::optional<FileIdentity> identity;
    // The file exists but is unreadable or not a defaults document.
    bool damaged = false;
};

UserDefaults::UserDefaults() : m_cache(std::make_unique<Cache>()) { m_cache->loaded = true; }

// Touches no file; the first read or change loads it through refresh.
UserDefaults::UserDefaults(std::filesystem::path file)
    : m_file(std::move(file)), m_cache(std::make_unique<Cache>()) {}

// Defined here because destroying the unique_ptr needs the complete Cache, which the header only
// declares.
UserDefaults::~UserDefaults() = default;

fs::path UserDefaults::standardFile() { return Paths::applicationConfig() / "defaults.json"; }

void UserDefaults::refresh() const {
    if (!m_file) return;
    Cache& cache = *m_cache;
    struct stat status {};
    if (::stat(m_file->c_str(), &status) != 0) {
        // No file, or a path that runs through something that is not a folder, is an ordinary
        // empty store. It must not count as damaged, or the next write would try to put a file
        // aside that is not there.
        if (errno == ENOENT || errno == ENOTDIR) {
            cache.document = Json::object();
            cache.identity.reset();
            cache.damaged = false;
        } else if (!cache.damaged || cache.identity) {
            // Damaged without an identity is the mark of this state, so the error is logged on
            // entering it and not again at each read.
            log.error("Einstellungen nicht erreichbar: %{public}s: %{public}s", m_file->string(),
                      std::strerror(errno));
            cache.document = Json::object();
            cache.identity.reset();
            cache.damaged = true;
        }
        cache.loaded = true;
        return;
    }
    // A damaged file has its identity recorded as well, so it is parsed and logged once and then
    // left alone until it changes.
    if (cache.loaded && cache.identity && *cache.identity == FileIdentity::of(status)) return;

    // Non-blocking, so that a FIFO in its place cannot hang us; only a regular file is read.
    FileDescriptor fd(::open(m_file->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    std::optional<std::string> text;
    // fstat overwrites the earlier status with that of the opened file. If another process renames
    // a new file into place between stat and open, the identity still belongs to the content read
    // here.
    if (fd && ::fstat(fd.get(), &status) == 0) {
        if (auto bytes = readOpenFile(fd.get(), maxDocumentBytes)) text = toString(*bytes);
    }
    // Parsing without exceptions turns malformed text into a discarded value. That, a null for an
    // unreadable file and valid JSON of another type, such as a list, all fail the one is_object
    // test below.
    Json document = text ? Json::parse(*text, nullptr, false) : Json();
    cache.loaded = true;
    cache.identity = FileIdentity::of(status);
    if (document.is_object()) {
        cache.document = std::move(document);
        cache.damaged = false;
        return;
    }
    log.error("Einstellungen unlesbar, gelten als leer: %{public}s", m_file->string());
    cache.document = Json::object();
    cache.damaged = true;
}

// `apply` edits the document it is given and returns the names of the keys it changed; an empty
// result means there is nothing to write or report. It is called at most once, so it may move its
// captures out.
template <class Apply>
Expected<void, DefaultsError> UserDefaults::change(Apply apply) {
    std::vector<std::string> changed;
    {
        // flock keeps other processes out and the mutex other threads of this store. The file lock
        // is declared later and so is released first, by closing its descriptor.
        std::lock_guard lock(sperre);
        FileDescriptor lockFile;
        if (m_file) {
            if (const std::error_code failure = createPrivateFolders(m_file->parent_path())) {
                log.error("Ordner der Einstellungen nicht angelegt: %{public}s: %{public}s",
                          m_file->parent_path().string(), failure.message());
                return unexpected(DefaultsError::writeFailed);
            }
            // The lock needs a file of its own: each write puts a new inode in place of the
            // settings file, so a lock on that file would stay with the old inode and two writers
            // could both hold one.
            lockFile = FileDescriptor(::open(besideFile(*m_file, ".lock").c_str(),
                                             O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            // Stays -1 when the lock file cannot be opened, so that case ends in the same error
            // branch as a failed flock.
            int locked = -1;
            if (lockFile) {
                // flock waits until the other holder is done; a signal can interrupt the wait with
                // EINTR, which is no failure.
                do locked = ::flock(lockFile.get(), LOCK_EX);
                while (locked != 0 && errno == EINTR);
            }
            if (locked != 0) {
                log.error("Einstellungen nicht gesperrt: %{public}s: %{public}s",
                          m_file->string(), std::strerror(errno));
                return unexpected(DefaultsError::writeFailed);
            }
        }
        // Under the lock: what another process wrote meanwhile is in the document we change.
        refresh();
        // Work is done on a copy, so each failure below leaves the cached document unchanged.
        Json next = m_cache->document;
        changed = apply(next);
        // Leaving before the damaged file is handled means that, for instance, removing a key that
        // is not there does not move that file.
        if (changed.empty()) return {};

        if (m_file) {
            if (m_cache->damaged) {
                const auto kept = damagedCopyPath(*m_file);
                if (!kept) {
                    log.error("Beschädigte Einstellungen nicht beiseitegelegt: %{public}s: kein "
                              "freier Name",
                              m_file->string());
                    return unexpected(DefaultsError::writeFailed);
                }
                if (::rename(m_file->c_str(), kept->c_str()) != 0) {
                    // ENOENT means the damaged file has disappeared in the meantime. There is
                    // nothing left to keep, and the write goes ahead.
                    if (errno != ENOENT) {
                        log.error(
                            "Beschädigte Einstellungen nicht beiseitegelegt: %{public}s: "
                            "%{public}s",
                            m_file->string(), std::strerror(errno));
                        return unexpected(DefaultsError::writeFailed);
                    }
                } else {
                    log.notice("Beschädigte Einstellungen aufbewahrt als %{public}s",
                               kept->string());
                    // Runs after the rename, so the new copy already counts among those kept.
                    pruneDamagedCopies(*m_file);
                }
            }
            const std::string text =
                next.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
            if (auto written = writeFileAtomically(*m_file, std::string_view(text), 0600);
                !written) {
                log.error("Einstellungen nicht geschrieben: %{public}s: %{public}s",
                          m_file->string(), written.error());
                // The renamed copy is gone from the path; read what is there next time.
                m_cache->loaded = false;
                m_cache->identity.reset();
                return unexpected(DefaultsError::writeFailed);
            }
            // Recording the identity of our own file spares the next read from parsing it again.
            // It is taken under the lock, before another writer using that lock can replace the
            // file.
            struct stat status {};
            if (::stat(m_file->c_str(), &status) == 0) {
                m_cache->identity = FileIdentity::of(status);
            } else {
                // Without an identity the cache cannot be matched to the file, so the next access
                // reads it afresh.
                m_cache->identity.reset();
                m_cache->loaded = false;
            }
            m_cache->damaged = false;
        }
        // The change becomes visible to readers only here, after the write succeeded. For an
        // in-memory store this is the whole change.
        m_cache->document = std::move(next);
    }
    // sperre is not recursive; as it is free again here, the callback may read or change this
    // store without blocking itself. Another thread may have changed the key again by then, so the
    // callback can find a newer value.
    if (onChanged) {
        for (const auto& key : changed) onChanged(key);
    }
    return {};
}

Expected<DefaultsValue, DefaultsError> UserDefaults::value(std::string_view key) const {
    std::lock_guard lock(sperre);
    refresh();
    const auto& document = m_cache->document;
    const auto found = document.find(std::string(key));
    if (found == document.end()) return unexpected(DefaultsError::missing);
    // The result is built while sperre is held and does not refer to the cache, so it stays valid
    // when a later refresh replaces the document.
    auto value = decode(*found);
    if (!value) return unexpected(DefaultsError::wrongKind);
    return std::move(*value);
}

// Decodes the whole entry to learn its kind, so broken Base64 under "data" gives wrongKind, not
// the kind data.
Expected<DefaultsKind, DefaultsError> UserDefaults::kind(std::string_view key) const {
    auto found = value(key);
    if (!found) return unexpected(found.error());
    return found->kind();
}

namespace {

// The typed getters: the value when it is of kind T, else why not.
template <class T, class Get>
Expected<T, DefaultsError> typed(Expected<DefaultsValue, DefaultsError> found, Get get) {
    // Keeps the reason from value: a missing key stays missing and an undecodable entry stays
    // wrongKind.
    if (!found) return unexpected(found.error());
    const T* value = get(*found);
    if (value == nullptr) return unexpected(DefaultsError::wrongKind);
    // `value` points into `found`, which ends with this call, so the content is copied out.
    return T(*value);
}

}  // namespace

// The typed getters must not take sperre themselves: value locks it, and a second lock on the same
// thread would block.
Expected<Bytes, DefaultsError> UserDefaults::data(std::string_view key) const {
    return typed<Bytes>(value(key), [](const DefaultsValue& v) { return v.data(); });
}
Expected<std::string, DefaultsError> UserDefaults::text(std::string_view key) const {
    return typed<std::string>(value(key), [](const DefaultsValue& v) { return v.text(); });
}
Expected<bool, DefaultsError> UserDefaults::flag(std::string_view key) const {
    return typed<bool>(value(key), [](const DefaultsValue& v) { return v.flag(); });
}
Expected<std::int64_t, DefaultsError> UserDefaults::integer(std::string_view key) const {
    return typed<std::int64_t>(value(key), [](const DefaultsValue& v) { return v.integer(); });
}
// Kinds are not converted: an entry stored as 42 is an integer and gives wrongKind here, while
// 42.0 reads as a real.
Expected<double, DefaultsError> UserDefaults::real(std::string_view key) const {
    return typed<double>(value(key), [](const DefaultsValue& v) { return v.real(); });
}
Expected<DefaultsList, DefaultsError> UserDefaults::list(std::string_view key) const {
    return typed<DefaultsList>(value(key), [](const DefaultsValue& v) { return v.list(); });
}
Expected<DefaultsMap, DefaultsError> UserDefaults::map(std::string_view key) const {
    return typed<DefaultsMap>(value(key), [](const DefaultsValue& v) { return v.map(); });
}

// The JSON object keeps its members sorted, so the names come in that order and not in the order
// they were set.
std::vector<std::string> UserDefaults::keys() const {
    std::lock_guard lock(sperre);
    refresh();
    std::vector<std::string> keys;
    for (const auto& [key, item] : m_cache->document.items()) keys.push_back(key);
    return keys;
}

// The value is encoded before any lock is taken, which keeps the time other threads and processes
// wait short.
Expected<void, DefaultsError> UserDefaults::set(std::string_view key, DefaultsValue value) {
    Json encoded = storable(encode(value));
    // Compared as written: json's == holds 1 and 1.0 equal, and the kind must not change silently.
    const std::string form = encoded.dump();
    return change([&](Json& document) -> std::vector<std::string> {
        std::string name = storable(Json(key)).get<std::string>();
        const auto found = document.find(name);
        // An entry 1 set to the real 1.0 compares "1" with "1.0" and is written. Equal maps give
        // equal text, because object members are sorted.
        if (found != document.end() &&
            found->dump(-1, ' ', false, Json::error_handler_t::replace) == form) {
            return {};
        }
        document[name] = std::move(encoded);
        return {std::move(name)};
    });
}

Expected<void, DefaultsError> UserDefaults::setData(std::string_view key, ByteView data) {
    return set(key, Bytes(data.begin(), data.end()));
}
Expected<void, DefaultsError> UserDefaults::setText(std::string_view key, std::string_view text) {
    return set(key, DefaultsValue(text));
}
Expected<void, DefaultsError> UserDefaults::setFlag(std::string_view key, bool flag) {
    return set(key, DefaultsValue(flag));
}
Expected<void, DefaultsError> UserDefaults::setInteger(std::string_view key, std::int64_t number) {
    return set(key, DefaultsValue(number));
}
// The kind survives the file because a whole number such as 42 is written as 42.0, which the
// parser reads back as floating point.
Expected<void, DefaultsError> UserDefaults::setReal(std::string_view key, double number) {
    return set(key, DefaultsValue(number));
}
Expected<void, DefaultsError> UserDefaults::setList(std::string_view key, DefaultsList list) {
    return set(key, std::move(list));
}
Expected<void, DefaultsError> UserDefaults::setMap(std::string_view key, DefaultsMap map) {
    return set(key, std::move(map));
}

Expected<void, DefaultsError> UserDefaults::remove(std::string_view key) {
    return change([&](Json& document) -> std::vector<std::string> {
        std::string name(key);
        // erase returns how many members it removed; 0 makes removing an absent key a success that
        // writes nothing and calls nobody.
        if (document.erase(name) == 0) return {};
        return {std::move(name)};
    });
}

Expected<void, DefaultsError> UserDefaults::removeAll() {
    return change([](Json& document) {
        std::vector<std::string> removed;
        // The names are collected before the document is emptied, including entries decode cannot
        // read. The file is written once, and the callback then runs for each name with the keys
        // already gone. An empty store returns no names, so nothing is written.
        for (const auto& [key, item] : document.items()) removed.push_back(key);
        document = Json::object();
        return removed;
    });
}

}  // namespace tessora::base
