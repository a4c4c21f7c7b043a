/*
 * Tests how SettingsStore moves settings between AppSettings and the JSON bytes under
 * "settings.v1" in UserDefaults. Loading an older format migrates it and writes it back, while a
 * newer, lossy or unreadable document stays in place until someone saves. In these cases the old
 * bytes are first copied beside defaults.json, under a name that tells the kind: "alt", "neuer",
 * "verlust" or "unlesbar". The fixture gives each test its own folder, so tests can compare stored
 * bytes, count copies and read the captured log.
 */
#include "NorvKamera/core/SettingsStore.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/JsonReading.h"
#include "base/JsonWriter.h"
#include "base/Log.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// A file that cannot be opened gives an empty string and no failure of its own, so a mistyped
// fixture name shows up only in the checks that follow. Binary mode keeps the bytes as they are.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TESSORA_SOURCE_DIR) + "/tests/fixtures/settings/" + name,
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test has its own temporary folder with one defaults.json. Copies land in the same folder,
// so counting files there shows what a load has kept.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An array rather than a pointer to the literal, because mkdtemp writes the real name over
        // the six X characters.
        char folder[] = "/tmp/tessora-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_folder = folder;
        m_defaults = std::make_unique<base::UserDefaults>(m_folder / "defaults.json");
    }
    void TearDown() override {
        // Released first, so that no defaults object outlives the folder its file belongs to.
        m_defaults.reset();
        fs::remove_all(m_folder);
    }

    void put(std::string_view text, std::string_view key = "settings.v1") {
        // A failing ASSERT leaves only this helper. The test itself goes on, with the document not
        // stored.
        ASSERT_TRUE(m_defaults->setData(key, base::asBytes(text)).hasValue());
    }
    std::optional<std::string> stored() const {
        const auto data = m_defaults->data("settings.v1");
        // Keeps "nothing stored" apart from an empty document, which the test of the untouched
        // defaults relies on.
        return data ? std::optional<std::string>(base::toString(*data)) : std::nullopt;
    }
    // Falls back to JSON null, so a missing document ends in a failed comparison instead of a
    // parse exception.
    json storedJson() const { return json::parse(stored().value_or("null")); }

    // The copies of one kind ("alt", "unlesbar", …) beside defaults.json.
    std::vector<fs::path> copies(std::string_view kind) const {
        std::vector<fs::path> found;
        // The part between the kind and ".json" is left open. Directory order is unspecified, so
        // tests take an element by index only after checking that there is exactly one.
        const std::string prefix = "settings.v1-" + std::string(kind) + "-";
        for (const auto& entry : fs::directory_iterator(m_folder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(prefix) && name.ends_with(".json")) found.push_back(entry.path());
        }
        return found;
    }

    std::vector<std::string> errorLines(const base::LogCapture& capture) const {
        std::vector<std::string> lines;
        for (const base::LogEntry& entry : capture.entries()) {
            // Notices are left out on purpose. The test for newer formats expects one and
            // therefore searches capture.lines() instead.
            if (entry.level == base::LogLevel::error && entry.category == "model") {
                lines.push_back(entry.message);
            }
        }
        return lines;
    }

    fs::path m_folder;
    std::unique_ptr<base::UserDefaults> m_defaults;
};

TEST_F(SettingsStoreTest, NothingStoredGivesTheDefaultsAndWritesNothing) {
    SettingsStore store(*m_defaults);
    const AppSettings settings = store.load();
    EXPECT_EQ(settings.profiles, Profile::defaultProfiles());
    EXPECT_EQ(settings.signs.size(), 6u);
    EXPECT_FALSE(stored());
    // Loading must not even create the file. Defaults written here would look like settings the
    // user had saved.
    EXPECT_FALSE(fs::exists(m_folder / "defaults.json"));

    // A text or number under the key is another kind: nothing stored either.
    ASSERT_TRUE(m_defaults->setText("settings.v1", R"({"profileFormat":3,"welcomeShown":true})")
                    .hasValue());
    // The text says true, so false proves that it was not read as a document. It is not treated as
    // an unreadable one either: no copy is made.
    EXPECT_FALSE(store.load().welcomeShown);
    EXPECT_EQ(*m_defaults->text("settings.v1"), R"({"profileFormat":3,"welcomeShown":true})");
    EXPECT_TRUE(copies("unlesbar").empty());
}

