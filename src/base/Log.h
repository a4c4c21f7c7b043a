#pragma once
// The program's log: `log.error("Kamera startet nicht: %{public}s", text)` on a `Log log{subsystem,
// category}` writes one entry to the systemd journal, or to stderr where there is none. Every
// component keeps a (static) Log. Thread: any but real-time audio callbacks, which never log.
// Logging never fails or throws; arguments that do not fit the format are still written, marked
// "<?>". The caller owns nothing; tests read entries through LogCapture.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tessora::base {

// Journal priorities: debug 7, info 6, notice 5, error 3, fault 2 (critical).
enum class LogLevel { debug, info, notice, error, fault };

// "debug", "info", "notice", "error", "fault".
std::string_view levelName(LogLevel level);

// A type that tells the log what it is (errors carrying details, added per component).
template <class T>
concept LogDescribable = requires(const T& value) {
    { value.logText() } -> std::convertible_to<std::string>;
};

namespace detail {

// Component error enums come with a free describe(E) found next to them.
template <class T>
concept HasDescribe = requires(const T& value) {
    { describe(value) } -> std::convertible_to<std::string>;
};

// QString and friends, without pulling Qt into every file that logs.
template <class T>
concept HasToStdString = requires(const T& value) {
    { value.toStdString() } -> std::convertible_to<std::string>;
};

}  // namespace detail

// One argument of a log call, reduced to the few kinds a format can ask for. The views point into
// the caller's arguments, which outlive the call.
class LogArg {
public:
    using Value = std::variant<std::string_view, std::string, long long, unsigned long long,
                               double, bool>;

    template <class T>
    static LogArg from(const T& value) {
        using U = std::remove_cvref_t<T>;
        if constexpr (std::is_same_v<U, bool>) {
            return LogArg(std::in_place_type<bool>, value);
        } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
            return LogArg(std::in_place_type<std::string_view>,
                          value != nullptr ? std::string_view(value) : std::string_view("(null)"));
        } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
            return LogArg(std::in_place_type<std::string_view>, std::string_view(value));
        } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
            return LogArg(std::in_place_type<long long>, value);
        } else if constexpr (std::is_integral_v<U>) {
            return LogArg(std::in_place_type<unsigned long long>, value);
        } else if constexpr (std::is_floating_point_v<U>) {
            return LogArg(std::in_place_type<double>, static_cast<double>(value));
        } else if constexpr (LogDescribable<U>) {
            return LogArg(std::in_place_type<std::string>, value.logText());
        } else if constexpr (detail::HasDescribe<U>) {
            return LogArg(std::in_place_type<std::string>, describe(value));
        } else if constexpr (detail::HasToStdString<U>) {
            return LogArg(std::in_place_type<std::string>, value.toStdString());
        } else if constexpr (std::is_convertible_v<const U&, std::string>) {
            // std::filesystem::path
            return LogArg(std::in_place_type<std::string>, std::string(value));
        } else {
            static_assert(sizeof(U) == 0,
                          "Log arguments are text, numbers, bool, or types with logText() or "
                          "describe()");
        }
    }

    const Value& value() const { return m_value; }

private:
    // Built in place: moving a variant through a temporary trips GCC 12's uninitialised warning.
    template <class K, class V>
    LogArg(std::in_place_type_t<K> kind, V&& value) : m_value(kind, std::forward<V>(value)) {}

    Value m_value;
};

// Fills a printf-like format: %{public}s %s %@ %{public}@ %d %i %u %ld %lld %zu %x %{bool}d
// %f %.2f %.*f %e %g %%, with flags and widths. Annotations other than {bool} change nothing: every
// argument is public. A conversion that does not fit its argument writes the argument's own text
// followed by "<?>", a missing argument writes "<?>", an unknown conversion is copied followed by
// "<?>", and arguments left over are appended, each as " <text><?>".
std::string formatLogMessage(std::string_view format, const LogArg* args, std::size_t count);

// Cheap to copy; the names must outlive it (string literals). Constant-initialisable, so a
// `static constexpr Log` member is ready before any other static needs it.
class Log {
public:
    template <std::size_t N, std::size_t M>
    constexpr Log(const char (&subsystem)[N], const char (&category)[M])
        : m_subsystem(subsystem, N - 1), m_category(category, M - 1) {}

    constexpr std::string_view subsystem() const { return m_subsystem; }
    constexpr std::string_view category() const { return m_category; }

    template <class... A>
    void debug(std::string_view format, const A&... args) const {
        write(LogLevel::debug, format, args...);
    }
    template <class... A>
    void info(std::string_view format, const A&... args) const {
        write(LogLevel::info, format, args...);
    }
    // The default level, for what Logger.log would have written.
    template <class... A>
    void notice(std::string_view format, const A&... args) const {
        write(LogLevel::notice, format, args...);
    }
    template <class... A>
    void error(std::string_view format, const A&... args) const {
        write(LogLevel::error, format, args...);
    }
    template <class... A>
    void fault(std::string_view format, const A&... args) const {
        write(LogLevel::fault, format, args...);
    }

    template <class... A>
    void write(LogLevel level, std::string_view format, const A&... args) const {
        const std::array<LogArg, sizeof...(A)> packed{LogArg::from(args)...};
        writeMessage(level, formatLogMessage(format, packed.data(), packed.size()));
    }

    // Writes an already formatted message.
    void writeMessage(LogLevel level, std::string message) const noexcept;

private:
    std::string_view m_subsystem;
    std::string_view m_category;
};

struct LogEntry {
    LogLevel level = LogLevel::notice;
    std::string subsystem;
    std::string category;
    std::string message;

    bool operator==(const LogEntry&) const = default;
};

// While one exists, every entry from every thread goes to it (and to every other live capture)
// instead of the journal or stderr. Tests create one on the stack and read what was logged.
// Thread: any; entries() may be called while other threads log.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEntry> entries() const;
    // "level category message", e.g. "error pipeline Kamera startet nicht: Zeitüberschreitung".
    std::vector<std::string> lines() const;
    void clear();

private:
    friend class Log;
    void add(LogEntry entry);

    mutable std::mutex sperre;
    std::vector<LogEntry> m_entries;
};

// Where entries go without a capture: the journal, unless TESSORA_LOG=stderr or the journal's
// socket (/run/systemd/journal/socket) is missing. Decided on every entry, so a test or a user
// can switch by setting the variable. `tessoraLog` is the variable's value or null.
// A journal entry has MESSAGE, PRIORITY, SYSLOG_IDENTIFIER (the program's name, so `journalctl -t
// Tessora` shows one process), TESSORA_SUBSYSTEM and TESSORA_CATEGORY; a stderr entry is one line
// "<category>: <message>" (also when the journal refuses an entry).
enum class LogBackend { journal, standardError };
LogBackend chooseLogBackend(const char* tessoraLog, bool journalSocketExists);

}  // namespace tessora::base
