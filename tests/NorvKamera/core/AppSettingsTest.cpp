/*
 * Checks how the settings document is read from JSON, written back and changed in memory. Reading
 * takes text through parseJson and decodeAppSettings, with a DecodeContext that collects the
 * entries left out on the way; writing goes through encode and encodeStored. Bad input has three
 * outcomes, each with its own test: the whole read fails, a value takes its default, or a single
 * entry is dropped and noted. The last tests read documents of older formats and follow their
 * camera look, voice and background into the profiles.
 */
#include "NorvKamera/core/AppSettings.h"

#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/JsonReading.h"
#include "base/JsonWriter.h"

namespace tessora {

// Failures show the stored form instead of raw bytes.
void PrintTo(const AppSettings& settings, std::ostream* out) {
    *out << base::encodeStored(encode(settings)).valueOr(std::string("(nicht codierbar)"));
}

namespace {

using nlohmann::json;

// The text of idA recurs in the JSON documents below, once in lower case, so a decoded id can be
// compared with this constant.
const base::Uuid idA = *base::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const base::Uuid idB = *base::Uuid::parse("0C2D8A41-7B4E-4F0A-9E55-2B6C1D3E4F50");

// Takes ordered_json because that type iterates in insertion order. The plain json type sorts its
// keys, and a test of the written order would then prove nothing.
std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// A file that cannot be opened yields an empty string. That is recorded as a failure here, but the
// test goes on, and the parse of the empty text then fails as well.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TESSORA_SOURCE_DIR) + "/tests/fixtures/settings/" + name,
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

// Both parts are needed because a read can succeed and still have left out entries; the value
// alone would not show the loss.
struct Read {
    base::Decoded<AppSettings> settings;
    std::vector<base::DecodeFailure> dropped;
};

// Text that is not JSON is recorded as a failure and decoded as a null value, so that no empty
// result is dereferenced. legacyVoice stands for a voice kept outside the document; the migration
// of old formats puts it into the profiles. The dropped entries are taken from the context only
// after the decoding has filled it.
Read readDocument(std::string_view text,
                  MicrophoneEffect legacyVoice = MicrophoneEffect::original) {
    const auto value = base::parseJson(text);
    EXPECT_TRUE(value.hasValue()) << text;
    base::DecodeContext context;
    auto settings = decodeAppSettings(value ? *value : json(), context, legacyVoice);
    return {std::move(settings), context.droppedEntries()};
}

// For documents that must be readable. On failure it records the decoder's message and returns an
// empty AppSettings, so the caller's later checks run on a valid object, though they may then fail
// too.
AppSettings readOk(std::string_view text,
                   MicrophoneEffect legacyVoice = MicrophoneEffect::original) {
    auto read = readDocument(text, legacyVoice);
    EXPECT_TRUE(read.settings.hasValue()) << (read.settings ? "" : read.settings.error().text());
    return read.settings ? *read.settings : AppSettings{};
}

// The tests count on a new Profile having an id of its own. If ids were equal, looking up the id
// of the third profile could not tell it from the first.
Profile profileNamed(std::string name, std::optional<Profile::Preset> preset = std::nullopt) {
    Profile profile;
    profile.name = std::move(name);
    profile.preset = preset;
    return profile;
}

// The 16 keys of a default document in the order they are written. activeProfileID is among them
// because the defaults set it; autoProfileID, profileBeforeApp and activeSignID appear only once
// they have a value, which makes 19.
const std::vector<std::string> documentKeys{
    "profileFormat", "cameras", "profiles", "activeProfileID", "autoAwaySeconds", "signs",
    "showMirrorOnCall", "mirrorFlipped", "knownApps", "privacyButtonMode", "cameraSetupRequested",
    "welcomeShown", "einfuehrungGesehen", "zudadavizer", "transkript", "loginItemAnswered"};

TEST(AppSettingsTest, DefaultDocument) {
    const AppSettings settings = AppSettings::defaults();
    ASSERT_EQ(settings.profiles.size(), 4u);
    EXPECT_EQ(settings.profiles, Profile::defaultProfiles());
    EXPECT_EQ(settings.activeProfileID, Profile::builtInStandard().id);
    // One condition covers three optional ids: it fails as soon as any of them is set.
    EXPECT_FALSE(settings.autoProfileID || settings.profileBeforeApp || settings.activeSignID);
    EXPECT_EQ(settings.autoAwaySeconds, 0);
    ASSERT_EQ(settings.signs.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(settings.signs[i].preset, AwaySign::allPresets[i]);
    }
    EXPECT_FALSE(settings.showMirrorOnCall);
    EXPECT_TRUE(settings.mirrorFlipped);
    EXPECT_EQ(settings.privacyButtonMode, PrivacyMode::away);
    EXPECT_EQ(settings.zudadavizerBasis, ZudadavizerEinstellungen{});
    EXPECT_EQ(settings.zudadavizerBasis.programme.size(), 19u);
    // Fresh sign ids on every call, the same built-in profiles.
    const AppSettings again = AppSettings::defaults();
    EXPECT_NE(again.signs[0].id, settings.signs[0].id);
    EXPECT_EQ(again.profiles, settings.profiles);
}

TEST(AppSettingsTest, EncodedThenDecodedGivesTheSameValue) {
    std::vector<AppSettings> values{AppSettings::defaults()};
    // Gives fields values that differ from the defaults, so that a key forgotten in encoding or
    // decoding shows up as an inequality. With the defaults alone, a lost field would read back as
    // its default and go unnoticed.
    AppSettings full = AppSettings::defaults();
    full.cameras["usb-046d-085b-C925e"] =
        CameraSettings{.inputFormat = "1920x1080@30", .hardware = {{"brightness", 128}}};
    full.cameras["FaceTime"] = CameraSettings{};
    full.profiles.push_back(profileNamed("Agentur"));
    // Has to be the id of a profile in the list. Reading replaces an active id that names no
    // profile with the standard profile's id, and the comparison would fail.
    full.activeProfileID = full.profiles.back().id;
    full.autoProfileID = full.profiles[1].id;
    full.profileBeforeApp = full.profiles[0].id;
    full.autoAwaySeconds = 120;
    full.activeSignID = full.signs[2].id;
    full.showMirrorOnCall = true;
    full.mirrorFlipped = false;
    full.knownApps = {"us.zoom.xos", "org.example/app"};
    full.privacyButtonMode = PrivacyMode::black;
    full.cameraSetupRequested = full.welcomeShown = full.einfuehrungGesehen = true;
    full.loginItemAnswered = true;
    // Adds to the 19 default entries instead of replacing them. The format 2 test below shows a
    // stored list holding just this entry being read as 20, with the entry in front of the
    // defaults; a value already in that shape reads back equal.
    full.zudadavizerBasis.programme.insert(full.zudadavizerBasis.programme.begin(), "org.jitsi.");
    full.transkript = TranskriptEinstellungen{.eigen = "ro", .fremd = "en", .schild = true};
    values.push_back(full);

    for (const AppSettings& settings : values) {
        const auto text = base::encodeStored(encode(settings));
        ASSERT_TRUE(text.hasValue());
        auto read = readDocument(*text);
        ASSERT_TRUE(read.settings.hasValue()) << read.settings.error().text();
        EXPECT_EQ(*read.settings, settings);
        // Equality is not enough: the reader must also accept every entry that encode wrote,
        // without noting a loss.
        EXPECT_TRUE(read.dropped.empty());
    }
}

TEST(AppSettingsTest, KeysInDocumentOrderOptionalIdsOnlyWhenSet) {
    AppSettings settings = AppSettings::defaults();
    EXPECT_EQ(keysOf(encode(settings)), documentKeys);

    settings.activeProfileID.reset();
    const auto withoutIds = keysOf(encode(settings));
    for (const char* key :
         {"activeProfileID", "autoProfileID", "profileBeforeApp", "activeSignID"}) {
        EXPECT_EQ(std::count(withoutIds.begin(), withoutIds.end(), key), 0) << key;
    }
    // Read back: none for each, and the active profile becomes the standard one.
    const AppSettings read = readOk(base::encodeStored(encode(settings)).valueOr(std::string()));
    EXPECT_FALSE(read.autoProfileID || read.profileBeforeApp || read.activeSignID);
    EXPECT_EQ(read.activeProfileID, read.standardProfile().id);

    settings.activeProfileID = idA;
    settings.autoProfileID = idB;
    settings.profileBeforeApp = idA;
    settings.activeSignID = idB;
    // Encoding writes ids as they stand, even though idA names no profile here; it is reading that
    // puts another in place of such an id. Each optional key has a fixed place: autoProfileID and
    // profileBeforeApp follow activeProfileID, and activeSignID follows signs.
    EXPECT_EQ(keysOf(encode(settings)),
              (std::vector<std::string>{
                  "profileFormat", "cameras", "profiles", "activeProfileID", "autoProfileID",
                  "profileBeforeApp", "autoAwaySeconds", "signs", "activeSignID",
                  "showMirrorOnCall", "mirrorFlipped", "knownApps", "privacyButtonMode",
                  "cameraSetupRequested", "welcomeShown", "einfuehrungGesehen", "zudadavizer",
                  "transkript", "loginItemAnswered"}));
    EXPECT_EQ(encode(settings)["activeProfileID"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST(AppSettingsTest, WritesOnlyFormatThreeWhateverWasRead) {
    const AppSettings read = readOk(fixture("oldest-form.json"));
    const auto written = encode(read);
    EXPECT_EQ(written["profileFormat"], 3);
    for (const char* legacy : {"awayText", "cameraID", "cameraKey", "backdrop", "backgroundOn"}) {
        EXPECT_FALSE(written.contains(legacy)) << legacy;
    }
    EXPECT_EQ(keysOf(written["zudadavizer"]), (std::vector<std::string>{"programme"}));
    // The camera key that the oldest form kept its look under stays, as empty camera settings.
    ASSERT_EQ(read.cameras.size(), 1u);
    EXPECT_EQ(read.cameras.begin()->second, CameraSettings{});
    // An inputFormat that is not set gets no key, while an empty hardware map is still written as
    // an empty object.
    EXPECT_EQ(written["cameras"].begin()->dump(), R"({"hardware":{}})");
}

TEST(AppSettingsTest, ActiveProfileAndSign) {
    AppSettings settings = AppSettings::defaults();
    // The standard profile is put in the middle on purpose, so that the three fallbacks give
    // different answers: index 2 for the named id, 1 for the standard profile and 0 for the first
    // in the list.
    settings.profiles = {profileNamed("A"), profileNamed("S", Profile::Preset::standard),
                         profileNamed("B")};
    settings.activeProfileID = settings.profiles[2].id;
    EXPECT_EQ(settings.activeProfileIndex(), 2u);
    settings.activeProfileID = idA;  // names no profile: the first standard one
    EXPECT_EQ(settings.activeProfileIndex(), 1u);
    settings.activeProfileID.reset();
    EXPECT_EQ(settings.activeProfile().name, "S");
    // Without a standard preset in the list, the two lookups part ways: the active profile is
    // simply the first one, A, whereas standardProfile() returns the built-in profile, which is
    // not in the list.
    settings.profiles[1].preset.reset();
    EXPECT_EQ(settings.activeProfileIndex(), 0u);
    EXPECT_EQ(settings.standardProfile(), Profile::builtInStandard());

    Profile changed = settings.activeProfile();
    changed.kalenderNamen = true;
    // The active id is still unset, so the change is written to the same fallback place that
    // activeProfile() read from, index 0.
    settings.setActiveProfile(changed);
    EXPECT_TRUE(settings.profiles[0].kalenderNamen);

    // An empty list: the built-in standard profile; writing it gives a list of one.
    settings.profiles.clear();
    // 0 is also the answer for an empty list, so the index must not be used on profiles before
    // checking that there is one.
    EXPECT_EQ(settings.activeProfileIndex(), 0u);
    EXPECT_EQ(settings.activeProfile(), Profile::builtInStandard());
    settings.setActiveProfile(changed);
    EXPECT_EQ(settings.profiles, std::vector<Profile>{changed});

    // A deleted sign: the first one; no signs: none.
    settings.activeSignID = settings.signs[3].id;
    EXPECT_EQ(settings.activeSign()->id, settings.signs[3].id);
    // Only the list changes; activeSignID still holds the deleted sign's id. The lookup has to
    // cope with that by falling back to the first sign.
    settings.signs.erase(settings.signs.begin() + 3);
    EXPECT_EQ(settings.activeSign()->id, settings.signs[0].id);
    settings.signs.clear();
    EXPECT_EQ(settings.activeSign(), std::nullopt);
}

TEST(AppSettingsTest, ZudadavizerEinstellungenSplitBetweenProfileAndBase) {
    AppSettings settings = AppSettings::defaults();
    // Makes a profile other than the standard one active, so that a write that always went to the
    // first profile would be caught.
    settings.activeProfileID = settings.profiles[2].id;
    ZudadavizerEinstellungen written = settings.zudadavizerEinstellungen();
    EXPECT_EQ(written.wahl, settings.profiles[2].uebersetzen);
    written.wahl.an = true;
    written.wahl.fremd = "ro";
    written.programme = {"org.jitsi."};
    settings.setZudadavizerEinstellungen(written);

    // The setter splits the value: the choice goes to the active profile and the programme list to
    // the shared base. The base keeps a default choice, so the choice is not stored in two places
    // that could disagree.
    EXPECT_EQ(settings.zudadavizerBasis.wahl, UebersetzenWahl{});
    EXPECT_EQ(settings.zudadavizerBasis.programme, std::vector<std::string>{"org.jitsi."});
    EXPECT_EQ(settings.profiles[2].uebersetzen, written.wahl);
    for (std::size_t i : {0u, 1u, 3u}) {
        EXPECT_EQ(settings.profiles[i].uebersetzen, UebersetzenWahl{});
    }
    // The getter joins the two halves again, so a caller gets back exactly what it set.
    EXPECT_EQ(settings.zudadavizerEinstellungen(), written);
}

TEST(AppSettingsTest, CameraSettingsAndReferencedFiles) {
    AppSettings settings = AppSettings::defaults();
    settings.cameras["a"] = CameraSettings{.inputFormat = "1280x720@30", .hardware = {}};
    EXPECT_EQ(settings.cameraSettings("a").inputFormat, "1280x720@30");
    EXPECT_EQ(settings.cameraSettings("b"), CameraSettings{});
    // No camera at all is treated like a camera without an entry: both give default settings, so
    // callers need no check of their own.
    EXPECT_EQ(settings.cameraSettings(std::nullopt), CameraSettings{});

    // Covers the three places set here that refer to a file: fill image, logo and mask picture.
    // They are spread over profiles 0, 1 and 3, of which only 0 is active, so files of inactive
    // profiles have to be counted too.
    settings.profiles[0].backdrop.fill = Backdrop::Fill::image("bild.jpg");
    settings.profiles[1].backdrop.logo = "logo.png";
    settings.profiles[3].mask.picture = "maske.jpg";
    EXPECT_EQ(settings.referencedFiles(),
              (std::set<std::string>{"bild.jpg", "logo.png", "maske.jpg"}));
}

TEST(AppSettingsTest, EnsureStandardProfile) {
    // Two standard profiles: the second loses its preset and, nameless, is named "Standard".
    AppSettings settings;
    settings.profiles = {profileNamed("", Profile::Preset::standard), profileNamed("Team"),
                         profileNamed("", Profile::Preset::standard),
                         profileNamed("Eigenes", Profile::Preset::standard)};
    const auto before = settings.profiles;
    // The candidate is ignored because a standard profile exists already: the list keeps its four
    // entries. The first standard profile stays untouched, the ones at 2 and 3 lose their preset,
    // and only the nameless one at 2 is given a name.
    settings.ensureStandardProfile(profileNamed("Kandidat"));
    ASSERT_EQ(settings.profiles.size(), 4u);
    EXPECT_EQ(settings.profiles[0], before[0]);
    EXPECT_EQ(settings.profiles[2].preset, std::nullopt);
    EXPECT_EQ(settings.profiles[2].name, "Standard");
    EXPECT_EQ(settings.profiles[3].preset, std::nullopt);
    EXPECT_EQ(settings.profiles[3].name, "Eigenes");

    // None: a copy of the built-in standard profile with a fresh id goes to the front.
    settings.profiles = {profileNamed("Team")};
    settings.ensureStandardProfile();
    ASSERT_EQ(settings.profiles.size(), 2u);
    Profile expected = Profile::builtInStandard();
    // The new id cannot be known in advance, so it is copied into the expected value. The
    // comparison then covers the other fields, and the next check makes sure that the id is not
    // the built-in one.
    expected.id = settings.profiles[0].id;
    EXPECT_EQ(settings.profiles[0], expected);
    EXPECT_NE(settings.profiles[0].id, Profile::builtInStandard().id);

    // With a candidate: its copy, renamed, without programs.
    Profile candidate = profileNamed("Alt", Profile::Preset::team);
    candidate.apps = {"us.zoom.xos"};
    candidate.voice = MicrophoneEffect::kobold;
    settings.profiles.clear();
    settings.ensureStandardProfile(candidate);
    ASSERT_EQ(settings.profiles.size(), 1u);
    EXPECT_EQ(settings.profiles[0].preset, Profile::Preset::standard);
    // The candidate's name "Alt" is cleared, not replaced by text. Its voice stays, its team
    // preset becomes standard, and it gets a new id so that it does not share one with the profile
    // it was copied from.
    EXPECT_EQ(settings.profiles[0].name, "");
    EXPECT_TRUE(settings.profiles[0].apps.empty());
    EXPECT_EQ(settings.profiles[0].voice, MicrophoneEffect::kobold);
    EXPECT_NE(settings.profiles[0].id, candidate.id);
}

// Guards fault 4: "pid:<n>" entries grew knownApps by one per run, for good.
TEST(AppSettingsTest, AddKnownAppsAppendsUnseenNamesButNoProcessNumbers) {
    AppSettings settings;
    settings.knownApps = {"us.zoom.xos"};
    // Of the six names two are added, in the order given. "pid:4711" and the empty name are
    // refused, "us.zoom.xos" is known already, and the second "org.example.meet" repeats one added
    // in the same call. The result tells whether the list grew, so it is false below, where
    // nothing new is offered.
    EXPECT_TRUE(settings.addKnownApps(
        {"org.example.meet", "pid:4711", "us.zoom.xos", "com.example.b", "org.example.meet", ""}));
    EXPECT_EQ(settings.knownApps,
              (std::vector<std::string>{"us.zoom.xos", "org.example.meet", "com.example.b"}));
    EXPECT_FALSE(settings.addKnownApps({"pid:1", "us.zoom.xos"}));
    EXPECT_FALSE(settings.addKnownApps({}));
}

TEST(AppSettingsTest, LegacyAwayTitle) {
    // Left is the stored text, right the title taken over from it. No title results from missing
    // or blank text and from the back sign's own title. That comparison minds the case, so the
    // lower-case variant counts as the user's own text. Trimming serves only to detect blank text;
    // the title keeps its spaces.
    const std::pair<std::optional<std::string>, std::optional<std::string>> rows[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \t\n\r ", std::nullopt},
        {"\u00A0\u2003\u3000", std::nullopt},  // Unicode white space beyond ASCII
        {"Bin gleich zurück", std::nullopt},
        {"Bin Kaffee holen", "Bin Kaffee holen"},
        {"  Bin weg \n", "  Bin weg \n"},  // used untrimmed
        {"bin gleich zurück", "bin gleich zurück"},
    };
    for (const auto& [text, title] : rows) {
        EXPECT_EQ(legacyAwayTitle(text), title) << text.value_or("-");
    }
}

// The "whole document" cases: one wrongly typed scalar fails the read (the store then keeps a
// copy of the stored bytes).
TEST(AppSettingsTest, WrongKindsThatFailTheWholeDocument) {
    struct Case {
        const char* json;
        const char* failure;
    };
    // The message gives the path, then the kind found and the kind expected; for the root value
    // there is no path. Numbers do not pass as truth values, not even 0 and 1. In knownApps a
    // single wrong element fails the read, whereas a bad entry in profiles or signs is merely
    // dropped.
    const Case cases[] = {
        {R"({"profileFormat":3,"autoAwaySeconds":"30"})", "autoAwaySeconds: Text statt Zahl"},
        {R"({"profileFormat":3,"showMirrorOnCall":"true"})",
         "showMirrorOnCall: Text statt Wahrheitswert"},
        {R"({"profileFormat":3,"mirrorFlipped":1})", "mirrorFlipped: Zahl statt Wahrheitswert"},
        {R"({"profileFormat":3,"knownApps":["a",3]})", "knownApps[1]: Zahl statt Text"},
        {R"({"profileFormat":3,"knownApps":"a"})", "knownApps: Text statt Liste"},
        {R"({"profileFormat":3,"welcomeShown":"ja"})", "welcomeShown: Text statt Wahrheitswert"},
        {R"({"profileFormat":3,"loginItemAnswered":0})",
         "loginItemAnswered: Zahl statt Wahrheitswert"},
        {R"({"awayText":42})", "awayText: Zahl statt Text"},
        {R"([])", "Liste statt Objekt"},
        {R"("settings")", "Text statt Objekt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto read = readDocument(c.json);
        ASSERT_FALSE(read.settings.hasValue());
        EXPECT_EQ(read.settings.error().text(), c.failure);
    }
    // "awayText" is read only when "signs" is missing.
    EXPECT_TRUE(
        readDocument(R"({"profileFormat":3,"signs":[],"awayText":42})").settings.hasValue());
}

TEST(AppSettingsTest, ValuesThatTakeTheirDefault) {
    struct Case {
        const char* name;
        const char* json;
        std::function<void(const AppSettings&)> check;
    };
    // Each row brings its own check, as the rows look at different fields. For the privacy button
    // "frozen" is accepted, while "live" and "Black" both end as away.
    const Case cases[] = {
        {"privacy button live", R"({"profileFormat":3,"privacyButtonMode":"live"})",
         [](const AppSettings& s) { EXPECT_EQ(s.privacyButtonMode, PrivacyMode::away); }},
        {"privacy button unknown", R"({"profileFormat":3,"privacyButtonMode":"Black"})",
         [](const AppSettings& s) { EXPECT_EQ(s.privacyButtonMode, PrivacyMode::away); }},
        {"privacy button frozen", R"({"profileFormat":3,"privacyButtonMode":"frozen"})",
         [](const AppSettings& s) { EXPECT_EQ(s.privacyButtonMode, PrivacyMode::frozen); }},
        {"unreadable signs", R"({"profileFormat":3,"signs":[1,"x",{"id":5}]})",
         [](const AppSettings& s) {
             // None of the three entries can be read, and a list of which nothing is left gives
             // way to the six default signs.
             ASSERT_EQ(s.signs.size(), 6u);
             EXPECT_EQ(s.signs[0].preset, AwaySign::Preset::back);
         }},
        {"unreadable ids", R"({"profileFormat":3,"activeSignID":"x","autoProfileID":3})",
         [](const AppSettings& s) { EXPECT_FALSE(s.activeSignID || s.autoProfileID); }},
        {"active id naming no profile",
         R"({"profileFormat":3,"activeProfileID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})",
         [](const AppSettings& s) { EXPECT_EQ(s.activeProfileID, s.standardProfile().id); }},
        {"lower-case id",
         R"({"profileFormat":3,"profiles":[{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","preset":"standard"}],"activeProfileID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})",
         [](const AppSettings& s) {
             // Ids are compared as parsed values, so the lower-case text in both places equals
             // idA, which was parsed from upper case.
             ASSERT_EQ(s.profiles.size(), 1u);
             EXPECT_EQ(s.activeProfileID, idA);
         }},
        {"profiles not a list", R"({"profileFormat":3,"profiles":{"a":1}})",
         [](const AppSettings& s) { EXPECT_EQ(s.profiles, Profile::defaultProfiles()); }},
        {"empty profile list", R"({"profileFormat":3,"profiles":[]})",
         [](const AppSettings& s) {
             // An empty list is not the same as a missing one. It gets a single new standard
             // profile with a fresh id instead of the four defaults, and the active id is set to
             // that profile.
             ASSERT_EQ(s.profiles.size(), 1u);
             EXPECT_EQ(s.profiles[0].preset, Profile::Preset::standard);
             EXPECT_NE(s.profiles[0].id, Profile::builtInStandard().id);
             EXPECT_EQ(s.activeProfileID, s.profiles[0].id);
         }},
        {"cameras and transkript of the wrong kind",
         R"({"profileFormat":3,"cameras":[],"transkript":"de","zudadavizer":5})",
         [](const AppSettings& s) {
             // Wrong kinds for these three containers fall back to their defaults, unlike a
             // wrongly typed scalar such as autoAwaySeconds, which fails the whole document.
             EXPECT_TRUE(s.cameras.empty());
             EXPECT_EQ(s.transkript, TranskriptEinstellungen{});
             EXPECT_EQ(s.zudadavizerBasis, ZudadavizerEinstellungen{});
         }},
        {"nulls count as missing",
         R"({"profileFormat":3,"autoAwaySeconds":null,"mirrorFlipped":null,"knownApps":null,"signs":null,"awayText":"Pause"})",
         [](const AppSettings& s) {
             // A null does not count as a wrong kind, so these scalars do not fail the read. Since
             // the null signs are taken as missing, awayText is read and its "Pause" becomes the
             // title of the first sign.
             EXPECT_EQ(s.autoAwaySeconds, 0);
             EXPECT_TRUE(s.mirrorFlipped);
             EXPECT_TRUE(s.knownApps.empty());
             EXPECT_EQ(s.signs[0].title, "Pause");
         }},
        {"whole-valued away seconds", R"({"profileFormat":3.0,"autoAwaySeconds":60.0})",
         [](const AppSettings& s) { EXPECT_EQ(s.autoAwaySeconds, 60); }},
        {"escaped and plain slashes",
         R"({"profileFormat":3,"knownApps":["org.example\/app","a/b"]})",
         [](const AppSettings& s) {
             // In JSON an escaped slash and a plain one mean the same character, so no backslash
             // may be left in the name.
             EXPECT_EQ(s.knownApps, (std::vector<std::string>{"org.example/app", "a/b"}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(readOk(c.json));
    }
}

// Guards fault 4 in stored documents: "pid:<n>" leaves knownApps and every profile's apps.
TEST(AppSettingsTest, ProcessNumbersAreDroppedWhenRead) {
    const AppSettings read =
        readOk(R"({"profileFormat":3,"knownApps":["org.example/app","pid:4711"],)"
               R"("profiles":[{"preset":"standard","apps":["pid:1","us.zoom.xos"]}]})");
    EXPECT_EQ(read.knownApps, std::vector<std::string>{"org.example/app"});
    ASSERT_EQ(read.profiles.size(), 1u);
    EXPECT_EQ(read.profiles[0].apps, std::vector<std::string>{"us.zoom.xos"});
}

TEST(AppSettingsTest, DroppedEntriesAreNotedWithTheirPath) {
    // Four entries are bad. Camera a has a fractional hardware value and is dropped whole, leaving
    // b. The second video has no path, so only that video goes and its profile stays. The profile
    // with the numeric id goes, leaving two of three. The sign with the numeric title goes,
    // leaving one of two.
    const auto read = readDocument(
        R"({"profileFormat":3,"cameras":{"a":{"hardware":{"zoom":1.5}},"b":{}},)"
        R"("profiles":[{"preset":"standard","backdrop":{"videos":[)"
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":"/v/a.mp4"},)"
        R"({"id":"0C2D8A41-7B4E-4F0A-9E55-2B6C1D3E4F50"}]}},{"id":7},{"name":"Kunde"}],)"
        R"("signs":[{"preset":"back"},{"title":3}]})");
    ASSERT_TRUE(read.settings.hasValue());
    EXPECT_EQ(read.settings->cameras.size(), 1u);
    EXPECT_EQ(read.settings->profiles.size(), 2u);
    EXPECT_EQ(read.settings->profiles[0].backdrop.videos.size(), 1u);
    EXPECT_EQ(read.settings->signs.size(), 1u);
    std::vector<std::string> paths;
    for (const auto& dropped : read.dropped) paths.push_back(dropped.path);
    // The notes come in the order cameras, profiles, signs. Their indexes are positions in the
    // stored text, not in the shortened result.
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_TRUE(paths[0].starts_with("cameras.a")) << paths[0];
    EXPECT_TRUE(paths[1].starts_with("profiles[0].backdrop.videos[1]")) << paths[1];
    EXPECT_EQ(paths[2], "profiles[1].id");
    EXPECT_TRUE(paths[3].starts_with("signs[1]")) << paths[3];
}

TEST(AppSettingsTest, FormatTwoChoiceMovesIntoEveryProfile) {
    const AppSettings read =
        readOk(R"({"profileFormat":2,"profiles":[{"preset":"standard"},{"name":"Team"}],)"
               R"("zudadavizer":{"an":true,"fremd":"ro","programme":["org.jitsi."]}})");
    // Format 2 held one choice for the whole app. It is copied into both profiles, and the base is
    // then left with a default choice.
    ASSERT_EQ(read.profiles.size(), 2u);
    for (const Profile& profile : read.profiles) {
        EXPECT_TRUE(profile.uebersetzen.an);
        EXPECT_EQ(profile.uebersetzen.fremd, "ro");
    }
    EXPECT_EQ(read.zudadavizerBasis.wahl, UebersetzenWahl{});
    EXPECT_EQ(read.zudadavizerBasis.programme.front(), "org.jitsi.");
    // The stored entry stays in front and the 19 defaults are added after it: 1 + 19 = 20.
    EXPECT_EQ(read.zudadavizerBasis.programme.size(), 20u);
    EXPECT_EQ(keysOf(encode(read)["zudadavizer"]), std::vector<std::string>{"programme"});

    // Format 3 keeps each profile's own choice.
    const AppSettings current = readOk(
        R"({"profileFormat":3,"profiles":[{"preset":"standard","uebersetzen":{"fremd":"de"}}],)"
        R"("zudadavizer":{"an":true,"fremd":"ro"}})");
    // The profile gives only "fremd", so "an" takes its default, false. The choice stored at the
    // top level is ignored in this format; it must not overwrite what the profile says.
    EXPECT_FALSE(current.profiles[0].uebersetzen.an);
    EXPECT_EQ(current.profiles[0].uebersetzen.fremd, "de");
    EXPECT_EQ(current.zudadavizerBasis.wahl, UebersetzenWahl{});

    // Without "zudadavizer" an old format leaves the profiles' choices alone.
    const AppSettings without = readOk(
        R"({"profileFormat":1,"profiles":[{"preset":"standard","uebersetzen":{"an":true}}]})");
    EXPECT_TRUE(without.profiles[0].uebersetzen.an);
}

TEST(AppSettingsTest, OldestFormMigratesIntoProfiles) {
    const AppSettings read = readOk(fixture("oldest-form.json"), MicrophoneEffect::kobold);
    ASSERT_EQ(read.profiles.size(), 4u);
    const Profile& standard = read.profiles[0];
    EXPECT_EQ(standard.preset, Profile::Preset::standard);
    // The standard profile is built anew from the old look and gets its own id, so the active id
    // has to follow it. The three other profiles keep their built-in ids, as checked below.
    EXPECT_NE(standard.id, Profile::builtInStandard().id);
    EXPECT_EQ(read.activeProfileID, standard.id);
    // The old look: manual framing at 1.5, warm and without light.
    const ManualFrame frame{.zoom = 1.5, .center = {0.4, 0.45}};
    EXPECT_EQ(standard.framing, FramingMode::manual(frame));
    EXPECT_EQ(standard.manualFrame, frame);
    EXPECT_EQ(standard.autoZoom, ZoomLevel::wide);
    EXPECT_EQ(standard.adjustments.warmth, 200);
    EXPECT_EQ(standard.light, (LightSettings{.enabled = false, .strength = 0.4}));
    EXPECT_EQ(standard.name, "");

    // Starts at the second profile, hence rest[i - 1] in the loop.
    const Profile::Preset rest[] = {Profile::Preset::team, Profile::Preset::client,
                                    Profile::Preset::presentation};
    for (std::size_t i = 0; i < read.profiles.size(); ++i) {
        const Profile& profile = read.profiles[i];
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_EQ(profile.preset, rest[i - 1]);
            EXPECT_EQ(profile.id, Profile::defaultProfiles()[i].id);
            // Their own framing stays; the zoom level comes from it.
            EXPECT_EQ(profile.framing, Profile::defaultProfiles()[i].framing);
            EXPECT_EQ(profile.autoZoom, Profile::defaultProfiles()[i].autoZoom);
            // The old frame goes to every profile as its manual frame, even where the profile
            // keeps its own framing. The standard profile alone also uses it as its current
            // framing.
            EXPECT_EQ(profile.manualFrame, frame);
        }
        // From here on the values were global in the old form, so each profile receives the same
        // camera, voice and background.
        EXPECT_EQ(profile.cameraKey, "usb-046d-085b-C925e Webcam");
        EXPECT_EQ(profile.cameraID, "0x14200000046d085b");
        EXPECT_EQ(profile.voice, MicrophoneEffect::kobold);
        EXPECT_FALSE(profile.backgroundOn);
        EXPECT_EQ(profile.backdrop, Backdrop{});
    }
    ASSERT_EQ(read.signs.size(), 6u);
    EXPECT_EQ(read.signs[0].preset, AwaySign::Preset::back);
    EXPECT_EQ(read.signs[0].title, "Bin Kaffee holen");
    for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(read.signs[i].title, "");
    EXPECT_EQ(read.knownApps, std::vector<std::string>{"us.zoom.xos"});
    EXPECT_TRUE(read.showMirrorOnCall);
}

TEST(AppSettingsTest, OldestFormEdgeCases) {
    auto oldest = json::parse(fixture("oldest-form.json"));

    // The back sign's own title, or only white space: the signs keep their preset titles.
    for (const char* text : {"Bin gleich zurück", "   "}) {
        // Changes the shared document itself, so the copies made further down carry the blank text
        // of the last round.
        oldest["awayText"] = text;
        const AppSettings read = readOk(oldest.dump());
        for (const AwaySign& sign : read.signs) EXPECT_EQ(sign.title, "") << text;
    }

    // Two looks under other keys than the old camera's: the default look.
    json twoLooks = oldest;
    // With two entries and neither key known as the old camera's, there is no telling which look
    // was in use, so none is taken.
    twoLooks["cameras"] = {{"x", oldest["cameras"].begin().value()}, {"y", json::object()}};
    AppSettings read = readOk(twoLooks.dump());
    EXPECT_EQ(read.profiles[0].framing, FramingMode{});
    EXPECT_EQ(read.profiles[0].adjustments, ImageAdjustments{});
    EXPECT_EQ(read.profiles[0].light, LightSettings{});

    // One look under another key is still the old look; the old camera id also finds it.
    json single = oldest;
    single.erase("cameraKey");
    // The second entry rules out the case of a single look, so only the match with the old camera
    // id can find it. The key was erased, which is why the profile's cameraKey stays unset.
    single["cameras"] = {{"0x14200000046d085b", oldest["cameras"].begin().value()},
                         {"z", json::object()}};
    read = readOk(single.dump());
    EXPECT_EQ(read.profiles[0].light.enabled, false);
    EXPECT_EQ(read.profiles[0].cameraKey, std::nullopt);

    // An old background moves into every profile.
    json withBackdrop = oldest;
    withBackdrop["backgroundOn"] = true;
    withBackdrop["backdrop"] = {{"title", "Tessora"}};
    read = readOk(withBackdrop.dump());
    for (const Profile& profile : read.profiles) {
        EXPECT_TRUE(profile.backgroundOn);
        EXPECT_EQ(profile.backdrop.title, "Tessora");
    }
}

TEST(AppSettingsTest, MigrationOfStoredProfilesWithoutFormat) {
    // "profileFormat" as text counts as missing: the migration runs on the stored profiles.
    const std::string id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    const AppSettings read = readOk(
        R"({"profileFormat":"3","cameraKey":"k","cameras":{"k":{"light":{"enabled":false,"strength":0.2}}},)"
        R"("profiles":[{"name":"Eigen","framing":{"manual":{"_0":{"zoom":2,"center":[0.5,0.5]}}}},)"
        R"({"id":")" +
            id + R"(","preset":"standard"}],"activeProfileID":")" + id + R"("})",
        MicrophoneEffect::cyborg);
    // The standard profile is stored second and stays there: one that exists is neither duplicated
    // nor moved to the front.
    ASSERT_EQ(read.profiles.size(), 2u);
    // The stored standard profile stays the standard one and, being active, takes the look.
    EXPECT_EQ(read.profiles[1].id, idA);
    EXPECT_EQ(read.activeProfileID, idA);
    EXPECT_EQ(read.profiles[1].light, (LightSettings{.enabled = false, .strength = 0.2}));
    // The other keeps its framing, whose frame becomes its manual frame.
    EXPECT_EQ(read.profiles[0].manualFrame, (ManualFrame{.zoom = 2, .center = {0.5, 0.5}}));
    EXPECT_EQ(read.profiles[0].light, LightSettings{});
    // Voice and camera go to both profiles, unlike the light, which went only to the active one.
    for (const Profile& profile : read.profiles) {
        EXPECT_EQ(profile.voice, MicrophoneEffect::cyborg);
        EXPECT_EQ(profile.cameraKey, "k");
    }
}

}  // namespace
}  // namespace tessora