TEST_F(SettingsStoreTest, SavedDocumentLoadsBackEqualAndIsNotRewritten) {
    SettingsStore store(*m_defaults);
    AppSettings settings = AppSettings::defaults();
    settings.knownApps = {"org.example/app"};
    settings.autoAwaySeconds = 30;
    ASSERT_TRUE(store.save(settings).hasValue());
    const std::string bytes = stored().value();
    EXPECT_TRUE(bytes.starts_with(R"({"profileFormat":3,"cameras":{},"profiles":[{"id":")"))
        << bytes;
    EXPECT_THAT(bytes, HasSubstr(R"("knownApps":["org.example\/app"])"));

    EXPECT_EQ(store.load(), settings);
    // The bytes are compared as well as the value, since a rewrite with the same meaning would
    // pass the check above.
    EXPECT_EQ(stored(), bytes);
    EXPECT_TRUE(copies("alt").empty());
}

// Guards fault 1: one wrongly typed scalar gave the defaults silently, and the next save then
// overwrote every profile, term and sign.
TEST_F(SettingsStoreTest, UnreadableDocumentIsCopiedLoggedAndLeftInPlace) {
    // The JSON is valid; only the kind of one value is wrong. This scalar is strict, so the whole
    // document counts as unreadable instead of the one key taking its default.
    const std::string bad = R"({"profileFormat":3,"autoAwaySeconds":"30"})";
    put(bad);
    // Has to exist before load(), because it is the load that writes the line checked below.
    base::LogCapture capture;
    SettingsStore store(*m_defaults);
    const AppSettings settings = store.load();
    EXPECT_EQ(settings.profiles, Profile::defaultProfiles());
    EXPECT_EQ(stored(), bad);

    const auto kept = copies("unlesbar");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(contents(kept[0]), bad);
    struct stat info {};
    ASSERT_EQ(::stat(kept[0].c_str(), &info), 0);
    // A copy holds the user's complete settings, so only the owner may read or write it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_THAT(errorLines(capture),
                ::testing::ElementsAre("Einstellungen nicht lesbar (autoAwaySeconds: Text statt "
                                       "Zahl), Kopie: " +
                                       kept[0].string()));

    // The same bytes again: no second copy. Other bytes: a second one.
    store.load();
    EXPECT_EQ(copies("unlesbar").size(), 1u);
    put("not json");
    store.load();
    EXPECT_EQ(copies("unlesbar").size(), 2u);
    EXPECT_EQ(stored(), "not json");
}

TEST_F(SettingsStoreTest, OlderFormatIsWrittenBackAfterKeepingTheOldBytes) {
    const std::string old =
        R"({"profileFormat":2,"profiles":[{"preset":"standard"}],"zudadavizer":{"an":true,"programme":[]}})";
    put(old);
    SettingsStore store(*m_defaults);
    const AppSettings settings = store.load();
    // Format 2 held this switch once for the whole app, under "zudadavizer". The migration carries
    // it into the profile.
    EXPECT_TRUE(settings.profiles[0].uebersetzen.an);

    const json written = storedJson();
    EXPECT_EQ(written["profileFormat"], 3);
    // With "an" moved to the profile, only "programme" is left here. Its list was empty in the old
    // document and has 19 entries after the migration.
    EXPECT_EQ(written["zudadavizer"].size(), 1u);
    EXPECT_EQ(written["zudadavizer"]["programme"].size(), 19u);
    EXPECT_EQ(written["profiles"][0]["uebersetzen"]["an"], true);
    const auto kept = copies("alt");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(contents(kept[0]), old);

    // Written back once: the next load reads format 3 and writes nothing.
    const std::string now = stored().value();
    EXPECT_EQ(store.load(), settings);
    EXPECT_EQ(stored(), now);
    EXPECT_EQ(copies("alt").size(), 1u);
}

TEST_F(SettingsStoreTest, FormatThreeWithAChoiceIsNotWrittenBack) {
    const std::string current =
        R"({"profileFormat":3,"profiles":[{"preset":"standard"}],"zudadavizer":{"an":true}})";
    put(current);
    SettingsStore store(*m_defaults);
    // The same "an" as in the format 2 document, but at format 3 the migration does not run. The
    // value is not carried over and the profile keeps false.
    EXPECT_FALSE(store.load().profiles[0].uebersetzen.an);
    EXPECT_EQ(stored(), current);
    EXPECT_TRUE(copies("alt").empty());
}

