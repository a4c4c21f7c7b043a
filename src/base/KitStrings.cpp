/*
 * Looks up a kit's texts by key and fills in their arguments. The first lookup loads both language
 * tables through tables(); after that they are only read, so threads share them without a lock.
 * text() picks the table by locale and falls back step by step, and the member format() hands its
 * result to the static format(), which does the substitution in one pass over the pattern.
 */
#include "base/KitStrings.h"

#include <QFile>
#include <QLocale>

#include <charconv>
#include <optional>
#include <vector>

#include "base/JsonReading.h"
#include "base/Log.h"

namespace tessora::base {
namespace {

constexpr Log log{"software.ombrelon.tessora", "strings"};

// Tables hold a few hundred short texts; anything far larger is not one of ours.
constexpr qint64 maxTableBytes = 4 << 20;

// The key → text pairs of one table; nullopt when the file is absent or unreadable.
std::optional<std::map<std::string, std::string, std::less<>>> readTable(const QString& path) {
    QFile file(path);
    // An absent or oversized file gives nullopt without a log line; only content that was read and
    // is no JSON object is logged.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxTableBytes) return std::nullopt;
    const QByteArray bytes = file.readAll();
    auto document = parseJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!document || !document->is_object()) {
        log.error("Texttabelle unlesbar: %{public}s", path.toStdString());
        return std::nullopt;
    }
    std::map<std::string, std::string, std::less<>> table;
    for (const auto& [key, value] : document->items()) {
        // A value that is no string is skipped, so its key counts as absent and text() falls back
        // for it.
        if (value.is_string()) table.emplace(key, value.get<std::string>());
    }
    return table;
}

// "de_DE.UTF-8" gives "de". Without a separator `end` is npos and the whole name stays, as with
// "C".
std::string languageOf(std::string_view locale) {
    const std::size_t end = locale.find_first_of("_-.@");
    return std::string(locale.substr(0, end));
}

// The argument's own type decides how it prints, not the conversion: a text under %lld is still
// inserted as text.
void append(std::string& out, const KitStrings::Arg& arg) {
    if (const auto* text = std::get_if<std::string>(&arg)) {
        out += *text;
    } else {
        out += std::to_string(std::get<std::int64_t>(arg));
    }
}

// The length of a conversion ("@", "lld", "ld") at the start of `rest`, 0 when none is there.
std::size_t conversionLength(std::string_view rest) {
    if (rest.starts_with("@")) return 1;
    if (rest.starts_with("lld")) return 3;
    if (rest.starts_with("ld")) return 2;
    return 0;
}

}  // namespace

KitStrings::KitStrings(Params params) : m_params(std::move(params)) {}

KitStrings::~KitStrings() = default;

const KitStrings::Tables& KitStrings::tables() const {
    // Concurrent first callers wait here until the tables are in place. Should the loading throw,
    // the flag stays unset and the next call tries again.
    std::call_once(m_loaded, [this] {
        auto tables = std::make_unique<Tables>();
        const std::string bundle = "norv-kit_" + m_params.kitName;
        QString root = QString::fromStdString(
            m_params.root.empty() ? ":/" + bundle + ".bundle/" : m_params.root);
        if (!root.endsWith('/')) root += '/';
        auto english = readTable(root + "en.json");
        auto german = readTable(root + "de.json");
        // One table is enough; the other then stays empty and its lookups fall through.
        if (!english && !german) {
            log.fault("unable to find bundle named %{public}s", bundle);
            tables->missing = true;
        }
        if (english) tables->english = std::move(*english);
        if (german) tables->german = std::move(*german);
        m_tables = std::move(tables);
    });
    return *m_tables;
}

std::string KitStrings::text(std::string_view key, std::string_view english) const {
    const Tables& loaded = tables();
    // With no table at all the key is returned, not the caller's English default, so the fault
    // shows on screen.
    if (loaded.missing) return std::string(key);
    // Both tables are already loaded, so a changed locale takes effect at the next call without
    // reading again.
    const std::string language =
        languageOf(m_params.locale.empty() ? QLocale().name().toStdString() : m_params.locale);
    if (language == "de") {
        if (const auto found = loaded.german.find(key); found != loaded.german.end()) {
            return found->second;
        }
    }
    if (const auto found = loaded.english.find(key); found != loaded.english.end()) {
        return found->second;
    }
    return std::string(english);
}

// Positions do not move the running index: "%2$@: %@" with "a" and "b" gives "b: a". Inserted text
// goes straight to `out` and is not scanned, so a "%" inside an argument stays plain text.
std::string KitStrings::format(std::string_view pattern, std::initializer_list<Arg> args) {
    const std::vector<Arg> list(args);
    std::string out;
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] != '%') {
            out += pattern[i++];
            continue;
        }
        const std::string_view rest = pattern.substr(i + 1);
        if (rest.starts_with("%")) {
            out += '%';
            i += 2;
            continue;
        }
        if (const std::size_t length = conversionLength(rest)) {
            if (next < list.size()) {
                append(out, list[next++]);
            } else {
                out.append(pattern.substr(i, 1 + length));
            }
            i += 1 + length;
            continue;
        }
        // %N$@: the N-th argument, counted from 1
        std::size_t position = 0;
        // For "%12$@" this reads 12 from two digits, and `whole` becomes 1 + 2 + 1 + 1 = 5
        // characters.
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), position);
        const std::size_t digits = std::size_t(end - rest.data());
        if (error == std::errc{} && digits > 0 && digits < rest.size() && rest[digits] == '$') {
            if (const std::size_t length = conversionLength(rest.substr(digits + 1))) {
                const std::size_t whole = 1 + digits + 1 + length;
                // Position 0 or one past the list leaves the place as written.
                if (position >= 1 && position <= list.size()) {
                    append(out, list[position - 1]);
                } else {
                    out.append(pattern.substr(i, whole));
                }
                i += whole;
                continue;
            }
        }
        // Only the "%" is consumed here; what follows goes through the loop as ordinary text.
        out += '%';
        ++i;
    }
    return out;
}

std::string KitStrings::format(std::string_view key, std::string_view english,
                               std::initializer_list<Arg> args) const {
    return format(text(key, english), args);
}

}  // namespace tessora::base
