/*
 * Converts between date texts and seconds since the epoch with plain integer calendar arithmetic,
 * so neither the locale nor the machine's time zone plays a part. parse() first brings a time
 * stamp into one fixed layout, with a zone at the end and a fraction of three digits, and
 * readInternetDate() then reads it by position. parseHttpDate() has its own fixed layout but
 * shares the digit reader and the range checks of secondsOf(). formatInternetDate() runs the day
 * count backwards.
 */
#include "NorvFeedbackKit/FeedbackDateParser.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "base/UnicodeText.h"

namespace tessora::feedback {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number of `count` digits at `at`; none unless all are there.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    // Checked before any character is read, so callers may ask for a position near the end of a
    // short text. Signs and blanks are refused as well, which keeps every result at zero or above.
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!isDigit(text[i])) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; secondsOf() tests it before calling.
int daysInMonth(int year, int month) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[std::size_t(month - 1)];
}

// Days from 1970-01-01 to the given civil date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    // Years are counted from March, so that the leap day is the last day of a year and shifts no
    // later month. January and February belong to the year before: 1970-01-01 counts as month 10
    // of 1969.
    year -= month <= 2 ? 1 : 0;
    // Division rounds towards zero, so negative years are shifted first to land in the era below:
    // year -1 gives era -1, not 0.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 the era is 4 and dayOfEra 135080, so 584388 + 135080 - 719468 gives 0.
    return era * 146097 + dayOfEra - 719468;
}

struct CivilTime {
    int year, month, day, hour, minute, second;
};

std::optional<double> secondsOf(const CivilTime& t) {
    // The month test stands before daysInMonth(), which relies on it. Hour, minute and second need
    // no lower bound because digits() gives no negative number. A leap second, ":60", is refused.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysInMonth(t.year, t.month) ||
        t.hour > 23 || t.minute > 59 || t.second > 59) {
        return std::nullopt;
    }
    return double(daysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
                  t.second);
}

// "Z", "+hh:mm" or "+hhmm" at the end: the offset east of UTC in seconds, and its length.
struct Zone {
    int offsetSeconds;
    std::size_t length;
};

// A sign, two digits, an optional colon and two digits at the end; the values are checked later.
bool endsInOffset(std::string_view text) {
    // An offset of "+25:00" still counts as one here, so parse() adds no "Z" behind it and
    // zoneAtEnd() refuses it.
    for (const std::size_t length : {std::size_t(6), std::size_t(5)}) {
        if (text.size() < length) continue;
        const std::string_view zone = text.substr(text.size() - length);
        const bool colonOk = length == 5 || zone[3] == ':';
        const std::size_t minutesAt = length == 6 ? 4 : 3;
        if ((zone[0] == '+' || zone[0] == '-') && colonOk && digits(zone, 1, 2) &&
            digits(zone, minutesAt, 2)) {
            return true;
        }
    }
    return false;
}

std::optional<Zone> zoneAtEnd(std::string_view text) {
    if (text.ends_with('Z')) return Zone{0, 1};
    for (const std::size_t length : {std::size_t(6), std::size_t(5)}) {
        if (text.size() < length) continue;
        const std::string_view zone = text.substr(text.size() - length);
        if (zone[0] != '+' && zone[0] != '-') continue;
        const auto hours = digits(zone, 1, 2);
        const std::size_t minutesAt = length == 6 ? 4 : 3;
        if (length == 6 && zone[3] != ':') continue;
        const auto minutes = digits(zone, minutesAt, 2);
        if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
        // "+02:00" gives 7200 and "-0330" gives -12600.
        const int offset = (*hours * 3600 + *minutes * 60) * (zone[0] == '-' ? -1 : 1);
        return Zone{offset, length};
    }
    return std::nullopt;
}

