/*
 * Checks how a Begriff is read from JSON, written back and compared. Text runs through parse and
 * decode to a term, and a term runs through encode and stored back to text; voll supplies a term
 * with all its fields set for the writing, round-trip and equality tests. Unusable optional
 * members take a fallback, while an unusable spelling or id fails the whole term with a reason
 * that names its path. The helper decode starts a new DecodeContext per call, so the tests that
 * look at paths or dropped entries build their own context and call decodeBegriff directly.
 */
#include "NorvKamera/terms/Begriff.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/JsonReading.h"
#include "base/JsonWriter.h"

namespace tessora {
namespace {

// Upper case on purpose: the lenient cases feed the same id in lower case and compare against this
// text, which pins that Uuid::text() writes capitals.
constexpr std::string_view id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// A parse error is recorded with EXPECT, so the test goes on with a null value instead of
// dereferencing an empty result.
nlohmann::json parse(std::string_view text) {
    auto json = base::parseJson(text);
    EXPECT_TRUE(json) << text;
    return json ? *json : nlohmann::json();
}

// The path in this context is empty, so errors from here carry no list index or parent key.
base::Decoded<Begriff> decode(std::string_view text) {
    base::DecodeContext context;
    return decodeBegriff(parse(text), context);
}

// A failed encoding is reported here and yields an empty string, which then also fails the
// caller's comparison.
std::string stored(const Begriff& begriff) {
    auto text = base::encodeStored(encode(begriff));
    EXPECT_TRUE(text);
    return text ? *text : std::string();
}

// The values are picked to be hard to write and to differ from the defaults: a slash, quotes and
// umlauts need correct escaping, and nichtUebersetzen is false because a missing member reads as
// true.
Begriff voll() {
    Begriff begriff;
    begriff.id = *base::Uuid::parse(id);
    begriff.schreibung = "Müller/Lüdenscheidt";
    begriff.aliase = {"Mueller", "Müller \"L\""};
    begriff.aussprache = "mülla";
    begriff.nichtUebersetzen = false;
    begriff.sprache = "de";
    return begriff;
}

TEST(BegriffTest, OnlyASpellingGivesAFreshPlainTerm) {
    const auto first = decode(R"({"schreibung": "Kubernetes"})");
    // A null id counts as a missing one, so a new id is drawn instead of the term failing.
    const auto second = decode(R"({"schreibung": "Kubernetes", "id": null})");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_FALSE(first->id.isNil());
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(first->schreibung, "Kubernetes");
    EXPECT_TRUE(first->aliase.empty());
    EXPECT_FALSE(first->aussprache);
    EXPECT_TRUE(first->nichtUebersetzen);
    EXPECT_FALSE(first->sprache);
    // Same text, other identity: another term.
    EXPECT_NE(*first, *second);
}

// One row holds the extra JSON members and the values the term must have after reading them.
struct LenientCase {
    const char* members;  // beside "id" and "schreibung"
    std::vector<std::string> aliase;
    std::optional<std::string> aussprache;
    bool nichtUebersetzen;
    std::optional<std::string> sprache;
};

// Names the case by its JSON on one line (ctest shows it in the test name).
void PrintTo(const LenientCase& fall, std::ostream* out) {
    *out << "schreibung";
    // Remembers whether the last character was blank, so a run such as a line break plus
    // indentation prints as one space.
    bool space = false;
    for (const char c : std::string_view(fall.members)) {
        const bool blank = c == ' ' || c == '\n';
        if (!blank || !space) *out << (blank ? ' ' : c);
        space = blank;
    }
}

class BegriffLenient : public testing::TestWithParam<LenientCase> {};

TEST_P(BegriffLenient, WrongTypesTakeTheirFallback) {
    // The members text goes in before the closing brace and therefore has to bring its own leading
    // comma; an empty text leaves just the id and the spelling.
    const std::string json = std::string(R"({"id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", )") +
                             R"("schreibung": "Acme")" + GetParam().members + "}";
    const auto begriff = decode(json);
    ASSERT_TRUE(begriff) << json;
    EXPECT_EQ(begriff->id.text(), id);
    EXPECT_EQ(begriff->schreibung, "Acme");
    EXPECT_EQ(begriff->aliase, GetParam().aliase) << json;
    EXPECT_EQ(begriff->aussprache, GetParam().aussprache) << json;
    EXPECT_EQ(begriff->nichtUebersetzen, GetParam().nichtUebersetzen) << json;
    EXPECT_EQ(begriff->sprache, GetParam().sprache) << json;
}

// One element of a wrong type discards the whole alias list: ["Akme", 3] gives no aliases, not
// just "Akme". Strings are kept as they are, so empty and repeated aliases survive reading, and an
// empty pronunciation stays "" instead of becoming absent. Null counts as missing, and the unknown
// key "farbe" is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, BegriffLenient,
    testing::Values(
        LenientCase{"", {}, {}, true, {}},
        LenientCase{R"(, "aliase": "ACME")", {}, {}, true, {}},
        LenientCase{R"(, "aliase": ["Akme", 3])", {}, {}, true, {}},
        LenientCase{R"(, "aliase": ["Akme", "", "Akme"])", {"Akme", "", "Akme"}, {}, true, {}},
        LenientCase{R"(, "aussprache": 5, "sprache": ["de"], "nichtUebersetzen": "nein")",
                    {}, {}, true, {}},
        LenientCase{R"(, "aussprache": "", "sprache": "de-AT", "nichtUebersetzen": false)",
                    {}, "", false, "de-AT"},
        LenientCase{R"(, "aliase": null, "aussprache": null, "sprache": null,
                        "nichtUebersetzen": null, "farbe": "rot")",
                    {}, {}, true, {}}));