// Guards fault 2: a newer document was saved back as format 3 and lost what that version added.
TEST_F(SettingsStoreTest, NewerFormatIsCopiedButNotWrittenBack) {
    const std::string newer = R"({"profileFormat":7,"welcomeShown":true,"neuesFeld":{"a":1}})";
    put(newer);
    base::LogCapture capture;
    SettingsStore store(*m_defaults);
    const AppSettings settings = store.load();
    EXPECT_TRUE(settings.welcomeShown);
    // "neuesFeld" is unknown to this reader, so writing back on load would lose it without the
    // user having changed anything.
    EXPECT_EQ(stored(), newer);
    const auto kept = copies("neuer");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(contents(kept[0]), newer);
    EXPECT_THAT(capture.lines(),
                ::testing::Contains("notice model Einstellungen aus Format 7 gelesen, als Format 3 "
                                    "weitergeführt; Kopie: " +
                                    kept[0].string()));

    // An explicit save does go to format 3 and replaces the newer document. From then on the copy
    // is where the unknown field survives.
    ASSERT_TRUE(store.save(settings).hasValue());
    EXPECT_EQ(storedJson()["profileFormat"], 3);
}

TEST_F(SettingsStoreTest, FormatAsTextRunsTheMigrationAndWritesBack) {
    // The text "3" does not count as format 3, so the document takes the path of an older one: a
    // copy named "alt", then the number 3 written back. It is not unreadable, unlike a text in
    // autoAwaySeconds.
    put(R"({"profileFormat":"3","welcomeShown":true})");
    SettingsStore store(*m_defaults);
    EXPECT_TRUE(store.load().welcomeShown);
    EXPECT_EQ(storedJson()["profileFormat"], 3);
    EXPECT_EQ(copies("alt").size(), 1u);
}

TEST_F(SettingsStoreTest, OldestFormTakesTheVoiceOfTheMicrophoneSettings) {
    const std::string oldest = fixture("oldest-form.json");
    // Must be in place before load(), because the voice is fetched from this second key during the
    // migration.
    put(fixture("microphone-kobold.json"), "microphone.v1");
    put(oldest);
    SettingsStore store(*m_defaults);
    const AppSettings settings = store.load();
    for (const Profile& profile : settings.profiles) {
        EXPECT_EQ(profile.voice, MicrophoneEffect::kobold);
    }
    EXPECT_EQ(settings.activeProfileID, settings.profiles[0].id);
    EXPECT_EQ(storedJson()["profileFormat"], 3);
    // The id in memory and the stored one must be the same, or the next load would not find the
    // active profile again.
    EXPECT_EQ(storedJson()["activeProfileID"], settings.profiles[0].id.text());
    // The microphone settings are only read.
    EXPECT_EQ(base::toString(*m_defaults->data("microphone.v1")),
              fixture("microphone-kobold.json"));
    const auto kept = copies("alt");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(contents(kept[0]), oldest);

    // Unreadable microphone settings count as the original voice.
    put("{", "microphone.v1");
    // The first load has already replaced the document with format 3. The oldest form has to be
    // stored again for the migration to look at the microphone settings a second time.
    put(oldest);
    EXPECT_EQ(store.load().profiles[0].voice, MicrophoneEffect::original);
}

// Guards fault 5 and 1: entries dropped by the lenient readers are logged with their path and
// the document is copied before the next save makes the loss permanent.
TEST_F(SettingsStoreTest, DroppedEntriesAreLoggedAndCopied) {
    // Two losses in one document. The number in "name" is a strict failure and costs the whole
    // second profile. Of the signs, the one with the id "x" is dropped while the empty object
    // reads with defaults, so one of each remains.
    const std::string lossy =
        R"({"profileFormat":3,"profiles":[{"preset":"standard"},{"name":5}],"signs":[{"id":"x"},{}]})";
    put(lossy);
    base::LogCapture capture;
    SettingsStore store(*m_defaults);
    const AppSettings settings = store.load();
    EXPECT_EQ(settings.profiles.size(), 1u);
    EXPECT_EQ(settings.signs.size(), 1u);
    EXPECT_EQ(stored(), lossy);
    const auto kept = copies("verlust");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(contents(kept[0]), lossy);
    const auto errors = errorLines(capture);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Einstellung ausgelassen: profiles[1].name: Zahl statt Text");
    EXPECT_THAT(errors[1], ::testing::StartsWith("Einstellung ausgelassen: signs[0]"));

    // The document still holds the same bytes, so loading it again finds the existing copy and
    // adds none.
    store.load();
    EXPECT_EQ(copies("verlust").size(), 1u);
}

