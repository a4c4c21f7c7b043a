/*
 * Checks how the interpreter's list of programs is completed, read from JSON and written back. The
 * user's own entries come first in their order, and the built-in ones not yet in the list follow;
 * a "-" before a built-in entry keeps it out. Decoding runs this completion on each load, so a
 * stored list must come through it unchanged. The choice stored beside the list is still read but
 * no longer written.
 */
#include "NorvKamera/interpreter/ZudadavizerEinstellungen.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/JsonReading.h"
#include "base/JsonWriter.h"

namespace tessora {
namespace {

using Liste = std::vector<std::string>;

// Typed in again from the table, so that a changed entry in the code shows up here.
const Liste standard = {
    "com.microsoft.teams",       "us.zoom.",
    "Cisco-Systems.Spark",       "com.tinyspeck.slackmacgap",
    "com.hnc.Discord",           "net.whatsapp.WhatsApp",
    "desktop.WhatsApp",          "org.whispersystems.signal-desktop",
    "com.skype.",                "com.apple.avconferenced",
    "com.google.Chrome",         "org.mozilla.",
    "com.microsoft.edgemac",     "com.brave.Browser",
    "company.thebrowser.",       "com.operasoftware.",
    "com.vivaldi.Vivaldi",       "com.apple.WebKit.GPU",
    "com.apple.Safari",
};

// Builds an expected list the way the completion does: the user's entries first, then the rest.
// Nothing is filtered here, so a case that must not repeat an entry removes it with without()
// first.
Liste joined(Liste front, const Liste& back) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

// Drops entries by exact, case-sensitive comparison and keeps the order of the others, as the
// completion does with the built-in list.
Liste without(Liste list, const Liste& drop) {
    std::erase_if(list, [&](const std::string& entry) {
        return std::find(drop.begin(), drop.end(), entry) != drop.end();
    });
    return list;
}

// A function that returns a value cannot use ASSERT_, so a parse error is recorded and a null
// value returned in place of dereferencing the failed result.
nlohmann::json parse(std::string_view text) {
    auto json = base::parseJson(text);
    EXPECT_TRUE(json) << text;
    return json ? *json : nlohmann::json();
}

base::Decoded<ZudadavizerEinstellungen> decode(std::string_view text) {
    base::DecodeContext context;
    return decodeZudadavizerEinstellungen(parse(text), context);
}

TEST(ZudadavizerEinstellungenTest, DefaultHoldsTheBuiltInProgramsInOrder) {
    // Copied into a Liste so that the static table can be compared with the retyped one, order
    // included.
    EXPECT_EQ(Liste(ZudadavizerEinstellungen::standardProgramme.begin(),
                    ZudadavizerEinstellungen::standardProgramme.end()),
              standard);
    const ZudadavizerEinstellungen einstellungen;
    EXPECT_EQ(einstellungen.programme, standard);
    EXPECT_EQ(einstellungen.wahl, UebersetzenWahl());
}

// The json text is both the input and the printed name of the case. PrintTo must stay in the same
// namespace as this struct, because googletest finds it by argument lookup.
struct ProgrammeCase {
    const char* json;
    Liste expected;
};

// Names the case by its JSON on one line (ctest shows it in the test name).
void PrintTo(const ProgrammeCase& fall, std::ostream* out) {
    bool space = false;
    for (const char c : std::string_view(fall.json)) {
        const bool blank = c == ' ' || c == '\n';
        // The first blank of a run is printed as one space and the rest of the run is skipped, so
        // a line break followed by an indent becomes a single space.
        if (!blank || !space) *out << (blank ? ' ' : c);
        space = blank;
    }
}

class ZudadavizerProgramme : public testing::TestWithParam<ProgrammeCase> {};

// None of the cases sets a usable field of the choice, so besides the list the choice must come
// out at its default, even for "an": null.
TEST_P(ZudadavizerProgramme, DecodesAndCompletesTheList) {
    const auto einstellungen = decode(GetParam().json);
    ASSERT_TRUE(einstellungen) << GetParam().json;
    EXPECT_EQ(einstellungen->programme, GetParam().expected) << GetParam().json;
    EXPECT_EQ(einstellungen->wahl, UebersetzenWahl()) << GetParam().json;
}

// An unusable "programme" (missing, null, a number, a text or a mixed list) falls back to the
// built-in list without an error. In a usable list duplicates and empty texts are kept. The raw
// strings leave "\/" to the JSON parser, which turns it into "/".
INSTANTIATE_TEST_SUITE_P(
    Cases, ZudadavizerProgramme,
    testing::Values(
        ProgrammeCase{R"({})", standard},
        ProgrammeCase{R"({"programme": null})", standard},
        ProgrammeCase{R"({"programme": 5})", standard},
        ProgrammeCase{R"({"programme": "us.zoom."})", standard},
        // Not a list of texts as a whole: even the good entry goes.
        ProgrammeCase{R"({"programme": ["org.example.app", 1]})", standard},
        ProgrammeCase{R"({"programme": ["pid:123"]})", joined({"pid:123"}, standard)},
        ProgrammeCase{R"({"programme": ["us.zoom.", "com.microsoft.teams"]})",
                      joined({"us.zoom.", "com.microsoft.teams"},
                             without(standard, {"us.zoom.", "com.microsoft.teams"}))},
        // Entries are compared as whole texts, and the user's own and their order stay.
        ProgrammeCase{R"({"programme": ["org.example\/app", "US.ZOOM.", "x", "x", ""]})",
                      joined({"org.example/app", "US.ZOOM.", "x", "x", ""}, standard)},
        ProgrammeCase{R"({"programme": [], "an": null})", standard},
        // "-" before a built-in entry keeps it out, and the marker stays where it stood.
        ProgrammeCase{R"({"programme": ["-com.google.Chrome"]})",
                      joined({"-com.google.Chrome"}, without(standard, {"com.google.Chrome"}))},
        ProgrammeCase{R"({"programme": ["pid:7", "-us.zoom.", "-org.mozilla.", "x.y."]})",
                      joined({"pid:7", "-us.zoom.", "-org.mozilla.", "x.y."},
                             without(standard, {"us.zoom.", "org.mozilla."}))},
        // Only the exact "-" + entry marks: other texts are entries of their own.
        ProgrammeCase{R"({"programme": ["--us.zoom.", "-us.zoom", "- us.zoom.", "-x"]})",
                      joined({"--us.zoom.", "-us.zoom", "- us.zoom.", "-x"}, standard)},
        // A list holding both keeps both; nothing is appended for that entry.
        ProgrammeCase{R"({"programme": ["com.hnc.Discord", "-com.hnc.Discord"]})",
                      joined({"com.hnc.Discord", "-com.hnc.Discord"},
                             without(standard, {"com.hnc.Discord"}))}));

// Older documents kept the whole choice here beside "programme".
TEST(ZudadavizerEinstellungenTest, ReadsTheChoiceFromTheSameObject) {
    const auto einstellungen =
        decode(R"({"an": true, "fremd": "ro", "andereDB": -20, "programme": ["a.b."]})");
    ASSERT_TRUE(einstellungen);
    UebersetzenWahl expected;
    expected.an = true;
    expected.fremd = "ro";
    expected.andereDB = -21;
    EXPECT_EQ(einstellungen->wahl, expected);
    // "a.b." is no built-in entry, so all 19 of them follow it.
    EXPECT_EQ(einstellungen->programme, joined({"a.b."}, standard));
}

// A wrong type under "programme" falls back to the default, but a document that is not an object
// at all makes the whole decoding fail.
TEST(ZudadavizerEinstellungenTest, FailsWhereTheChoiceFails) {
    for (const char* json : {"[]", "\"programme\"", "7"}) {
        base::DecodeContext context;
        // The scope needs a name: as a temporary it would end with this line, and the error's path
        // would no longer contain "zudadavizer".
        auto scope = context.enter("zudadavizer");
        const auto einstellungen = decodeZudadavizerEinstellungen(parse(json), context);
        ASSERT_FALSE(einstellungen) << json;
        EXPECT_EQ(einstellungen.error().path, "zudadavizer");
    }
}

TEST(ZudadavizerEinstellungenTest, WritesOnlyThePrograms) {
    ZudadavizerEinstellungen einstellungen;
    einstellungen.wahl.an = true;
    einstellungen.wahl.fremd = "ro";
    einstellungen.programme = joined({"org.example/app"}, standard);
    const auto text = base::encodeStored(encode(einstellungen));
    ASSERT_TRUE(text);
    // rfind with position 0 can match at the start alone, so a result of 0 means the text begins
    // with this prefix. The slash is written escaped, and the user's entry stands before the
    // built-in ones.
    EXPECT_EQ(text->rfind(R"({"programme":["org.example\/app","com.microsoft.teams",)", 0), 0u)
        << *text;

    // Reading it back gives the default choice and the same programs.
    const auto back = decode(*text);
    ASSERT_TRUE(back);
    // The choice set above is gone after reading, since it was never written.
    EXPECT_EQ(back->wahl, UebersetzenWahl());
    EXPECT_EQ(back->programme, einstellungen.programme);
    // One key in the object: "programme".
    EXPECT_EQ(encode(einstellungen).size(), 1u);
}

// Holds because completing a list that already has every built-in entry adds nothing.
TEST(ZudadavizerEinstellungenTest, DefaultRoundTrips) {
    const ZudadavizerEinstellungen einstellungen;
    const auto text = base::encodeStored(encode(einstellungen));
    ASSERT_TRUE(text);
    const auto back = decode(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, einstellungen);
}

TEST(ZudadavizerEinstellungenTest, EqualityComparesChoiceAndListInOrder) {
    ZudadavizerEinstellungen anders;
    anders.wahl.untertitel = true;
    EXPECT_NE(anders, ZudadavizerEinstellungen());
    ZudadavizerEinstellungen umgestellt;
    // The same entries in another order count as different, so reordering the list is a change.
    std::swap(umgestellt.programme[0], umgestellt.programme[1]);
    EXPECT_NE(umgestellt, ZudadavizerEinstellungen());
}

// Guards the user's removal of a built-in program: it must survive a store and a load.
TEST(ZudadavizerEinstellungenTest, RemovedProgramStaysRemovedAcrossStoring) {
    ZudadavizerEinstellungen einstellungen;
    einstellungen.programme = ZudadavizerEinstellungen::ergaenzeProgramme({"-com.apple.Safari"});
    // The marker plus the 18 built-in entries that remain of 19.
    ASSERT_EQ(einstellungen.programme.size(), 19u);
    const auto text = base::encodeStored(encode(einstellungen));
    ASSERT_TRUE(text);
    const auto back = decode(*text);
    ASSERT_TRUE(back);
    // Loading completes the list again. The stored marker is what stops the entry from being
    // appended at that point; without it the program would return.
    EXPECT_EQ(back->programme, einstellungen.programme);
    // Counts whole texts, so the marker "-com.apple.Safari" is not a hit.
    EXPECT_EQ(std::count(back->programme.begin(), back->programme.end(), "com.apple.Safari"), 0);
}

TEST(ZudadavizerEinstellungenTest, ErgaenzeProgrammeKeepsAFullList) {
    // Reversed, so that a completion that sorted the list or put it back into the built-in order
    // would be noticed.
    const Liste umgekehrt(standard.rbegin(), standard.rend());
    EXPECT_EQ(ZudadavizerEinstellungen::ergaenzeProgramme(umgekehrt), umgekehrt);
    EXPECT_EQ(ZudadavizerEinstellungen::ergaenzeProgramme({}), standard);
}

}  // namespace
}  // namespace tessora
