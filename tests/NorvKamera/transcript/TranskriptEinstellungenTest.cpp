/*
 * Checks how the transcript settings pick a default language from a list of preferred ones, how
 * stored JSON is decoded, and that encoded settings read back equal. The language source is one
 * setting shared by the whole process, so a test that depends on defaults first puts in a fixed
 * list through a guard object, and the guard's destructor restores the source that was there. The
 * decode tests build on that: a field that is missing or has the wrong type falls back to the
 * default language, so the expected values follow from the list in place at that moment.
 */
#include "NorvKamera/transcript/TranskriptEinstellungen.h"

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <QLocale>
#include <gtest/gtest.h>

#include "base/JsonReading.h"
#include "base/JsonWriter.h"

namespace tessora {
namespace {

// A text that does not parse marks the test as failed but does not stop it: the caller gets a null
// document, which the decoder rejects as a non-object.
nlohmann::json parse(std::string_view text) {
    auto json = base::parseJson(text);
    EXPECT_TRUE(json) << text;
    return json ? *json : nlohmann::json();
}

// Puts in a fixed list of preferred languages for one test and brings back the previous source.
class SystemLanguages {
public:
    // One call both installs the new source and returns the old one, so nothing is lost between
    // saving and replacing. The list lives inside the lambda and stays valid as long as the source
    // does.
    explicit SystemLanguages(QStringList languages)
        : m_previous(TranskriptEinstellungen::setzeSprachquelle(
              [languages = std::move(languages)] { return languages; })) {}
    ~SystemLanguages() { TranskriptEinstellungen::setzeSprachquelle(std::move(m_previous)); }
    // A copy would restore the same saved source a second time, perhaps after another test had set
    // its own.
    SystemLanguages(const SystemLanguages&) = delete;
    SystemLanguages& operator=(const SystemLanguages&) = delete;

private:
    TranskriptEinstellungen::Sprachquelle m_previous;
};

TEST(TranskriptSprachcodesTest, FirstPreferredLanguageAmongTheCandidates) {
    struct Row {
        QStringList bevorzugt;
        const char* code;
    };
    // The first preference that matches a candidate wins: "fr-FR" is no candidate here, so "de-CH"
    // gives "de". Region, encoding and modifier are ignored, so "de_AT.UTF-8" gives "de". Entries
    // such as "C", "POSIX" or an empty string are passed over, and a list without a match ends at
    // "en".
    const Row rows[] = {
        {{"fr-FR", "de-CH"}, "de"},
        {{"pt-BR"}, "en"},
        {{"ro", "en-US"}, "ro"},
        {{}, "en"},
        {{"C"}, "en"},
        {{"POSIX", "ro-RO"}, "ro"},
        {{"de_AT.UTF-8"}, "de"},
        {{"en_GB.UTF-8@euro", "de"}, "en"},
        {{"x-unbekannt", "", "ro_MD"}, "ro"},
        {{"DE"}, "de"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(TranskriptEinstellungen::sprachcodes(row.bevorzugt), row.code)
            << row.bevorzugt.join(',').toStdString();
    }
}

TEST(TranskriptSprachcodesTest, OtherCandidatesAndIdentifiersWithoutALanguage) {
    constexpr std::string_view fr[] = {"fr"};
    EXPECT_EQ(TranskriptEinstellungen::sprachcodes({"de-DE", "fr-CA"}, fr), "fr");
    // An identifier that names no language is compared as it is.
    constexpr std::string_view eigene[] = {"zz-privat"};
    EXPECT_EQ(TranskriptEinstellungen::sprachcodes({"zz-privat"}, eigene), "zz-privat");
    // The fallback "en" does not have to be among the candidates: with no candidates at all it is
    // still the answer.
    EXPECT_EQ(TranskriptEinstellungen::sprachcodes({"de"}, {}), "en");
}

TEST(TranskriptEinstellungenTest, DefaultsFollowTheSystemLanguages) {
    const SystemLanguages languages({"ro", "en-US"});
    const TranskriptEinstellungen einstellungen = TranskriptEinstellungen::defaults();
    EXPECT_EQ(einstellungen.eigen, "ro");
    // The other side's language starts out equal to the user's own.
    EXPECT_EQ(einstellungen.fremd, "ro");
    EXPECT_FALSE(einstellungen.schild);
    EXPECT_EQ(TranskriptEinstellungen::bevorzugteSprachen(), (QStringList{"ro", "en-US"}));
}

TEST(TranskriptEinstellungenTest, EmptySourceBringsBackTheSystemLanguages) {
    // The guard is not used because the empty source is itself under test. The check that follows
    // is an EXPECT, so a failure still reaches the line that puts the previous source back.
    TranskriptEinstellungen::Sprachquelle previous = TranskriptEinstellungen::setzeSprachquelle({});
    EXPECT_EQ(TranskriptEinstellungen::bevorzugteSprachen(), QLocale::system().uiLanguages());
    TranskriptEinstellungen::setzeSprachquelle(std::move(previous));
}

struct DecodeCase {
    const char* json;
    const char* eigen;
    const char* fremd;
    bool schild;
};

// Names the case by its JSON on one line (ctest shows it in the test name).
void PrintTo(const DecodeCase& fall, std::ostream* out) {
    bool space = false;
    for (const char c : std::string_view(fall.json)) {
        const bool blank = c == ' ' || c == '\n';
        // A run of spaces and line breaks shrinks to one space, since a blank is written only when
        // the character before it was not one.
        if (!blank || !space) *out << (blank ? ' ' : c);
        space = blank;
    }
}

class TranskriptEinstellungenDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(TranskriptEinstellungenDecode, FieldByField) {
    // This list gives "de", which differs from the fixed fallback "en", so a case can tell whether
    // the decoder really asked the language source.
    const SystemLanguages languages({"fr-FR", "de-CH"});
    base::DecodeContext context;
    const auto decoded = decodeTranskriptEinstellungen(parse(GetParam().json), context);
    ASSERT_TRUE(decoded) << GetParam().json;
    EXPECT_EQ(decoded->eigen, GetParam().eigen) << GetParam().json;
    EXPECT_EQ(decoded->fremd, GetParam().fremd) << GetParam().json;
    EXPECT_EQ(decoded->schild, GetParam().schild) << GetParam().json;
}

// Each field falls back on its own: a number in "eigen" gives "de" while "fremd" keeps "ro". A
// missing or unusable "fremd" takes the decoded "eigen", not the system default, so "ro" alone
// gives "ro" twice. Empty strings are valid values and stay, and unknown keys are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranskriptEinstellungenDecode,
    testing::Values(DecodeCase{R"({})", "de", "de", false},
                    DecodeCase{R"({"eigen": "ro"})", "ro", "ro", false},
                    DecodeCase{R"({"eigen": "en", "fremd": "ro", "schild": "ja"})", "en", "ro",
                               false},
                    DecodeCase{R"({"eigen": 5, "fremd": "ro", "schild": true})", "de", "ro",
                               true},
                    DecodeCase{R"({"fremd": "en"})", "de", "en", false},
                    DecodeCase{R"({"eigen": "ro", "fremd": ["en"]})", "ro", "ro", false},
                    DecodeCase{R"({"eigen": null, "fremd": null, "schild": null})", "de", "de",
                               false},
                    DecodeCase{R"({"eigen": "", "fremd": ""})", "", "", false},
                    DecodeCase{R"({"schild": true, "sprache": "ro"})", "de", "de", true}));

TEST(TranskriptEinstellungenTest, OnlyANonObjectFails) {
    const SystemLanguages languages({"de"});
    for (const char* json : {"[]", "\"de\"", "false", "null"}) {
        base::DecodeContext context;
        // The scope has to outlive the decode call, because the error's path is taken from the
        // context.
        auto scope = context.enter("transkript");
        const auto decoded = decodeTranskriptEinstellungen(parse(json), context);
        ASSERT_FALSE(decoded) << json;
        EXPECT_EQ(decoded.error().path, "transkript");
    }
}

TEST(TranskriptEinstellungenTest, WritesAllThreeKeysInOrderAndReadsThemBack) {
    // With "en-GB" as the one preference the stored texts below hold "en" on a machine with any
    // system language.
    const SystemLanguages languages({"en-GB"});
    TranskriptEinstellungen changed;
    changed.fremd = "ro";
    changed.schild = true;
    struct Row {
        TranskriptEinstellungen einstellungen;
        const char* stored;
    };
    for (const Row& row : {Row{TranskriptEinstellungen(), R"({"eigen":"en","fremd":"en","schild":false})"},
                           Row{changed, R"({"eigen":"en","fremd":"ro","schild":true})"}}) {
        const auto text = base::encodeStored(encode(row.einstellungen));
        ASSERT_TRUE(text);
        // Comparing the whole text pins the key order and the compact form, which a comparison of
        // parsed values would miss.
        EXPECT_EQ(*text, row.stored);
        base::DecodeContext context;
        const auto back = decodeTranskriptEinstellungen(parse(*text), context);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, row.einstellungen);
    }
}

}  // namespace
}  // namespace tessora