// A part of the wrong kind takes its default like a dropped entry, so it is logged and the
// stored document copied before the next save would lose it.
TEST_F(SettingsStoreTest, PartsOfTheWrongKindAreLoggedAndCopiedBeforeTheirDefaultsReplaceThem) {
    struct Fall {
        std::string document;
        // Only the beginning of the expected line. For the zoom and the privacy mode the table
        // stops after the path, leaving the reason open.
        std::string zeile;
    };
    // Each document has exactly one wrong part, because the loop expects exactly one error line
    // and one copy per round.
    const std::vector<Fall> faelle{
        {R"({"profileFormat":3,"profiles":"kaputt"})",
         "Einstellung ausgelassen: profiles: Text statt Liste"},
        {R"({"profileFormat":3,"signs":{"a":1}})", "Einstellung ausgelassen: signs: Objekt statt Liste"},
        {R"({"profileFormat":3,"profiles":[{"preset":"standard","manualFrame":{"zoom":"2","center":[0.5,0.5]}}]})",
         "Einstellung ausgelassen: profiles[0].manualFrame.zoom"},
        {R"({"profileFormat":3,"cameras":[1]})", "Einstellung ausgelassen: cameras: Liste statt Objekt"},
        {R"({"profileFormat":3,"privacyButtonMode":"irgendwas"})",
         "Einstellung ausgelassen: privacyButtonMode"},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.document);
        // All rounds share one folder. Without this, copies from earlier rounds would be counted
        // in the check for exactly one.
        for (const fs::path& copy : copies("verlust")) fs::remove(copy);
        put(fall.document);
        base::LogCapture capture;
        SettingsStore store(*m_defaults);
        const AppSettings settings = store.load();
        // Holds even where the list itself was of the wrong kind, as with "kaputt": the default
        // replaces it, not an empty list.
        EXPECT_FALSE(settings.profiles.empty());
        EXPECT_FALSE(settings.signs.empty());
        const auto errors = errorLines(capture);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_THAT(errors[0], ::testing::StartsWith(fall.zeile));
        const auto kept = copies("verlust");
        ASSERT_EQ(kept.size(), 1u);
        // The save overwrites the damaged document with defaults. The copy is read only
        // afterwards, to show that it outlives this.
        ASSERT_TRUE(store.save(settings).hasValue());
        EXPECT_EQ(contents(kept[0]), fall.document);
    }
}

// Guards fault 6: a non-finite number made every later save fail without a word.
TEST_F(SettingsStoreTest, FailedSaveIsReportedOnceUntilASaveSucceeds) {
    SettingsStore store(*m_defaults);
    AppSettings good = AppSettings::defaults();
    ASSERT_TRUE(store.save(good).hasValue());
    const std::string before = stored().value();

    AppSettings broken = good;
    // JSON has no form for NaN or infinity, so encoding stops at this value and its path appears
    // in the log.
    broken.profiles[1].manualFrame.zoom = std::numeric_limits<double>::quiet_NaN();
    base::LogCapture capture;
    const auto failed = store.save(broken);
    ASSERT_FALSE(failed.hasValue());
    EXPECT_EQ(failed.error(), SettingsStoreError::notEncodable);
    // A failed save leaves the last good document untouched instead of a partial or empty one.
    EXPECT_EQ(stored(), before);
    // Still broken, now in two places. The second failure must return an error but add no line, so
    // the count below stays at one.
    broken.autoAwaySeconds = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(store.save(broken).hasValue());
    auto errors = errorLines(capture);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], ::testing::StartsWith(
                               "Einstellungen nicht gespeichert: profiles[1].manualFrame.zoom: "));

    // A successful save ends the silence, and the next failure is logged again.
    ASSERT_TRUE(store.save(good).hasValue());
    // Finite again, so that the infinity in autoAwaySeconds is the value the new line has to name.
    broken.profiles[1].manualFrame.zoom = 1;
    EXPECT_FALSE(store.save(broken).hasValue());
    errors = errorLines(capture);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_THAT(errors[1],
                ::testing::StartsWith("Einstellungen nicht gespeichert: autoAwaySeconds: "));
}

TEST_F(SettingsStoreTest, InMemoryDefaultsKeepNoCopies) {
    // Built without a file path, so there is no folder for copies to go to.
    base::UserDefaults memory;
    // Format 2 is chosen because a load would normally keep a copy of it. Having no place for one
    // must not stop the migration from being written back.
    ASSERT_TRUE(memory.setData("settings.v1", base::asBytes(R"({"profileFormat":2})")).hasValue());
    SettingsStore store(memory);
    store.load();
    EXPECT_EQ(json::parse(base::toString(*memory.data("settings.v1")))["profileFormat"], 3);
}

}  // namespace
}  // namespace tessora