// The id has no fallback once it is present and not null. Braces around the UUID or missing
// hyphens are refused, although both carry the same digits.
TEST(BegriffTest, UnusableSpellingOrIdFailsTheTerm) {
    struct Row {
        const char* json;
        const char* reason;
    };
    const Row rows[] = {
        {R"({})", "[2].schreibung: fehlt"},
        {R"({"schreibung": null})", "[2].schreibung: fehlt"},
        {R"({"schreibung": 5})", "[2].schreibung: Zahl statt Text"},
        {R"({"schreibung": ["Acme"]})", "[2].schreibung: Liste statt Text"},
        {R"({"schreibung": "Acme", "id": 5})", "[2].id: Zahl statt Text"},
        {R"({"schreibung": "Acme", "id": "keine"})", "[2].id: Text ist keine UUID"},
        {R"({"schreibung": "Acme", "id": "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"})",
         "[2].id: Text ist keine UUID"},
        {R"({"schreibung": "Acme", "id": "E621E1F8C36C495A93FC0C247A3E6E5F"})",
         "[2].id: Text ist keine UUID"},
        {R"("Acme")", "[2]: Text statt Objekt"},
    };
    for (const Row& row : rows) {
        base::DecodeContext context;
        // Entering index 2 puts the [2] at the head of the expected reasons. The last row fails on
        // the value itself, so its path ends there without a member name.
        auto scope = context.enter(std::size_t{2});
        const auto begriff = decodeBegriff(parse(row.json), context);
        ASSERT_FALSE(begriff) << row.json;
        EXPECT_EQ(begriff.error().text(), row.reason) << row.json;
    }
}

// A profile reads its terms one by one; a bad term is dropped and noted with its path.
TEST(BegriffTest, BadTermsDropAloneInAProfileList) {
    base::DecodeContext context;
    auto profile = context.enter("begriffe");
    const auto list = parse(R"([{"schreibung": "Acme"}, {"schreibung": 1}, {"schreibung": "Zeta"}])");
    // The decoder passed in must use the same context as the list. The list adds the index and the
    // decoder adds the member, which together give begriffe[1].schreibung.
    const auto begriffe = context.lenientList<Begriff>(
        list, [&](const nlohmann::json& value) { return decodeBegriff(value, context); });
    ASSERT_EQ(begriffe.size(), 2u);
    EXPECT_EQ(begriffe[0].schreibung, "Acme");
    EXPECT_EQ(begriffe[1].schreibung, "Zeta");
    ASSERT_EQ(context.droppedEntries().size(), 1u);
    EXPECT_EQ(context.droppedEntries()[0].text(), "begriffe[1].schreibung: Zahl statt Text");
}

TEST(BegriffTest, WritesKeysInOrderAndOptionalsOnlyWhenPresent) {
    Begriff plain;
    plain.id = *base::Uuid::parse(id);
    plain.schreibung = "Acme";
    // An empty alias list is still written as [], whereas aussprache and sprache leave out their
    // keys when absent.
    EXPECT_EQ(stored(plain), std::string(R"({"id":")") + std::string(id) +
                                 R"(","schreibung":"Acme","aliase":[],"nichtUebersetzen":true})");
    // The slash comes out as \/ while the umlauts stay unescaped UTF-8.
    EXPECT_EQ(stored(voll()),
              std::string(R"({"id":")") + std::string(id) +
                  R"(","schreibung":"Müller\/Lüdenscheidt","aliase":["Mueller","Müller \"L\""],)"
                  R"("aussprache":"mülla","nichtUebersetzen":false,"sprache":"de"})");
}

TEST(BegriffTest, EncodeThenDecodeGivesAnEqualTerm) {
    Begriff plain;
    plain.schreibung = "Kubernetes";
    // Covers both shapes: optionals absent and optionals present. The comparison includes the id,
    // so the id has to survive the trip too.
    for (const Begriff& begriff : {plain, voll()}) {
        const std::string text = stored(begriff);
        const auto back = decode(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, begriff) << text;
    }
}

TEST(BegriffTest, EqualityCoversEveryField) {
    const Begriff ausgang = voll();
    // Six copies, one per field; each gets exactly one change below, so a field left out of the
    // comparison shows up by its index.
    std::vector<Begriff> changed(6, ausgang);
    changed[0].id = base::Uuid::random();
    // Differs from the original in case alone: equality is exact and does not use the comparison
    // form.
    changed[1].schreibung = "müller/lüdenscheidt";
    changed[2].aliase.pop_back();
    changed[3].aussprache.reset();
    changed[4].nichtUebersetzen = true;
    changed[5].sprache = "en";
    for (std::size_t i = 0; i < changed.size(); ++i) {
        EXPECT_NE(changed[i], ausgang) << "field " << i;
    }
    // Two separately built terms are equal, so the inequalities above come from the changed
    // fields.
    EXPECT_EQ(voll(), ausgang);
}

}  // namespace
}  // namespace tessora
