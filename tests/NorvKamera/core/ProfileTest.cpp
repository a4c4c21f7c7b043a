/*
 * Fixes the contract of Profile and its stored JSON form: built-in values, key order, round trip,
 * and what decodeProfile does with damaged input. Damage has three outcomes: a lenient key takes
 * its default, a bad term is dropped alone and noted in the DecodeContext, and a strict key of the
 * wrong form fails the whole profile. The readProfile helpers place the text at profiles[1], so
 * expected error paths start there. Later tests cover the rules applied after reading: a preset
 * taken from the name, and process numbers removed from the apps.
 */
#include "NorvKamera/core/Profile.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/JsonReading.h"
#include "base/JsonWriter.h"

namespace tessora {

// Failures show the stored form instead of raw bytes.
void PrintTo(const Profile& profile, std::ostream* out) {
    *out << base::encodeStored(encode(profile)).valueOr(std::string("(nicht codierbar)"));
}

namespace {

using nlohmann::json;

constexpr const char* idText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
// Dereferenced without a check while the test program starts, so idText has to remain a UUID that
// parses, hyphens included.
const base::Uuid knownId = *base::Uuid::parse(idText);

// Takes ordered_json because it keeps insertion order, which is the order encode wrote. A plain
// nlohmann::json sorts its keys by name and would hide a wrong order.
std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Reads `text` as the second profile of a document, so that failures carry its path.
base::Decoded<Profile> readProfile(std::string_view text, base::DecodeContext& context) {
    const auto value = base::parseJson(text);
    // An ASSERT cannot be used in a function that returns a value. Text that does not parse is
    // recorded as a failure here, and decodeProfile then gets a JSON null instead of an empty
    // result being dereferenced.
    EXPECT_TRUE(value.hasValue()) << text;
    // Both scopes must be named variables that live until decodeProfile returns. Together they
    // form the prefix "profiles[1]" of its error paths.
    auto profiles = context.enter("profiles");
    auto second = context.enter(std::size_t{1});
    return decodeProfile(value ? *value : json(), context);
}

// For tests that look only at the result. The context ends with this call, so a test that needs
// droppedEntries() has to pass its own.
base::Decoded<Profile> readProfile(std::string_view text) {
    base::DecodeContext context;
    return readProfile(text, context);
}

TEST(ProfileTest, BuiltInProfilesFollowThePresetTable) {
    // Bound as a reference, not copied, because the address is compared at the end of the test.
    const auto& profiles = Profile::defaultProfiles();
    ASSERT_EQ(profiles.size(), 4u);
    // Holds only what differs between the presets. The loop checks the remaining fields against
    // one value shared by all four. Zoom is used twice, for framing and for autoZoom, which have
    // to agree in a built-in profile.
    struct Row {
        Profile::Preset preset;
        ZoomLevel zoom;
        double strength;
    };
    const Row rows[] = {{Profile::Preset::standard, ZoomLevel::normal, 0.7},
                        {Profile::Preset::team, ZoomLevel::normal, 0.7},
                        {Profile::Preset::client, ZoomLevel::tight, 0.9},
                        {Profile::Preset::presentation, ZoomLevel::wide, 0.7}};
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        SCOPED_TRACE(i);
        const Profile& profile = profiles[i];
        EXPECT_EQ(profile.preset, rows[i].preset);
        EXPECT_EQ(profile.framing, FramingMode::automatic(rows[i].zoom));
        EXPECT_EQ(profile.autoZoom, rows[i].zoom);
        EXPECT_EQ(profile.light, (LightSettings{.enabled = true, .strength = rows[i].strength}));
        // Empty although the profile has a title to show: displayName() takes that from the preset
        // as long as no name is set.
        EXPECT_EQ(profile.name, "");
        EXPECT_FALSE(profile.cameraID || profile.cameraKey);
        EXPECT_EQ(profile.manualFrame, ManualFrame::centered);
        EXPECT_EQ(profile.adjustments, ImageAdjustments{});
        EXPECT_EQ(profile.mask, CameraMask{});
        EXPECT_EQ(profile.voice, MicrophoneEffect::original);
        EXPECT_FALSE(profile.backgroundOn);
        // Compares the fill alone, so a difference in another part of the backdrop, such as its
        // title, does not fail here.
        EXPECT_EQ(profile.backdrop.fill, Backdrop::verlaeufe().front().fill);
        EXPECT_EQ(profile.uebersetzen, UebersetzenWahl{});
        EXPECT_TRUE(profile.begriffe.empty() && profile.apps.empty());
        EXPECT_FALSE(profile.kalenderNamen);
    }
    // Made once per run: the ids stay until a saved document takes them over.
    EXPECT_EQ(&Profile::defaultProfiles(), &profiles);
    EXPECT_NE(profiles[0].id, profiles[1].id);
}

TEST(ProfileTest, PresetTextsAndTitles) {
    const std::pair<Profile::Preset, std::pair<const char*, const char*>> rows[] = {
        {Profile::Preset::standard, {"standard", "Standard"}},
        {Profile::Preset::team, {"team", "Team"}},
        {Profile::Preset::client, {"client", "Kunde"}},
        {Profile::Preset::presentation, {"presentation", "Präsentation"}},
    };
    // Stored text and title are separate: client is stored as "client" but shown as "Kunde". The
    // stored text has to read back to the same preset, while the title goes one way only.
    for (const auto& [preset, texts] : rows) {
        EXPECT_EQ(Profile::storedText(preset), texts.first);
        EXPECT_EQ(Profile::presetFromText(texts.first), preset);
        EXPECT_EQ(Profile::title(preset).toStdString(), texts.second);
    }
    // "Team" is the title, not the stored text "team", so the lookup is sensitive to case and
    // finds nothing.
    EXPECT_EQ(Profile::presetFromText("Team"), std::nullopt);

    // The order displayName() follows: the profile's own name first, then the title of its preset,
    // and an empty text when it has neither.
    Profile profile;
    profile.preset = Profile::Preset::client;
    EXPECT_EQ(profile.displayName().toStdString(), "Kunde");
    profile.name = "Agentur";
    EXPECT_EQ(profile.displayName().toStdString(), "Agentur");
    EXPECT_TRUE(Profile{}.displayName().isEmpty());
}

TEST(ProfileTest, EncodedThenDecodedGivesTheSameValue) {
    // The built-ins leave many fields at their defaults, where a key missing from encode or
    // decodeProfile would go unnoticed. The extra profile therefore sets each stored key except
    // the id by hand.
    std::vector<Profile> values(Profile::defaultProfiles());
    Profile full;
    // Must not be the title of the preset set below. With preset team, the name "Team" would be
    // cleared on reading and the round trip would not be equal.
    full.name = "Kunde A/B";
    full.preset = Profile::Preset::team;
    full.cameraID = "0x14200000046d085b";
    full.cameraKey = "usb-046d-085b-C925e Webcam";
    full.framing = FramingMode::manual(ManualFrame{.zoom = 1.5, .center = {0.25, 0.75}});
    full.manualFrame = ManualFrame{.zoom = 1.5, .center = {0.25, 0.75}};
    full.autoZoom = ZoomLevel::wide;
    full.adjustments = ImageAdjustments{.exposure = -0.5,
                                        .warmth = 1200,
                                        .tint = 10,
                                        .contrast = 1.25,
                                        .saturation = 0.5,
                                        .sharpness = 0.25};
    full.light = LightSettings{.enabled = false, .strength = 0.25};
    full.mask.enabled = true;
    full.voice = MicrophoneEffect::funk;
    full.backgroundOn = true;
    full.backdrop.title = "Tessora";
    full.uebersetzen.an = true;
    for (const char* schreibung : {"Ombrelon", "Kobold"}) {
        Begriff begriff;
        begriff.schreibung = schreibung;
        full.begriffe.push_back(begriff);
    }
    full.kalenderNamen = true;
    // No entry may be "pid:" followed by digits, since the reader leaves those out and the lists
    // would differ.
    full.apps = {"org.example.meet", "us.zoom.xos"};
    values.push_back(full);

    for (const Profile& profile : values) {
        base::DecodeContext context;
        // Goes through text instead of converting the tree in memory, so number formatting and
        // string escaping are part of the trip.
        const json stored = json::parse(encode(profile).dump());
        const auto read = decodeProfile(stored, context);
        ASSERT_TRUE(read.hasValue()) << read.error().text();
        EXPECT_EQ(*read, profile);
        // An equal value alone would not show that the reader had noted something as lost on the
        // way.
        EXPECT_TRUE(context.droppedEntries().empty());
    }
}

TEST(ProfileTest, KeysAreWrittenInFieldOrderAndOptionalsOnlyWhenSet) {
    // The built-in profile has a preset but no camera, so preset follows name directly and both
    // camera keys are absent rather than null.
    EXPECT_EQ(
        keysOf(encode(Profile::builtInStandard())),
        (std::vector<std::string>{"id", "name", "preset", "framing", "manualFrame", "autoZoom",
                                  "adjustments", "light", "mask", "voice", "backgroundOn",
                                  "backdrop", "uebersetzen", "begriffe", "kalenderNamen", "apps"}));
    // The reverse case: camera keys are present and, with no preset set, that key is missing. The
    // order of the others stays the same.
    Profile withCamera;
    withCamera.cameraID = "cam";
    withCamera.cameraKey = "key";
    EXPECT_EQ(keysOf(encode(withCamera)),
              (std::vector<std::string>{"id", "name", "cameraID", "cameraKey", "framing",
                                        "manualFrame", "autoZoom", "adjustments", "light", "mask",
                                        "voice", "backgroundOn", "backdrop", "uebersetzen",
                                        "begriffe", "kalenderNamen", "apps"}));

    Profile known;
    // A fixed id, because the expected text below spells it out.
    known.id = knownId;
    known.apps = {"org.example/app"};
    // encodeStored is the form that goes to disk. It differs from a plain dump() in writing the
    // slash as \/, which the check of the end shows with "org.example\/app".
    const auto text = base::encodeStored(encode(known));
    ASSERT_TRUE(text.hasValue());
    // Compares only the beginning and the end, so the form of the parts between them is left to
    // other tests. The whole-number zoom 1 is written without a decimal point.
    EXPECT_TRUE(
        text->starts_with(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"",)"
                          R"("framing":{"auto":{"_0":"normal"}},)"
                          R"("manualFrame":{"zoom":1,"center":[0.5,0.5]},"autoZoom":"normal",)"))
        << *text;
    EXPECT_TRUE(text->ends_with(R"("kalenderNamen":false,"apps":["org.example\/app"]})")) << *text;
}

