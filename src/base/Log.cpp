/*
 * Formats printf-like log messages from typed arguments and delivers them. Formatter walks the
 * format text once and lets convert() render each argument by its real type, so a wrong conversion
 * or a missing argument leaves a mark in the text instead of undefined behaviour.
 * Log::writeMessage then picks the destination: live LogCapture objects if there are any, else the
 * journal, else standard error. The captures register themselves in a process-wide registry whose
 * lock guards the list while entries are handed out.
 */
#include "base/Log.h"

// The location would always name this file; callers are told apart by subsystem and category.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <locale.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tessora::base {

namespace {

// Put into the message wherever format and arguments disagree, so the mistake shows in the log
// while the rest stays readable.
constexpr std::string_view kMark = "<?>";
constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
// A width or precision beyond this is a mistake in the call site, not a layout wish.
constexpr int kMaxWidth = 1024;

// The numbers are syslog severities, where a smaller one is more severe. A value outside the enum
// counts as notice, as it does in levelName.
int journalPriority(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return 7;
        case LogLevel::info: return 6;
        case LogLevel::notice: return 5;
        case LogLevel::error: return 3;
        case LogLevel::fault: return 2;
    }
    return 5;
}

template <class N>
std::string numberText(N number) {
    // Enough for the 20 characters of the longest 64-bit integer and the shortest round-trip form
    // of a double. to_chars ignores the locale, so no CLocaleScope is needed.
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    return std::string(buffer.data(), result.ptr);
}

// What an argument reads as on its own: for %@, for a mismatch, and for left-over arguments.
std::string textOf(const LogArg::Value& value) {
    struct Visitor {
        std::string operator()(std::string_view text) const { return std::string(text); }
        std::string operator()(const std::string& text) const { return text; }
        std::string operator()(long long number) const { return numberText(number); }
        std::string operator()(unsigned long long number) const { return numberText(number); }
        std::string operator()(double number) const { return numberText(number); }
        std::string operator()(bool flag) const { return flag ? "true" : "false"; }
    };
    return std::visit(Visitor{}, value);
}

bool isText(const LogArg::Value& value) {
    return std::holds_alternative<std::string_view>(value) ||
           std::holds_alternative<std::string>(value);
}

// A bool counts as an integer, so true under %d prints 1.
bool isInteger(const LogArg::Value& value) {
    return std::holds_alternative<long long>(value) ||
           std::holds_alternative<unsigned long long>(value) || std::holds_alternative<bool>(value);
}

// Only for values that passed isText(); on others std::get throws.
std::string_view textView(const LogArg::Value& value) {
    if (const auto* view = std::get_if<std::string_view>(&value)) return *view;
    return std::get<std::string>(value);
}

// The "C" locale for the duration of one conversion. QCoreApplication sets the process locale
// from the environment, and a decimal comma ("1,12") must never reach a log line.
class CLocaleScope {
public:
    // uselocale changes the calling thread alone and returns what was set before, so saving and
    // switching are one step and other threads are not disturbed.
    CLocaleScope() : m_previous(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(m_previous); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    static locale_t cLocale() {
        // Made once and kept for the life of the process, as creating a locale for each number
        // would be costly.
        static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
        return locale;
    }
    locale_t m_previous;
};

// printf for one already validated number conversion; `spec` holds only flags, digits, '.' and
// the conversion, so it cannot ask snprintf for anything else.
template <class N>
std::string printNumber(const std::string& spec, N number) {
    const CLocaleScope cLocale;
    std::array<char, 128> buffer{};
    // snprintf returns the length the full text needs, without the closing NUL. For "%200d" that
    // is 200, too much for the buffer, so a second pass prints into 201 bytes and the resize drops
    // the NUL.
    const int length = std::snprintf(buffer.data(), buffer.size(), spec.c_str(), number);
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), spec.c_str(), number);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// One parsed conversion. -1 means that the width or precision was not given, which differs from 0:
// "%.0f" rounds to a whole number, "%f" prints six decimals.
struct Conversion {
    std::string flags;
    int width = -1;
    int precision = -1;
    bool boolean = false;
    char kind = 0;
};