// "YYYY-MM-DDTHH:MM:SS" + optional ".fff" (exactly three digits) + zone, the whole text.
std::optional<double> readInternetDate(std::string_view text, bool withFraction) {
    const auto zone = zoneAtEnd(text);
    if (!zone) return std::nullopt;
    const std::string_view stamp = text.substr(0, text.size() - zone->length);
    const std::size_t expected = withFraction ? 23 : 19;
    // The length is compared first, which makes the fixed positions after it valid to read.
    if (stamp.size() != expected || stamp[4] != '-' || stamp[7] != '-' || stamp[10] != 'T' ||
        stamp[13] != ':' || stamp[16] != ':') {
        return std::nullopt;
    }
    const auto year = digits(stamp, 0, 4), month = digits(stamp, 5, 2), day = digits(stamp, 8, 2),
               hour = digits(stamp, 11, 2), minute = digits(stamp, 14, 2),
               second = digits(stamp, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    auto seconds = secondsOf({*year, *month, *day, *hour, *minute, *second});
    if (!seconds) return std::nullopt;
    if (withFraction) {
        if (stamp[19] != '.') return std::nullopt;
        const auto millis = digits(stamp, 20, 3);
        if (!millis) return std::nullopt;
        *seconds += *millis / 1000.0;
    }
    // The offset is east of UTC, so it is subtracted: 10:00:00+02:00 is 08:00:00 UTC.
    return *seconds - zone->offsetSeconds;
}

}  // namespace

std::optional<double> FeedbackDateParser::parse(std::string_view given) {
    std::string text(base::trimWhiteSpace(given));
    if (text.empty()) return std::nullopt;
    if (!text.ends_with('Z') && !endsInOffset(text)) text += 'Z';
    // the first fraction: a full stop followed by digits
    std::size_t dot = text.find('.');
    // Skips full stops without a digit behind them; they stay in the text, and the strict reading
    // then fails on them.
    while (dot != std::string::npos && !(dot + 1 < text.size() && isDigit(text[dot + 1]))) {
        dot = text.find('.', dot + 1);
    }
    if (dot == std::string::npos) return readInternetDate(text, false);
    std::size_t end = dot + 1;
    while (end < text.size() && isDigit(text[end])) ++end;
    std::string fraction = text.substr(dot + 1, end - dot - 1);
    // Pads or cuts to milliseconds without rounding: "5" becomes "500" and "123999" becomes "123".
    fraction.resize(3, '0');
    const std::string normalized = text.substr(0, dot + 1) + fraction + text.substr(end);
    if (auto date = readInternetDate(normalized, true)) return date;
    return readInternetDate(text.substr(0, dot) + text.substr(end), false);
}

std::string FeedbackDateParser::formatInternetDate(double seconds) {
    const auto whole = std::int64_t(std::floor(seconds));
    std::int64_t days = whole / 86400;
    std::int64_t rest = whole % 86400;
    // The remainder is negative before 1970, so a day is borrowed: -1 becomes day -1 with 86399
    // seconds, which is 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // civil date from days (inverse of daysFromCivil)
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    // Takes the leap days out before dividing by 365. Day 135080 of an era gives (135080 - 92 + 3
    // - 0) / 365 = 369.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Five months from March on have 153 days, which turns the day of the year into a month
    // counted from March. Day 306 gives mp 10, so day 1 of month 1, and the year moves up by one
    // again.
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02dT%02d:%02d:%02dZ", (long long)year, month,
                  day, int(rest / 3600), int(rest / 60 % 60), int(rest % 60));
    return buffer;
}

std::optional<double> FeedbackDateParser::parseHttpDate(std::string_view text) {
    static constexpr std::array<std::string_view, 7> weekdays{"Mon", "Tue", "Wed", "Thu",
                                                              "Fri", "Sat", "Sun"};
    static constexpr std::array<std::string_view, 12> months{
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
        return std::nullopt;
    }
    bool knownDay = false;
    // The weekday only has to be one of the seven names; it isn't compared with the date.
    for (std::string_view name : weekdays) knownDay = knownDay || text.substr(0, 3) == name;
    int month = 0;
    for (std::size_t i = 0; i < months.size(); ++i) {
        if (text.substr(8, 3) == months[i]) month = int(i) + 1;
    }
    const auto day = digits(text, 5, 2), year = digits(text, 12, 4), hour = digits(text, 17, 2),
               minute = digits(text, 20, 2), second = digits(text, 23, 2);
    if (!knownDay || month == 0 || !day || !year || !hour || !minute || !second) {
        return std::nullopt;
    }
    return secondsOf({*year, month, *day, *hour, *minute, *second});
}

}  // namespace tessora::feedback
