#include "base/UserDefaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/Log.h"

namespace tessora::base {
namespace {

namespace fs = std::filesystem;

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/tessora-defaults-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_folder = folder;
        m_file = m_folder / "config" / "software.ombrelon.tessora" / "defaults.json";
    }
    void TearDown() override { fs::remove_all(m_folder); }

    static std::string contents(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void writeRaw(const std::string& text) {
        fs::create_directories(m_file.parent_path());
        std::ofstream(m_file, std::ios::binary) << text;
    }
    // The damaged documents kept beside the file.
    std::vector<fs::path> damagedCopies() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(m_file.parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("defaults.json.") && name.ends_with(".corrupt")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }
    void removeDamagedCopies() const {
        if (!fs::exists(m_file.parent_path())) return;
        for (const fs::path& copy : damagedCopies()) fs::remove_all(copy);
    }

    // Runs `child` in a forked process and returns its exit status (0 = its checks held).
    static int inChild(const std::function<int()>& child) {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(child());
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    }

    fs::path m_folder;
    fs::path m_file;
};

// A value of every kind, nested kinds included, with the edges of each.
DefaultsMap everyKind() {
    return DefaultsMap{
        {"settings.v1", Bytes{0x00, 0xff, 0x7b, 0x22}},
        {"leer", Bytes{}},
        {"ki.qualitaet", "hoch"},
        {"umlaute", "Grüße – 日本"},
        {"microphone.ownsDefault", true},
        {"ZudadavizerParallel", std::int64_t{3}},
        {"ganzzahlig", std::numeric_limits<std::int64_t>::min()},
        {"norv_lastUpdateCheckTimestamp", 1.7e9 + 0.25},
        {"eins", 1.0},
        {"unendlich", -std::numeric_limits<double>::infinity()},
        {"liste", DefaultsList{1, "zwei", false, DefaultsList{}, Bytes{1}}},
        {"karte", DefaultsMap{{"data", "kein Blob"}, {"innen", DefaultsMap{{"x", 2.5}}}}},
    };
}

TEST_F(UserDefaultsTest, EveryKindReadsBackAsItselfFromTheFile) {
    const DefaultsMap values = everyKind();
    {
        auto defaults = UserDefaults::open(m_file);
        for (const auto& [key, value] : values) ASSERT_TRUE(defaults.set(key, value)) << key;
    }
    const auto reopened = UserDefaults::open(m_file);
    for (const auto& [key, value] : values) {
        SCOPED_TRACE(key);
        auto read = reopened.value(key);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->kind(), value.kind());
        EXPECT_EQ(*read, value);
    }
    EXPECT_EQ(reopened.keys().size(), values.size());

    auto nan = UserDefaults::open(m_file);
    ASSERT_TRUE(nan.setReal("nan", std::nan("")));
    EXPECT_TRUE(std::isnan(UserDefaults::open(m_file).real("nan").valueOr(0.0)));
}

TEST_F(UserDefaultsTest, TypedReadsTellMissingFromWrongKind) {
    auto defaults = UserDefaults::inMemory();
    EXPECT_FALSE(defaults.file());
    ASSERT_TRUE(defaults.setInteger("ZudadavizerParallel", 2));
    ASSERT_TRUE(defaults.setReal("eins", 1.0));
    ASSERT_TRUE(defaults.setText("TeilenRelay", "wss://relay.example"));
    ASSERT_TRUE(defaults.setData("microphone.v1", asBytes("{}")));
    ASSERT_TRUE(defaults.setFlag("microphone.ownsDefault", false));
    ASSERT_TRUE(defaults.setList("l", DefaultsList{"a"}));
    ASSERT_TRUE(defaults.setMap("m", DefaultsMap{{"a", 1}}));

    EXPECT_EQ(defaults.integer("ZudadavizerParallel").valueOr(0), 2);
    EXPECT_EQ(defaults.real("ZudadavizerParallel").error(), DefaultsError::wrongKind);
    EXPECT_EQ(defaults.integer("eins").error(), DefaultsError::wrongKind);
    EXPECT_EQ(defaults.text("microphone.v1").error(), DefaultsError::wrongKind);
    EXPECT_EQ(defaults.data("TeilenRelay").error(), DefaultsError::wrongKind);
    EXPECT_EQ(defaults.flag("l").error(), DefaultsError::wrongKind);
    EXPECT_EQ(defaults.list("m").error(), DefaultsError::wrongKind);
    EXPECT_EQ(defaults.map("l").error(), DefaultsError::wrongKind);
    EXPECT_EQ(defaults.flag("microphone.ownsDefault").valueOr(true), false);
    EXPECT_EQ(defaults.text("fehlt").error(), DefaultsError::missing);
    EXPECT_EQ(defaults.kind("fehlt").error(), DefaultsError::missing);
    EXPECT_EQ(*defaults.kind("microphone.v1"), DefaultsKind::data);

    // Setting another kind replaces the kind.
    ASSERT_TRUE(defaults.setReal("ZudadavizerParallel", 2.0));
    EXPECT_EQ(*defaults.kind("ZudadavizerParallel"), DefaultsKind::real);
    EXPECT_FALSE(describe(DefaultsError::wrongKind).empty());
}