// Rebuilds a printf conversion from the parsed parts. Flag "-", width 8, precision 2 and kind 'f'
// give "%-8.2f"; `length` is "ll" for integers because they are passed as 64-bit values.
std::string numericSpec(const Conversion& conversion, std::string_view length, char kind) {
    std::string spec = "%" + conversion.flags;
    if (conversion.width >= 0) spec += std::to_string(conversion.width);
    if (conversion.precision >= 0) spec += "." + std::to_string(conversion.precision);
    spec += length;
    spec += kind;
    return spec;
}

// Precision cuts first, then width fills up: "%-6.3s" with "journal" gives "jou" and three blanks.
// Both count bytes, not characters. Of the flags only "-" matters here; "0" does not pad text with
// zeros.
std::string padText(std::string_view text, const Conversion& conversion) {
    if (conversion.precision >= 0 && static_cast<std::size_t>(conversion.precision) < text.size()) {
        text = text.substr(0, static_cast<std::size_t>(conversion.precision));
    }
    std::string out(text);
    if (conversion.width > 0 && static_cast<std::size_t>(conversion.width) > out.size()) {
        const std::string fill(static_cast<std::size_t>(conversion.width) - out.size(), ' ');
        out = conversion.flags.find('-') != std::string::npos ? out + fill : fill + out;
    }
    return out;
}

// The value is still shown: "abc" under %d reads "abc<?>".
std::string mismatch(const LogArg::Value& value) { return textOf(value) + std::string(kMark); }

std::string convertInteger(const Conversion& conversion, const LogArg::Value& value) {
    if (const auto* flag = std::get_if<bool>(&value)) {
        // The alternative is named outright because a plain *flag would make a Value holding a
        // bool again, and the call would recurse without end.
        return convertInteger(conversion, LogArg::Value(std::in_place_type<long long>, *flag));
    }
    if (const auto* number = std::get_if<long long>(&value)) {
        // A negative number under %u reads better as itself than as its two's complement.
        if (conversion.kind == 'd' || conversion.kind == 'i' || conversion.kind == 'u') {
            return printNumber(numericSpec(conversion, "ll", 'd'), *number);
        }
        // The hexadecimal and octal kinds show the bits, so -1 under %x gives sixteen "f".
        return printNumber(numericSpec(conversion, "ll", conversion.kind),
                           static_cast<unsigned long long>(*number));
    }
    const auto number = std::get<unsigned long long>(value);
    // Printing as unsigned keeps values above the signed 64-bit range from turning negative under
    // %d.
    const char kind = conversion.kind == 'd' || conversion.kind == 'i' ? 'u' : conversion.kind;
    return printNumber(numericSpec(conversion, "ll", kind), number);
}

std::string convert(const Conversion& conversion, const LogArg::Value& value) {
    switch (conversion.kind) {
        case 's':
            return isText(value) ? padText(textView(value), conversion) : mismatch(value);
        case '@':
            // Takes any argument type, so this conversion never yields a mismatch.
            return padText(textOf(value), conversion);
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
            if (!isInteger(value)) return mismatch(value);
            if (conversion.boolean) {
                // Any non-zero number is true: 3 under %{bool}d prints "true". Precision is left
                // out of the new Conversion so that the word is not cut.
                const bool on = std::holds_alternative<bool>(value) ? std::get<bool>(value)
                                : std::holds_alternative<long long>(value)
                                    ? std::get<long long>(value) != 0
                                    : std::get<unsigned long long>(value) != 0;
                return padText(on ? "true" : "false", Conversion{.flags = conversion.flags,
                                                                 .width = conversion.width});
            }
            return convertInteger(conversion, value);
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
            // Integers are not converted: 5 under %f reads "5<?>".
            if (const auto* number = std::get_if<double>(&value)) {
                return printNumber(numericSpec(conversion, "", conversion.kind), *number);
            }
            return mismatch(value);
    }
    return mismatch(value);
}

