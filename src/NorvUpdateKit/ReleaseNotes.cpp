/*
 * Turns release notes into headings and entries, and a release date and download size into one
 * line for a locale. The notes are split at line breaks and fed to a parser that gathers
 * continuation lines until something closes the entry. A date loses its fractional seconds, is
 * tried as a full date and time, then as a bare day. Markers are compared as whole characters
 * (grapheme clusters), while cuts are made at the byte offsets summed from them.
 */
#include "NorvUpdateKit/ReleaseNotes.h"

#include <array>
#include <memory>

#include <QLocale>
#include <QString>

#include <unicode/datefmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/UnicodeText.h"

namespace tessora::update {

namespace {

// --- characters -------------------------------------------------------------------------------

// Horizontal white space only (Zs and tab): line breaks end lines before trimming.
std::string trim(std::string_view text) { return std::string(base::trimSpaces(text)); }

// Callers add up the sizes of the parts to get byte offsets, so the parts must cover the text in
// order and without gaps.
std::vector<std::string_view> characters(std::string_view text) { return base::graphemeClusters(text); }

std::size_t characterCount(std::string_view text) { return base::characterCount(text); }

// Differs from a substring search: a "." that carries a combining mark is another character and
// does not match.
bool containsCharacter(std::string_view text, std::string_view character) {
    for (std::string_view part : characters(text)) {
        if (part == character) return true;
    }
    return false;
}

// The text after a prefix of whole characters, or none when it does not start with them.
std::optional<std::string_view> afterPrefix(std::string_view text,
                                            std::initializer_list<std::string_view> prefix) {
    // Each prefix entry must be exactly one character, as it is compared with one part. For "• x"
    // the bytes used are 3 + 1, so the rest is "x".
    const auto parts = characters(text);
    if (parts.size() < prefix.size()) return std::nullopt;
    std::size_t used = 0;
    std::size_t index = 0;
    for (std::string_view expected : prefix) {
        if (parts[index++] != expected) return std::nullopt;
        used += expected.size();
    }
    return text.substr(used);
}

// --- release notes ----------------------------------------------------------------------------

constexpr std::size_t longestHeading = 40;
// Both title limits are inclusive and count characters, not bytes.
constexpr std::size_t shortestTitle = 2;
constexpr std::size_t longestTitle = 40;

// The space is required: "-x" is no bullet, nor is a lone "-", whose trailing space has been
// trimmed by the caller.
std::optional<std::string> bulletText(std::string_view line) {
    for (std::string_view marker : {std::string_view("-"), std::string_view("*"),
                                    std::string_view("\u2022")}) {
        if (const auto rest = afterPrefix(line, {marker, " "})) return trim(*rest);
    }
    return std::nullopt;
}

// Knows two forms: leading "#" signs, with or without a space after them ("## New" gives "New"),
// and a short line whose only colon is its last character ("Fixes:" gives "Fixes").
std::optional<std::string> headingText(std::string_view line) {
    const auto parts = characters(line);
    if (!parts.empty() && parts.front() == "#") {
        std::size_t hashes = 0;
        std::size_t bytes = 0;
        while (hashes < parts.size() && parts[hashes] == "#") bytes += parts[hashes++].size();
        std::string rest = trim(line.substr(bytes));
        // a line of only "#" is an ordinary line
        if (!rest.empty()) return rest;
        return std::nullopt;
    }
    // The limit includes the colon, so 39 characters may stand before it. The "#" form above has
    // no limit.
    if (parts.empty() || parts.back() != ":" || parts.size() > longestHeading) return std::nullopt;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == ":") return std::nullopt;
    }
    return trim(line.substr(0, line.size() - 1));
}

// Splits "Editor: faster start" into the title "Editor" and the text "faster start". A colon
// without a space after it, as in "10:30", does not split.
UpdateNoteItem bulletEntry(std::string_view text) {
    const auto parts = characters(text);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == ":" && parts[i + 1] == " ") {
            std::string title = trim(text.substr(0, bytes));
            std::string rest = trim(text.substr(bytes + parts[i].size()));
            const std::size_t length = characterCount(title);
            if (length >= shortestTitle && length <= longestTitle && !rest.empty() &&
                !containsCharacter(title, ".")) {
                return {.kind = UpdateNoteItem::Kind::entry, .title = std::move(title),
                        .text = std::move(rest)};
            }
            // Only the first ": " is tried. In "A: B: c" the title "A" is too short, so the whole
            // text stays together without a title.
            break;
        }
        bytes += parts[i].size();
    }
    return {.kind = UpdateNoteItem::Kind::entry, .title = std::nullopt, .text = std::string(text)};
}