TEST_F(UserDefaultsTest, StoredFormKeepsKindsAndIsPrivate) {
    auto defaults = UserDefaults::open(m_file);
    ASSERT_TRUE(defaults.setData("d", Bytes{1, 2}));
    ASSERT_TRUE(defaults.setInteger("i", 1));
    ASSERT_TRUE(defaults.setReal("r", 1.0));
    ASSERT_TRUE(defaults.setMap("m", DefaultsMap{{"k", "v"}}));
    ASSERT_TRUE(defaults.setText("t", std::string("kaputt \xff!")));

    const auto document = nlohmann::json::parse(contents(m_file));
    EXPECT_EQ(document["d"], nlohmann::json::parse(R"({"data":"AQI="})"));
    EXPECT_TRUE(document["i"].is_number_integer());
    EXPECT_TRUE(document["r"].is_number_float());
    EXPECT_EQ(document["m"], nlohmann::json::parse(R"({"map":{"k":"v"}})"));
    EXPECT_EQ(document["t"], "kaputt \xef\xbf\xbd!");
    EXPECT_EQ(*defaults.text("t"), "kaputt \xef\xbf\xbd!") << "the store holds what the file holds";

    EXPECT_EQ(fs::status(m_file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(m_file.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(m_folder / "config").permissions(), fs::perms::owner_all);
}

TEST_F(UserDefaultsTest, NotifiesEachRealChangeAfterItIsWritten) {
    auto defaults = UserDefaults::open(m_file);
    std::vector<std::string> changed;
    defaults.onChanged = [&](const std::string& key) {
        changed.push_back(key);
        // Another reader already sees the change.
        const auto other = UserDefaults::open(m_file);
        EXPECT_EQ(other.kind(key).hasValue(), defaults.kind(key).hasValue()) << key;
    };
    ASSERT_TRUE(defaults.setText("a", "1"));
    ASSERT_TRUE(defaults.setText("a", "1"));  // unchanged
    ASSERT_TRUE(defaults.setInteger("b", 1));
    ASSERT_TRUE(defaults.setReal("b", 1.0));  // same number, other kind: a change
    ASSERT_TRUE(defaults.remove("fehlt"));
    ASSERT_TRUE(defaults.remove("a"));
    ASSERT_TRUE(defaults.setFlag("c", true));
    ASSERT_TRUE(defaults.removeAll());
    ASSERT_TRUE(defaults.removeAll());
    EXPECT_EQ(changed, (std::vector<std::string>{"a", "b", "b", "a", "c", "b", "c"}));
    EXPECT_TRUE(UserDefaults::open(m_file).keys().empty());
}

TEST_F(UserDefaultsTest, AnotherProcessSeesCommittedWrites) {
    auto defaults = UserDefaults::open(m_file);
    ASSERT_TRUE(defaults.setText("microphone.realDefaultUID", "alsa_input.alt"));
    EXPECT_EQ(*defaults.text("microphone.realDefaultUID"), "alsa_input.alt");

    // The child changes one key and adds another while the parent has the file cached.
    ASSERT_EQ(inChild([this] {
                  auto child = UserDefaults::open(m_file);
                  if (*child.text("microphone.realDefaultUID") != "alsa_input.alt") return 1;
                  if (!child.setText("microphone.realDefaultUID", "alsa_input.neu")) return 2;
                  return child.setFlag("microphone.ownsDefault", true) ? 0 : 3;
              }),
              0);
    EXPECT_EQ(*defaults.text("microphone.realDefaultUID"), "alsa_input.neu");
    EXPECT_TRUE(*defaults.flag("microphone.ownsDefault"));

    // The parent's next write keeps the child's key.
    ASSERT_TRUE(defaults.setInteger("ZudadavizerParallel", 4));
    ASSERT_EQ(inChild([this] {
                  const auto child = UserDefaults::open(m_file);
                  return child.flag("microphone.ownsDefault").valueOr(false) &&
                                 child.integer("ZudadavizerParallel").valueOr(0) == 4
                             ? 0
                             : 1;
              }),
              0);
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNoKey) {
    constexpr int kKeys = 20;
    constexpr int kChildren = 3;
    auto writeKeys = [this](const std::string& prefix) {
        auto defaults = UserDefaults::open(m_file);
        for (int i = 0; i < kKeys; ++i) {
            if (!defaults.setInteger(prefix + std::to_string(i), i)) return false;
        }
        return true;
    };
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(writeKeys("prozess" + std::to_string(c) + ".") ? 0 : 1);
        children.push_back(pid);
    }
    // Two threads of this process on one store write alongside the children.
    auto shared = UserDefaults::open(m_file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&shared, t] {
            for (int i = 0; i < kKeys; ++i) {
                const std::string key = "faden" + std::to_string(t) + "." + std::to_string(i);
                EXPECT_TRUE(shared.setInteger(key, i));
                (void)shared.keys();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(UserDefaults::open(m_file).keys().size(),
              static_cast<std::size_t>((kChildren + 2) * kKeys));
}

TEST_F(UserDefaultsTest, DamagedFileReadsEmptyAndIsKeptBeforeTheNextWrite) {
    for (const std::string damaged : {"{\"ki.qualitaet\": \"hoch\"", "[1, 2]", "", "\"text\""}) {
        SCOPED_TRACE(damaged);
        writeRaw(damaged);
        removeDamagedCopies();
        LogCapture capture;
        auto defaults = UserDefaults::open(m_file);
        EXPECT_EQ(defaults.text("ki.qualitaet").error(), DefaultsError::missing);
        EXPECT_TRUE(defaults.keys().empty());
        ASSERT_FALSE(capture.lines().empty());
        EXPECT_EQ(capture.entries().front().level, LogLevel::error);

        // Removing what is not there writes nothing, so the file stays as it was.
        ASSERT_TRUE(defaults.remove("ki.qualitaet"));
        ASSERT_TRUE(defaults.removeAll());
        EXPECT_EQ(contents(m_file), damaged);

        ASSERT_TRUE(defaults.setText("ki.qualitaet", "mittel"));
        const auto kept = damagedCopies();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(contents(kept[0]), damaged);
        const auto reopened = UserDefaults::open(m_file);
        EXPECT_EQ(reopened.keys(), std::vector<std::string>{"ki.qualitaet"});
        EXPECT_EQ(*reopened.text("ki.qualitaet"), "mittel");
    }
}

// Each damage keeps its own copy, named by the time it was put aside; only the newest five stay.
TEST_F(UserDefaultsTest, EveryDamageKeepsItsOwnCopyAndTheOldestGoFirst) {
    const auto setAfterDamage = [&](int round) {
        writeRaw("kaputt " + std::to_string(round));
        auto defaults = UserDefaults::open(m_file);
        ASSERT_TRUE(defaults.setInteger("runde", round));
    };
    setAfterDamage(1);
    setAfterDamage(2);
    std::vector<fs::path> kept = damagedCopies();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ((std::set<std::string>{contents(kept[0]), contents(kept[1])}),
              (std::set<std::string>{"kaputt 1", "kaputt 2"}));
    const std::string stamp = kept[0].filename().string().substr(std::string("defaults.json.").size(), 15);
    EXPECT_TRUE(std::regex_match(stamp, std::regex("[0-9]{8}-[0-9]{6}"))) << kept[0];

    for (int round = 3; round <= 8; ++round) setAfterDamage(round);
    kept = damagedCopies();
    ASSERT_EQ(kept.size(), 5u);
    std::set<std::string> left;
    for (const fs::path& copy : kept) left.insert(contents(copy));
    EXPECT_EQ(left, (std::set<std::string>{"kaputt 4", "kaputt 5", "kaputt 6", "kaputt 7", "kaputt 8"}));
    EXPECT_EQ(*UserDefaults::open(m_file).integer("runde"), 8);
}

// What stands in the file's place but is no regular file, or has no end, is never read into
// memory or waited on: it reads as empty at once and is put aside like any damaged file.
TEST_F(UserDefaultsTest, AFifoADeviceOrAnEndlessFileReadsAsDamaged) {
    struct Fall {
        std::string name;
        std::function<void(const fs::path&)> pflanzen;
    };
    const std::vector<Fall> faelle{
        {"FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"Link auf /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
        {"9 MiB",
         [](const fs::path& f) {
             std::ofstream out(f, std::ios::binary);
             out << "{\"a\": \"" << std::string(9u << 20, 'x') << "\"}";
         }},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        fs::create_directories(m_file.parent_path());
        removeDamagedCopies();
        fs::remove(m_file);
        fall.pflanzen(m_file);
        LogCapture capture;
        auto defaults = UserDefaults::open(m_file);
        EXPECT_TRUE(defaults.keys().empty());
        ASSERT_FALSE(capture.lines().empty());
        EXPECT_EQ(capture.entries().front().level, LogLevel::error);
        ASSERT_TRUE(defaults.setFlag("neu", true));
        EXPECT_EQ(damagedCopies().size(), 1u);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_file)));
        EXPECT_TRUE(*UserDefaults::open(m_file).flag("neu"));
    }
    EXPECT_TRUE(fs::exists("/dev/zero"));
}

TEST_F(UserDefaultsTest, UnreadableFileIsMovedAsideNotReplaced) {
    // A folder where the file should be cannot be read, even by root.
    fs::create_directories(m_file);
    std::ofstream(m_file / "inhalt") << "x";
    LogCapture capture;
    auto defaults = UserDefaults::open(m_file);
    EXPECT_TRUE(defaults.keys().empty());
    ASSERT_TRUE(defaults.setFlag("microphone.ownsDefault", true));
    const auto kept = damagedCopies();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(contents(kept[0] / "inhalt"), "x");
    EXPECT_TRUE(*UserDefaults::open(m_file).flag("microphone.ownsDefault"));
}

TEST_F(UserDefaultsTest, EntriesOfUnknownFormSurviveWrites) {
    writeRaw(R"({"fremd": null, "alt": {"x": 1}, "blob": {"data": "nicht base64!"},
                "riesig": 18446744073709551615, "TeilenRelay": "wss://a"})");
    auto defaults = UserDefaults::open(m_file);
    for (const char* key : {"fremd", "alt", "blob", "riesig"}) {
        EXPECT_EQ(defaults.kind(key).error(), DefaultsError::wrongKind) << key;
    }
    EXPECT_EQ(*defaults.text("TeilenRelay"), "wss://a");
    ASSERT_TRUE(defaults.setText("TeilenRelay", "wss://b"));

    const auto document = nlohmann::json::parse(contents(m_file));
    EXPECT_TRUE(document["fremd"].is_null());
    EXPECT_EQ(document["alt"], nlohmann::json::parse(R"({"x": 1})"));
    EXPECT_EQ(document["blob"]["data"], "nicht base64!");
    EXPECT_EQ(document["riesig"], std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(document["TeilenRelay"], "wss://b");
}

TEST_F(UserDefaultsTest, FailedWriteChangesNothing) {
    // The folder cannot be made: a file is in its way.
    fs::create_directories(m_folder / "config");
    std::ofstream(m_folder / "config" / "software.ombrelon.tessora") << "im Weg";
    LogCapture capture;
    auto defaults = UserDefaults::open(m_file);
    int notified = 0;
    defaults.onChanged = [&](const std::string&) { ++notified; };
    const auto result = defaults.setText("ki.qualitaet", "hoch");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), DefaultsError::writeFailed);
    EXPECT_EQ(defaults.text("ki.qualitaet").error(), DefaultsError::missing);
    EXPECT_EQ(notified, 0);
    EXPECT_FALSE(capture.lines().empty());
}

TEST_F(UserDefaultsTest, StandardFileFollowsTheConfigFolder) {
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous)
                                                      : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
    EXPECT_EQ(UserDefaults::standardFile(), m_file);
    auto defaults = UserDefaults::openStandard();
    EXPECT_EQ(defaults.file(), m_file);
    if (saved) {
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
}  // namespace tessora::base