// Looks for the word "bool" in a comma-separated annotation, ignoring blanks, so "public, bool"
// matches. The other words have no effect on the output.
bool isAnnotatedBool(std::string_view annotation) {
    while (!annotation.empty()) {
        const auto comma = annotation.find(',');
        auto word = annotation.substr(0, comma);
        while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
        while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
        if (word == "bool") return true;
        // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would take nothing away
        // and the same word would be tested for ever.
        if (comma == std::string_view::npos) break;
        annotation.remove_prefix(comma + 1);
    }
    return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Good for one run(): the result is moved out, and neither the text position nor the argument
// index is reset. The format text and the arguments are borrowed and must outlive it.
class Formatter {
public:
    Formatter(std::string_view format, const LogArg* args, std::size_t count)
        : m_format(format), m_args(args), m_count(count) {}

    std::string run() {
        while (m_position < m_format.size()) {
            const auto percent = m_format.find('%', m_position);
            if (percent == std::string_view::npos) {
                m_out += m_format.substr(m_position);
                break;
            }
            m_out += m_format.substr(m_position, percent - m_position);
            // Stepping past the "%" before the call guarantees progress, whatever conversion()
            // makes of the rest.
            m_position = percent + 1;
            conversion(percent);
        }
        // Arguments no conversion asked for are appended: "ready" with an extra 7 becomes "ready
        // 7<?>".
        for (; m_next < m_count; ++m_next) {
            m_out += ' ';
            m_out += mismatch(m_args[m_next].value());
        }
        return std::move(m_out);
    }

private:
    // '\0' stands for the end of the format, which lets the parsing below look ahead without range
    // checks.
    char peek() const { return m_position < m_format.size() ? m_format[m_position] : '\0'; }

    const LogArg::Value* nextArg() {
        return m_next < m_count ? &m_args[m_next++].value() : nullptr;
    }

    // A '*' width or precision; -1 when the argument is not a number (marked in the output).
    int starArg() {
        const auto* value = nextArg();
        if (value == nullptr) {
            m_out += kMark;
            return -1;
        }
        if (const auto* number = std::get_if<long long>(value)) {
            // A negative number becomes -1, which means "not given". This differs from C, where a
            // negative width also asks for left alignment.
            return static_cast<int>(std::clamp<long long>(*number, -1, kMaxWidth));
        }
        if (const auto* number = std::get_if<unsigned long long>(value)) {
            return static_cast<int>(std::min<unsigned long long>(*number, kMaxWidth));
        }
        m_out += mismatch(*value);
        return -1;
    }

    int digits() {
        int number = 0;
        while (isDigit(peek())) {
            // Capping after every digit keeps the int from overflowing: "99999" runs 9, 99, 999,
            // 1024, 1024. With no digits the result is 0, so a bare "." means precision 0, as in
            // C.
            number = std::min(number * 10 + (peek() - '0'), kMaxWidth);
            ++m_position;
        }
        return number;
    }

    // Copies the unreadable conversion from its "%" and marks it. "%y" becomes "%y<?>", and "50%,
    // ok" becomes "50%<?>, ok" with the comma left to the text.
    void unknown(std::size_t start) {
        // A letter was meant as the conversion; anything else already belongs to the text.
        const char c = peek();
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ++m_position;
        m_out += m_format.substr(start, m_position - start);
        m_out += kMark;
    }

    // `start` is the index of the "%", needed to copy the conversion unchanged when it cannot be
    // read. The parts are taken in fixed order: annotation, flags, width, precision, length, kind.
    // Stars take their arguments before the value does, as in printf.
    void conversion(std::size_t start) {
        if (peek() == '%') {
            m_out += '%';
            ++m_position;
            return;
        }
        Conversion spec;
        if (peek() == '{') {
            const auto close = m_format.find('}', m_position);
            // Without a closing brace there is no telling where the conversion ends, so the
            // remaining format is copied as text and run() appends the unused arguments.
            if (close == std::string_view::npos) {
                m_position = m_format.size();
                m_out += m_format.substr(start);
                m_out += kMark;
                return;
            }
            spec.boolean = isAnnotatedBool(m_format.substr(m_position + 1, close - m_position - 1));
            m_position = close + 1;
        }
        constexpr std::string_view flags = "-+ #0";
        while (peek() != '\0' && flags.find(peek()) != std::string_view::npos) {
            // Repeated flags are kept once, which bounds the length of the rebuilt conversion.
            if (spec.flags.find(peek()) == std::string::npos) spec.flags += peek();
            ++m_position;
        }
        if (peek() == '*') {
            ++m_position;
            spec.width = starArg();
            if (spec.width < 0) spec.width = -1;
        } else if (isDigit(peek())) {
            spec.width = digits();
        }
        if (peek() == '.') {
            ++m_position;
            if (peek() == '*') {
                ++m_position;
                // A -1 from a negative number or a wrong argument means no precision at all, not
                // precision 0.
                spec.precision = starArg();
            } else {
                spec.precision = digits();
            }
        }
        // Length modifiers only said how wide the C argument was; ours carry their own type.
        constexpr std::string_view lengths = "hlqLzjt";
        while (peek() != '\0' && lengths.find(peek()) != std::string_view::npos) {
            ++m_position;
        }
        const char kind = peek();
        constexpr std::string_view kinds = "s@diuxXofFeEgG";
        if (kind == '\0' || kinds.find(kind) == std::string_view::npos) {
            unknown(start);
            return;
        }
        ++m_position;
        spec.kind = kind;
        const auto* value = nextArg();
        // The mark alone takes the place of the value: "%d" without arguments prints "<?>".
        if (value == nullptr) {
            m_out += kMark;
            return;
        }
        m_out += convert(spec, *value);
    }

    std::string_view m_format;
    const LogArg* m_args;
    std::size_t m_count;
    std::size_t m_position = 0;
    std::size_t m_next = 0;
    std::string m_out;
};

// The captures alive now, as borrowed pointers. `count` mirrors the length of the list so that
// writeMessage can skip the lock while there are none; both change under `sperre`.
struct CaptureRegistry {
    std::mutex sperre;
    std::vector<LogCapture*> captures;
    std::atomic<std::size_t> count{0};
};

// Never destroyed: a static destructor may still log.
CaptureRegistry& captureRegistry() {
    static auto* registry = new CaptureRegistry;
    return *registry;
}

bool sendToJournal(LogLevel level, std::string_view subsystem, std::string_view category,
                   const std::string& message) {
    // The program's name as identifier, so `journalctl -t camera-extension` finds one process;
    // the subsystem and category have fields of their own.
    const std::string fields[] = {
        "MESSAGE=" + message,
        "PRIORITY=" + std::to_string(journalPriority(level)),
        std::string("SYSLOG_IDENTIFIER=") + program_invocation_short_name,
        "TESSORA_SUBSYSTEM=" + std::string(subsystem),
        "TESSORA_CATEGORY=" + std::string(category),
    };
    iovec vectors[std::size(fields)];
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        // The vectors point into `fields`, which therefore has to live until the send returns. The
        // cast is only for iov_base's type; the bytes are not written to.
        vectors[i].iov_base = const_cast<char*>(fields[i].data());
        vectors[i].iov_len = fields[i].size();
    }
    // False tells writeMessage to fall back to standard error.
    return sd_journal_sendv(vectors, static_cast<int>(std::size(vectors))) >= 0;
}

