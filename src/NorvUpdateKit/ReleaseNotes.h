#pragma once
// The release notes of an offered update as a list of entries and headings, and the offer's meta
// line (download size and release date) the update window shows under the version. Stateless
// text work: nothing here fails; unusable input gives an empty list or no value.
// Thread: any.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QLocale;

namespace tessora::update {

struct UpdateNoteItem {
    enum class Kind { entry, heading };

    Kind kind = Kind::entry;
    // Only on an entry from a bullet line with a lead title ("- Camera: starts faster").
    std::optional<std::string> title{};
    std::string text{};

    bool operator==(const UpdateNoteItem&) const = default;
};

struct UpdateNotes {
    // Absent text: an empty list. Lines end at "\n" or "\r\n"; a lone "\r" stays in its line.
    static std::vector<UpdateNoteItem> parse(const std::optional<std::string>& text);
};

// The instant a release date names. A date without a time ("2025-03-14") is that day's midnight
// in UTC and is written in UTC as well, so it shows the same day in every time zone.
struct ReleaseDate {
    std::int64_t secondsSinceEpoch = 0;
    bool dateOnly = false;

    bool operator==(const ReleaseDate&) const = default;
};

// Fractional seconds are cut, then "yyyy-MM-ddTHH:mm:ss" with "Z" or "±hh:mm" is read, else the
// first 10 characters as "yyyy-MM-dd"; anything else (and an absent or empty text) is no date.
std::optional<ReleaseDate> readReleaseDate(const std::optional<std::string>& text);

// The long date without time in the locale ("14. März 2025"): a date-only value in UTC, any
// other in the process's time zone. Default locale: QLocale().
std::string formatReleaseDate(const ReleaseDate& date);
std::string formatReleaseDate(const ReleaseDate& date, const QLocale& locale);

// "12,3 MB": decimal units, one fraction digit. Default locale: QLocale().
std::string formatDownloadSize(std::int64_t bytes);
std::string formatDownloadSize(std::int64_t bytes, const QLocale& locale);

// Size (only when at least 1 byte) and date joined by " · ", size first; none when neither is.
std::optional<std::string> releaseMetaText(std::optional<std::int64_t> downloadSizeBytes,
                                           const std::optional<std::string>& releaseDate);
std::optional<std::string> releaseMetaText(std::optional<std::int64_t> downloadSizeBytes,
                                           const std::optional<std::string>& releaseDate,
                                           const QLocale& locale);

}  // namespace tessora::update