// Collects items from lines given in order. The lines "- Editor: faster", "start" and an empty one
// give a single entry with the title "Editor" and the text "faster start".
class NotesParser {
public:
    void line(std::string_view raw) {
        const std::string line = trim(raw);
        if (line.empty()) {
            finish();
            return;
        }
        // Bullets are tried before headings, so "- Fixes:" becomes an entry with the text "Fixes:"
        // and not a heading.
        if (const auto text = bulletText(line)) {
            finish();
            m_pending = std::move(*text);
            m_bullet = true;
            return;
        }
        // A heading closes the open entry; otherwise the line would be joined to it as a
        // continuation.
        if (const auto text = headingText(line)) {
            finish();
            m_items.push_back({.kind = UpdateNoteItem::Kind::heading, .title = std::nullopt,
                               .text = std::move(*text)});
            return;
        }
        // With nothing open, a plain line starts a paragraph. The flag must be cleared here, since
        // an earlier bullet leaves it set.
        if (!m_pending) {
            m_pending = line;
            m_bullet = false;
        } else {
            *m_pending += ' ';
            *m_pending += line;
        }
    }

    // Closes the last entry, which has no blank line after it when the text just ends. The items
    // are moved out, so this is the parser's last call.
    std::vector<UpdateNoteItem> take() {
        finish();
        return std::move(m_items);
    }

private:
    // Moves the open entry, if there is one, to the items; with none open it does nothing, so
    // callers need not check. Only bullets are searched for a title, and a paragraph keeps its ":
    // ".
    void finish() {
        if (!m_pending) return;
        std::string text = trim(*m_pending);
        m_pending.reset();
        if (text.empty()) return;
        if (m_bullet) {
            m_items.push_back(bulletEntry(text));
        } else {
            m_items.push_back({.kind = UpdateNoteItem::Kind::entry, .title = std::nullopt,
                               .text = std::move(text)});
        }
    }

    std::vector<UpdateNoteItem> m_items;
    std::optional<std::string> m_pending;
    // Has a meaning only while m_pending holds a value.
    bool m_bullet = false;
};

// --- release date -----------------------------------------------------------------------------