void writeToStandardError(std::string_view category, const std::string& message) {
    // One write per entry, so lines from several threads do not interleave.
    std::string line;
    line.reserve(category.size() + message.size() + 3);
    line += category;
    line += ": ";
    line += message;
    line += '\n';
    std::size_t done = 0;
    while (done < line.size()) {
        // A write may take only part of the line, so the loop goes on from `done`. An interrupted
        // write is repeated; after any other error the rest is given up, as there is nowhere left
        // to report it.
        const ssize_t written = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

std::string_view levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::notice: return "notice";
        case LogLevel::error: return "error";
        case LogLevel::fault: return "fault";
    }
    return "notice";
}

std::string formatLogMessage(std::string_view format, const LogArg* args, std::size_t count) {
    return Formatter(format, args, count).run();
}

LogBackend chooseLogBackend(const char* tessoraLog, bool journalSocketExists) {
    // Only the exact text "stderr" forces standard error; unset or any other value leaves the
    // choice to the socket.
    if (tessoraLog != nullptr && std::string_view(tessoraLog) == "stderr") {
        return LogBackend::standardError;
    }
    return journalSocketExists ? LogBackend::journal : LogBackend::standardError;
}

void Log::writeMessage(LogLevel level, std::string message) const noexcept {
    try {
        auto& registry = captureRegistry();
        // Keeps ordinary logging free of the registry's lock. The list is tested again under the
        // lock, because the last capture may have gone in between.
        if (registry.count.load(std::memory_order_acquire) > 0) {
            std::lock_guard lock(registry.sperre);
            if (!registry.captures.empty()) {
                const LogEntry entry{level, std::string(m_subsystem), std::string(m_category),
                                     std::move(message)};
                // Each capture stores its own copy. The registry's lock is held while add() takes
                // the capture's; no LogCapture method takes them the other way round, and that
                // order must stay so to avoid a deadlock.
                for (auto* capture : registry.captures) capture->add(entry);
                // Captured entries reach neither the journal nor standard error. The message was
                // moved only on this path, so it is still whole for the code below.
                return;
            }
        }
        // Tested for every entry, so a journal that starts or goes away while the program runs is
        // noticed.
        const bool socketExists = ::access(kJournalSocket, F_OK) == 0;
        if (chooseLogBackend(std::getenv("TESSORA_LOG"), socketExists) == LogBackend::journal &&
            sendToJournal(level, m_subsystem, m_category, message)) {
            return;
        }
        writeToStandardError(m_category, message);
    } catch (...) {
        // Out of memory while logging: the entry is lost, the caller goes on.
    }
}