// Keys that are lenient take their default; the rest of the profile reads as stored.
TEST(ProfileTest, LenientKeysTakeTheirDefault) {
    struct Case {
        const char* name;
        const char* json;
        // A function per case, because each document affects different fields and is also checked
        // for neighbours that must survive.
        std::function<void(const Profile&)> check;
    };
    const Case cases[] = {
        {"no manualFrame and autoZoom", R"({"name":"A"})",
         [](const Profile& p) {
             EXPECT_EQ(p.manualFrame, ManualFrame::centered);
             EXPECT_EQ(p.autoZoom, ZoomLevel::normal);
             EXPECT_EQ(p.name, "A");
         }},
        {"framing unreadable",
         R"({"framing":{"zoom":"wide"},"autoZoom":"tight","kalenderNamen":true})",
         [](const Profile& p) {
             // The default is a fixed automatic framing at normal zoom. It is not derived from
             // autoZoom, which was readable here and says tight.
             EXPECT_EQ(p.framing, FramingMode::automatic(ZoomLevel::normal));
             EXPECT_EQ(p.autoZoom, ZoomLevel::tight);
             EXPECT_TRUE(p.kalenderNamen);
         }},
        {"unknown voice and preset", R"({"voice":"robot","preset":"vip","name":"X"})",
         [](const Profile& p) {
             EXPECT_EQ(p.voice, MicrophoneEffect::original);
             EXPECT_EQ(p.preset, std::nullopt);
         }},
        {"voice in other case", R"({"voice":"Kobold"})",
         [](const Profile& p) { EXPECT_EQ(p.voice, MicrophoneEffect::original); }},
        {"wrong kinds of lenient keys",
         R"({"mask":[],"backdrop":"blau","uebersetzen":3,"backgroundOn":"ja","begriffe":{},)"
         R"("manualFrame":{"zoom":2},"autoZoom":1,"kalenderNamen":"nein"})",
         [](const Profile& p) {
             EXPECT_EQ(p.mask, CameraMask{});
             EXPECT_EQ(p.backdrop, Backdrop{});
             EXPECT_EQ(p.uebersetzen, UebersetzenWahl{});
             EXPECT_FALSE(p.backgroundOn);
             EXPECT_TRUE(p.begriffe.empty());
             // The stored frame has a zoom of 2 but no center. The frame falls back as a whole, so
             // the readable zoom is not kept.
             EXPECT_EQ(p.manualFrame, ManualFrame::centered);
             EXPECT_EQ(p.autoZoom, ZoomLevel::normal);
             EXPECT_FALSE(p.kalenderNamen);
         }},
        {"nulls count as missing",
         R"({"id":null,"name":null,"cameraID":null,"adjustments":null,"light":null,"apps":null})",
         [](const Profile& p) {
             // id, name, cameraID and apps are strict about wrong kinds, yet null passes for them
             // as if the key were absent. The same keys holding a number make the profile
             // unreadable.
             EXPECT_EQ(p.name, "");
             EXPECT_EQ(p.cameraID, std::nullopt);
             EXPECT_EQ(p.adjustments, ImageAdjustments{});
             EXPECT_EQ(p.light, LightSettings{});
             EXPECT_TRUE(p.apps.empty());
         }},
        {"unknown keys ignored", R"({"zukunft":{"a":1},"name":"B"})",
         [](const Profile& p) { EXPECT_EQ(p.name, "B"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = readProfile(c.json);
        ASSERT_TRUE(read.hasValue()) << read.error().text();
        c.check(*read);
    }
}

TEST(ProfileTest, StrictKeysOfTheWrongFormMakeTheProfileUnreadable) {
    struct Case {
        const char* json;
        const char* failure;
    };
    // A failure reads as path, colon, kind found, "statt", kind wanted. In
    // {"apps":["us.zoom.xos",4]} the bad element has index 1, which gives "profiles[1].apps[1]:
    // Zahl statt Text". One bad app fails the whole profile, unlike a bad term, which is dropped
    // alone.
    const Case cases[] = {
        {R"({"id":"E621E1F8C36C495A93FC0C247A3E6E5F"})", "profiles[1].id: Text statt UUID"},
        {R"({"id":17})", "profiles[1].id: Zahl statt UUID"},
        {R"({"name":["Team"]})", "profiles[1].name: Liste statt Text"},
        {R"({"cameraID":5})", "profiles[1].cameraID: Zahl statt Text"},
        {R"({"cameraKey":false})", "profiles[1].cameraKey: Wahrheitswert statt Text"},
        {R"({"apps":"us.zoom.xos"})", "profiles[1].apps: Text statt Liste"},
        {R"({"apps":["us.zoom.xos",4]})", "profiles[1].apps[1]: Zahl statt Text"},
        {"[]", "profiles[1]: Liste statt Objekt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto read = readProfile(c.json);
        ASSERT_FALSE(read.hasValue());
        EXPECT_EQ(read.error().text(), c.failure);
    }
    // Adjustments without one of their six keys, and light without its strength.
    for (const char* text :
         {R"({"adjustments":{"exposure":0,"warmth":0,"tint":0,"contrast":1,"saturation":1}})",
          R"({"light":{"enabled":true}})"}) {
        SCOPED_TRACE(text);
        const auto read = readProfile(text);
        ASSERT_FALSE(read.hasValue());
        // Pins only that the path leads into the profile. Neither the exact key nor the wording is
        // fixed for these two.
        EXPECT_TRUE(read.error().path.starts_with("profiles[1].")) << read.error().text();
    }
}

TEST(ProfileTest, PresetFromNameAndNameCleared) {
    struct Case {
        const char* json;
        std::optional<Profile::Preset> preset;
        const char* name;
    };
    // A stored preset wins over the name. Without one, a name that exactly equals the title of
    // client, team or presentation supplies the preset. The name is cleared when it equals the
    // title of the resulting preset: "Kunde" alone gives client and an empty name, while preset
    // client with the name "Team" keeps "Team", as that is the title of another preset.
    const Case cases[] = {
        {R"({"name":"Kunde"})", Profile::Preset::client, ""},
        {R"({"name":"Team"})", Profile::Preset::team, ""},
        {R"({"name":"Präsentation"})", Profile::Preset::presentation, ""},
        {R"({"name":"kunde"})", std::nullopt, "kunde"},
        // The standard preset never comes from the name.
        {R"({"name":"Standard"})", std::nullopt, "Standard"},
        {R"({"preset":"team","name":"Team"})", Profile::Preset::team, ""},
        {R"({"preset":"team","name":"Team Nord"})", Profile::Preset::team, "Team Nord"},
        {R"({"preset":"standard","name":"Standard"})", Profile::Preset::standard, ""},
        {R"({"preset":"client","name":"Team"})", Profile::Preset::client, "Team"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto read = readProfile(c.json);
        ASSERT_TRUE(read.hasValue());
        EXPECT_EQ(read->preset, c.preset);
        EXPECT_EQ(read->name, c.name);
    }
}

// One bad term is dropped alone and noted, so the store can keep a copy of what was lost.
TEST(ProfileTest, UnreadableTermIsDroppedAndNoted) {
    // Passed in by the test, because the dropped entries are read from it after the profile has
    // been decoded.
    base::DecodeContext context;
    const auto read = readProfile(
        R"({"begriffe":[{"schreibung":"Ombrelon"},{"schreibung":12},{"schreibung":"Kobold"}]})",
        context);
    ASSERT_TRUE(read.hasValue());
    ASSERT_EQ(read->begriffe.size(), 2u);
    EXPECT_EQ(read->begriffe[0].schreibung, "Ombrelon");
    EXPECT_EQ(read->begriffe[1].schreibung, "Kobold");
    ASSERT_EQ(context.droppedEntries().size(), 1u);
    // The index counts positions in the stored list. The bad term stood at 1 there, although
    // "Kobold" now has index 1 in the result.
    EXPECT_TRUE(context.droppedEntries()[0].path.starts_with("profiles[1].begriffe[1]"))
        << context.droppedEntries()[0].text();
}

// Guards fault 4: a client without a name was kept as "pid:<n>" and later matched whatever
// process reused the number.
TEST(ProfileTest, ProcessNumberAppsAreLeftOut) {
    // The backslash reaches the JSON parser, which turns \/ into a plain slash. Of the four
    // entries only "pid:4711" goes; "pid:" has no digits and "pid:12a" is not a number to its end,
    // so both stay as ordinary names.
    const auto read = readProfile(R"({"apps":["pid:4711","org.example\/app","pid:","pid:12a"]})");
    ASSERT_TRUE(read.hasValue());
    EXPECT_EQ(read->apps, (std::vector<std::string>{"org.example/app", "pid:", "pid:12a"}));

    // A name counts only if it starts with lower-case "pid:" and at least one digit follows, with
    // nothing but digits up to the end. A sign, a trailing space or a leading character rules it
    // out.
    for (const auto& [name, isNumber] :
         std::vector<std::pair<std::string, bool>>{{"pid:1", true},
                                                   {"pid:4711", true},
                                                   {"pid:", false},
                                                   {"pid:-1", false},
                                                   {"pid:12 ", false},
                                                   {"PID:12", false},
                                                   {"xpid:12", false},
                                                   {"us.zoom.xos", false}}) {
        EXPECT_EQ(isProcessNumberName(name), isNumber) << name;
    }
}

}  // namespace
}  // namespace tessora