// Without every "." followed by digits (fractional seconds).
std::string withoutFractions(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = int32_t(text.size());
    std::string kept;
    kept.reserve(text.size());
    int32_t at = 0;
    // "10:00:00.123Z" becomes "10:00:00Z". The rule holds for the whole text, so "01.05.2024"
    // shrinks to "01".
    while (at < length) {
        if (text[std::size_t(at)] == '.') {
            int32_t end = at + 1;
            while (end < length) {
                int32_t next = end;
                UChar32 c;
                U8_NEXT(bytes, next, length, c);
                // c is negative for ill-formed UTF-8. Since end moves only after an accepted
                // digit, it stays just behind the last one.
                if (c < 0 || !u_isdigit(c)) break;
                end = next;
            }
            // A "." without a digit after it is kept.
            if (end > at + 1) {
                at = end;
                continue;
            }
        }
        kept += text[std::size_t(at++)];
    }
    return kept;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t daysFromCivil(int year, int month, int day) {
    // Years are counted from March, which puts the leap day at the end. 1970-01-01 becomes year
    // 1969, era 4, year 369 of it and day 306: 4 * 146097 + 135080 - 719468 = 0.
    year -= month <= 2;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return std::int64_t(era) * 146097 + dayOfEra - 719468;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table.
int daysInMonth(int year, int month) {
    constexpr std::array days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[std::size_t(month - 1)];
}

// Reads exactly `count` ASCII digits at `at`.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    // A text that is too short gives nullopt, so callers may ask for any offset without checking
    // the length first.
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool hasAt(std::string_view text, std::size_t at, char c) { return at < text.size() && text[at] == c; }

// "yyyy-MM-dd" at the start: the day's number since the epoch.
std::optional<std::int64_t> readDay(std::string_view text) {
    // Text after the tenth byte is ignored; callers that care about it check it themselves.
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    if (!year || !month || !day || !hasAt(text, 4, '-') || !hasAt(text, 7, '-')) return std::nullopt;
    // The month's range is tested before daysInMonth is called, which relies on it.
    if (*year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month)) {
        return std::nullopt;
    }
    return daysFromCivil(*year, *month, *day);
}

// "yyyy-MM-ddTHH:mm:ss" then "Z" or "±hh:mm", and nothing else.
std::optional<std::int64_t> readInternetDateTime(std::string_view text) {
    const auto day = readDay(text);
    if (!day || !hasAt(text, 10, 'T') || !hasAt(text, 13, ':') || !hasAt(text, 16, ':')) {
        return std::nullopt;
    }
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    // A leap second written as 60 is refused.
    if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    std::int64_t offset = 0;
    // The seconds were read at 17 and 18, so at least 19 bytes exist here. A missing zone is empty
    // and fails the length check below.
    const std::string_view zone = text.substr(std::min<std::size_t>(19, text.size()));
    if (zone != "Z") {
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
        const auto hours = digits(zone, 1, 2);
        const auto minutes = digits(zone, 4, 2);
        if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
        // The offset is subtracted at the end: 01:00 at +02:00 is 23:00 UTC of the day before.
        offset = (*hours * 3600 + *minutes * 60) * (zone[0] == '-' ? -1 : 1);
    }
    return *day * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::vector<UpdateNoteItem> UpdateNotes::parse(const std::optional<std::string>& text) {
    if (!text) return {};
    NotesParser parser;
    std::string_view rest = *text;
    while (true) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // "\r\n" is one line break; a lone "\r" stays in its line
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        parser.line(line);
        // Tested after the line is handed over, so a last line without a line break still counts.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return parser.take();
}

// Tries the strict form first. Whatever fails it but starts with a valid day is read as that day
// only: "2024-05-01 10:00" and "2024-05-01T25:00:00Z" both give 2024-05-01 without a time.
std::optional<ReleaseDate> readReleaseDate(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    const std::string cut = withoutFractions(*text);
    if (const auto seconds = readInternetDateTime(cut)) {
        return ReleaseDate{.secondsSinceEpoch = *seconds, .dateOnly = false};
    }
    const auto parts = characters(cut);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < parts.size() && i < 10; ++i) bytes += parts[i].size();
    const std::string_view head = std::string_view(cut).substr(0, bytes);
    // Ten characters must also be ten bytes. A combining mark on the last digit makes the head
    // longer, and the date is refused.
    if (head.size() != 10) return std::nullopt;
    if (const auto day = readDay(head)) {
        return ReleaseDate{.secondsSinceEpoch = *day * 86400, .dateOnly = true};
    }
    return std::nullopt;
}

std::string formatReleaseDate(const ReleaseDate& date) { return formatReleaseDate(date, QLocale()); }

std::string formatReleaseDate(const ReleaseDate& date, const QLocale& locale) {
    const icu::Locale icuLocale(locale.name().toStdString().c_str());
    // ICU hands over ownership of the format and gives null on failure. The empty string returned
    // then makes releaseMetaText leave the date out.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kLong, icuLocale));
    if (!format) return {};
    // A day without a time names that day everywhere: writing its UTC midnight in a zone west
    // of UTC would show the day before.
    if (date.dateOnly) format->setTimeZone(*icu::TimeZone::getGMT());
    icu::UnicodeString text;
    // UDate counts milliseconds. A date with a time is written in the default time zone, so 23:30
    // UTC can show as the next day east of UTC.
    format->format(UDate(double(date.secondsSinceEpoch) * 1000.0), text);
    return utf8(text);
}

std::string formatDownloadSize(std::int64_t bytes) { return formatDownloadSize(bytes, QLocale()); }

// Units are powers of 1000 with one decimal: 12345678 bytes are 12.3 MB in an English locale.
std::string formatDownloadSize(std::int64_t bytes, const QLocale& locale) {
    return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat).toStdString();
}

std::optional<std::string> releaseMetaText(std::optional<std::int64_t> downloadSizeBytes,
                                           const std::optional<std::string>& releaseDate) {
    return releaseMetaText(downloadSizeBytes, releaseDate, QLocale());
}

std::optional<std::string> releaseMetaText(std::optional<std::int64_t> downloadSizeBytes,
                                           const std::optional<std::string>& releaseDate,
                                           const QLocale& locale) {
    std::string text;
    // A missing, zero or negative size is left out, and an unreadable date likewise. The separator
    // is added only when both parts exist, and with neither the result is nullopt, not an empty
    // string.
    if (downloadSizeBytes && *downloadSizeBytes >= 1) {
        text = formatDownloadSize(*downloadSizeBytes, locale);
    }
    if (const auto date = readReleaseDate(releaseDate)) {
        const std::string written = formatReleaseDate(*date, locale);
        if (!written.empty()) {
            if (!text.empty()) text += " \u00B7 ";
            text += written;
        }
    }
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace tessora::update