LogCapture::LogCapture() {
    auto& registry = captureRegistry();
    std::lock_guard lock(registry.sperre);
    // From here on the capture receives the entries of all threads, not just those of the thread
    // that made it.
    registry.captures.push_back(this);
    registry.count.fetch_add(1, std::memory_order_release);
}

LogCapture::~LogCapture() {
    auto& registry = captureRegistry();
    // Waits for a writeMessage that is walking the list, so add() is not called on a capture that
    // is already gone.
    std::lock_guard lock(registry.sperre);
    std::erase(registry.captures, this);
    registry.count.fetch_sub(1, std::memory_order_release);
}

std::vector<LogEntry> LogCapture::entries() const {
    // Returning a copy made under the lock lets the caller read on while other threads keep
    // logging.
    std::lock_guard lock(sperre);
    return m_entries;
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(sperre);
    std::vector<std::string> lines;
    lines.reserve(m_entries.size());
    for (const auto& entry : m_entries) {
        // Gives "level category message", for example "error strings" followed by the text; the
        // subsystem is left out.
        lines.push_back(std::string(levelName(entry.level)) + " " + entry.category + " " +
                        entry.message);
    }
    return lines;
}

void LogCapture::clear() {
    std::lock_guard lock(sperre);
    // Drops what was collected so far; the capture stays registered and goes on collecting.
    m_entries.clear();
}

void LogCapture::add(LogEntry entry) {
    std::lock_guard lock(sperre);
    m_entries.push_back(std::move(entry));
}

}  // namespace tessora::base
