// The release notes' lines as entries and headings, and the offer's meta line: the release
// date's reading and writing, the size, and the day that must not move west of UTC.
#include <gtest/gtest.h>

#include <ctime>

#include <QLocale>

#include "NorvUpdateKit/ReleaseNotes.h"

namespace tessora::update {

// gtest finds it beside the type
void PrintTo(const UpdateNoteItem& item, std::ostream* out) {
    *out << (item.kind == UpdateNoteItem::Kind::heading ? "heading(" : "entry(");
    // An item without a title prints none, so a failed comparison shows entry("Camera", "starts
    // faster") for a titled bullet and entry("Microphone") for a plain one.
    if (item.title) *out << '"' << *item.title << "\", ";
    *out << '"' << item.text << "\")";
}

namespace {

using Kind = UpdateNoteItem::Kind;

// Leaves the title absent. That is the result wanted wherever a lead fails a rule, as in "-
// Camera:fixed", whose colon has no space after it.
UpdateNoteItem entry(std::string text) { return {.kind = Kind::entry, .title = std::nullopt, .text = std::move(text)}; }
// The lead and the text come without the colon and space between them: "- Camera: starts faster"
// is written titled("Camera", "starts faster").
UpdateNoteItem titled(std::string title, std::string text) {
    return {.kind = Kind::entry, .title = std::move(title), .text = std::move(text)};
}
// The marks are gone from the text: "## Fixes" and "Fixes:" are both expected as heading("Fixes").
UpdateNoteItem heading(std::string text) { return {.kind = Kind::heading, .title = std::nullopt, .text = std::move(text)}; }

struct NotesCase {
    const char* name;
    std::optional<std::string> text;
    std::vector<UpdateNoteItem> items;
};

class ReleaseNotesParse : public ::testing::TestWithParam<NotesCase> {};

TEST_P(ReleaseNotesParse, GivesItsItems) {
    EXPECT_EQ(UpdateNotes::parse(GetParam().text), GetParam().items);
}

const std::string nbsp = "\u00A0";
// 39 characters and the colon: the longest heading of that form
const std::string forty = std::string(39, 'a') + ":";

// Both limits are 40 characters, but only the heading's counts the colon: 39 letters and a colon
// make a heading, and one more letter makes text, while a bullet's title may have 40 characters
// before its colon. Characters are graphemes, so 39 x and an accented e pass as 40 although they
// are 41 code points. In "- A: b: c" the first colon decides: "A" is too short for a title, and
// the second colon is not tried.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReleaseNotesParse,
    ::testing::Values(
        NotesCase{"absent", std::nullopt, {}},
        NotesCase{"empty", "", {}},
        NotesCase{"onlyBlankLines", "\n  \n\t\n" + nbsp + "\n", {}},
        NotesCase{"headingTitledAndPlainBullet",
                  "What is new:\n- Camera: starts faster\n- Microphone",
                  {heading("What is new"), titled("Camera", "starts faster"), entry("Microphone")}},
        NotesCase{"bulletWithContinuation", "- Starts faster\nthan before", {entry("Starts faster than before")}},
        NotesCase{"twoPlainLinesJoin", "One\ntwo", {entry("One two")}},
        NotesCase{"blankLineSeparates", "One\n\ntwo", {entry("One"), entry("two")}},
        NotesCase{"threeBulletMarkers", "- a\n* b\n\u2022 c", {entry("a"), entry("b"), entry("c")}},
        NotesCase{"markerWithoutSpaceIsText", "-a\n*b", {entry("-a *b")}},
        NotesCase{"hashHeadings", "## Fixes\n#Fixes", {heading("Fixes"), heading("Fixes")}},
        NotesCase{"onlyHashesIsText", "###", {entry("###")}},
        NotesCase{"leadTitleWithDottedText", "- Note: see 1.2", {titled("Note", "see 1.2")}},
        NotesCase{"fullStopInTitle", "- Version 1.2: fixes", {entry("Version 1.2: fixes")}},
        NotesCase{"oneCharacterTitle", "- A: b", {entry("A: b")}},
        NotesCase{"twoCharacterTitle", "- Ab: c", {titled("Ab", "c")}},
        NotesCase{"noSpaceAfterColon", "- Camera:fixed", {entry("Camera:fixed")}},
        NotesCase{"nothingAfterColon", "- Camera: ", {entry("Camera:")}},
        NotesCase{"titleLongerThanForty", "- " + std::string(41, 'x') + ": y",
                  {entry(std::string(41, 'x') + ": y")}},
        NotesCase{"titleOfFortyGraphemes", "- " + std::string(39, 'x') + "e\u0301: y",
                  {titled(std::string(39, 'x') + "e\u0301", "y")}},
        NotesCase{"onlyFirstColonCounts", "- A: b: c", {entry("A: b: c")}},
        NotesCase{"plainLineKeepsColon", "Camera: faster", {entry("Camera: faster")}},
        NotesCase{"headingEndsBullet", "- one\n## Two\nthree",
                  {entry("one"), heading("Two"), entry("three")}},
        NotesCase{"headingEndsParagraph", "one\nTwo:", {entry("one"), heading("Two")}},
        NotesCase{"fortyCharacterColonLine", forty, {heading(std::string(39, 'a'))}},
        NotesCase{"fortyOneCharacterColonLine", "b" + forty, {entry("b" + forty)}},
        // a combining accent makes two code points one character
        NotesCase{"fortyGraphemesWithAccent", std::string(38, 'a') + "e\u0301:",
                  {heading(std::string(38, 'a') + "e\u0301")}},
        NotesCase{"secondColonIsText", "a:b:", {entry("a:b:")}},
        NotesCase{"loneColonIsEmptyHeading", ":", {heading("")}},
        NotesCase{"hashBeforeColonLine", "#:", {heading(":")}},
        NotesCase{"crlfLikeLf", "Fixes:\r\n- one\r\n\r\ntwo\r\n", {heading("Fixes"), entry("one"), entry("two")}},
        NotesCase{"loneCarriageReturnStays", "a\rb", {entry("a\rb")}},
        NotesCase{"tabsAndNoBreakSpacesTrimmed", "\t" + nbsp + "- " + nbsp + "one\t\n\u2003two" + nbsp,
                  {entry("one two")}},
        NotesCase{"ideographicSpaceIsHorizontal", "\u3000- x\u3000", {entry("x")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReleaseNotesParse, CrlfParsesAsLf) {
    const std::string lf = "What is new:\n- Camera: starts faster\nand better\n\n## Fixes\n- Mic";
    std::string crlf;
    for (const char c : lf) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    // "and better" follows its bullet without a blank line, so it joins that bullet's text with
    // one space. A carriage return left at the end of a line would show up in these texts.
    const std::vector<UpdateNoteItem> items{heading("What is new"),
                                            titled("Camera", "starts faster and better"),
                                            heading("Fixes"), entry("Mic")};
    EXPECT_EQ(UpdateNotes::parse(lf), items);
    EXPECT_EQ(UpdateNotes::parse(crlf), items);
}

// --- release date ---------------------------------------------------------------------------

constexpr std::int64_t march14 = 1741910400;  // 2025-03-14T00:00:00Z

struct DateCase {
    const char* name;
    std::optional<std::string> text;
    std::optional<ReleaseDate> date;
};

class ReleaseDateRead : public ::testing::TestWithParam<DateCase> {};

TEST_P(ReleaseDateRead, GivesItsInstant) {
    const auto read = readReleaseDate(GetParam().text);
    // Stops here when just one side has a date, so the lines below can dereference the expected
    // one.
    ASSERT_EQ(read.has_value(), GetParam().date.has_value());
    if (read) {
        EXPECT_EQ(read->secondsSinceEpoch, GetParam().date->secondsSinceEpoch);
        EXPECT_EQ(read->dateOnly, GetParam().date->dateOnly);
    }
}

ReleaseDate at(std::int64_t seconds) { return {.secondsSinceEpoch = seconds, .dateOnly = false}; }
// A bare day is held as its midnight in UTC; dateOnly is what tells it from an instant at that
// same second.
ReleaseDate day(std::int64_t seconds) { return {.secondsSinceEpoch = seconds, .dateOnly = true}; }

// An offset is taken off the clock time: 10:00 at +01:30 is 36000 - 5400 = 30600 seconds into the
// day, 08:30 UTC, and 10:00 at -05:00 is 54000, 15:00 UTC. An impossible day such as 29 February
// 2025 refuses the text, while a time or zone that cannot be read, such as 24:00:00 or a
// lower-case z, still gives the day. The last row keeps -1 a proper instant, one second before the
// epoch.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReleaseDateRead,
    ::testing::Values(
        DateCase{"absent", std::nullopt, std::nullopt},
        DateCase{"empty", "", std::nullopt},
        DateCase{"utc", "2025-03-14T10:00:00Z", at(march14 + 36000)},
        DateCase{"fractionCut", "2025-03-14T10:00:00.123Z", at(march14 + 36000)},
        DateCase{"positiveOffset", "2025-03-14T10:00:00+01:30", at(march14 + 36000 - 5400)},
        DateCase{"negativeOffset", "2025-03-14T10:00:00-05:00", at(march14 + 36000 + 18000)},
        DateCase{"withoutZoneIsDateOnly", "2025-03-14T10:00:00", day(march14)},
        DateCase{"dateOnly", "2025-03-14", day(march14)},
        DateCase{"spaceAndShortTime", "2025-03-14 10:00", day(march14)},
        DateCase{"leapDay", "2024-02-29", day(1709164800)},
        DateCase{"noLeapDay", "2025-02-29", std::nullopt},
        DateCase{"month13", "2025-13-01T00:00:00Z", std::nullopt},
        DateCase{"hour24FallsBackToDay", "2025-03-14T24:00:00Z", day(march14)},
        DateCase{"shortDate", "2025-3-14", std::nullopt},
        DateCase{"words", "yesterday", std::nullopt},
        DateCase{"lowerCaseZoneFallsBack", "2025-03-14T10:00:00z", day(march14)},
        DateCase{"compactOffsetFallsBack", "2025-03-14T10:00:00+0100", day(march14)},
        DateCase{"beforeEpoch", "1969-12-31T23:59:59Z", at(-1)}),
    [](const auto& info) { return std::string(info.param.name); });

// Fixed locales keep the expected texts independent of the machine's: German writes 12,3 and puts
// the day first, US English writes 12.3 and puts the month first.
const QLocale german(QLocale::German, QLocale::Germany);
const QLocale english(QLocale::English, QLocale::UnitedStates);

struct MetaCase {
    const char* name;
    // Bytes, shown in decimal units: 12,300,000 becomes 12.3 MB and 1,500 becomes 1.5 kB. Zero and
    // negative sizes are left out like a missing one.
    std::optional<std::int64_t> size;
    std::optional<std::string> date;
    // No value means no line at all, as when neither part can be shown.
    std::optional<std::string> meta;
};

class ReleaseMeta : public ::testing::TestWithParam<MetaCase> {};

TEST_P(ReleaseMeta, JoinsSizeAndDate) {
    EXPECT_EQ(releaseMetaText(GetParam().size, GetParam().date, german), GetParam().meta);
}

// The dateOnly row is an instant despite its name, since its text has a time and a Z. 10:00 UTC is
// 06:00 in New York, so the 14th holds in that run too.
INSTANTIATE_TEST_SUITE_P(
    Parts, ReleaseMeta,
    ::testing::Values(
        MetaCase{"both", 12'300'000, "2025-03-14", "12,3 MB \u00B7 14. März 2025"},
        MetaCase{"sizeOnly", 12'300'000, std::nullopt, "12,3 MB"},
        MetaCase{"dateOnly", std::nullopt, "2025-03-14T10:00:00.5Z", "14. März 2025"},
        MetaCase{"zeroSizeLeftOut", 0, "2025-03-14", "14. März 2025"},
        MetaCase{"negativeSizeLeftOut", -5, std::nullopt, std::nullopt},
        MetaCase{"unreadableDateLeftOut", 1'500, "soon", "1,5 kB"},
        MetaCase{"neither", std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReleaseMeta, FollowsTheLocale) {
    // Same size and day as the first row above, so a difference comes from the locale.
    EXPECT_EQ(releaseMetaText(12'300'000, "2025-03-14", english), "12.3 MB \u00B7 March 14, 2025");
}

// Run by ctest once more under TZ=America/New_York (see CMakeLists.txt): a day without a time
// is that day everywhere, while an instant takes the zone's day.
TEST(ReleaseDateZone, DateOnlyKeepsItsDayInEveryZone) {
    // Midnight UTC is 20:00 on 13 March in New York, so formatting this day through the local zone
    // would print the 13th there.
    EXPECT_EQ(formatReleaseDate(*readReleaseDate("2025-03-14"), german), "14. März 2025");
    // The 10:00 is dropped because no zone goes with it, so this too is a day and not an instant.
    EXPECT_EQ(formatReleaseDate(*readReleaseDate("2025-03-14 10:00"), german), "14. März 2025");
}

TEST(ReleaseDateZone, InstantTakesTheLocalDay) {
    // 03:00 UTC: still the evening before west of UTC (13 March in New York), the 14th here
    const std::time_t instant = march14 + 3 * 3600;
    std::tm local{};
    ASSERT_NE(localtime_r(&instant, &local), nullptr);
    // Takes the day from the process's own zone, so that one expectation fits each run: 23:00 on
    // the 13th in New York, 03:00 on the 14th under UTC.
    const std::string expected = std::to_string(local.tm_mday) + ". März 2025";
    EXPECT_EQ(formatReleaseDate(*readReleaseDate("2025-03-14T03:00:00Z"), german), expected);
}

}  // namespace
}  // namespace tessora::update
