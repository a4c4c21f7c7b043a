/*
 * Tests how a voice model is built, cached and run. create fingerprints a model source, compiles
 * it into a cache folder under a name that changes with the content, and loads the result; a path
 * that already ends in .mlmodelc is loaded directly. A process call reads a window of audio and
 * one of two state sets, writes the other set and swaps them on success. The cache location
 * follows XDG_CACHE_HOME, which some tests point elsewhere, and test files are written below
 * m_root rather than among the fixtures.
 */
#include "CharacterVoice/NeuralVoice.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PrivateCache.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;

const fs::path fixtures = test::voiceFixtures;

class NeuralVoiceTest : public test::PrivateCache {
protected:
    std::vector<fs::path> entries() const {
        std::vector<fs::path> found;
        std::error_code ec;
        // With the error code, a cache folder that does not exist gives an empty list instead of
        // an exception.
        for (const auto& e : fs::directory_iterator(NeuralVoice::cacheFolder(), ec))
            found.push_back(e.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    }

    // Gives a test its own copy to change or add to, so the fixtures stay as they are for other
    // tests.
    fs::path copyOf(const std::string& fixture) const {
        const fs::path to = m_root / ("kopie-" + fixture);
        fs::copy(fixtures / fixture, to, fs::copy_options::recursive);
        return to;
    }

};

// Folds success and failure into one string, so a failed comparison prints the actual error text.
std::string describeResult(const auto& result) {
    return result ? std::string("gebaut") : result.error().describe();
}

TEST_F(NeuralVoiceTest, ReadsBlockLookaheadAndStatesFromTheModel) {
    struct Case {
        const char* model;
        std::int64_t block, lookahead;
        std::vector<std::string> states;
    };
    // The window a model takes is block + 2 · lookahead samples, so 320 and 80 mean 480, and the
    // smallest case, 1 and 1, means 3.
    for (const Case& c : std::vector<Case>{
             {"referenz", 320, 80, {"a", "c"}},  // declared as c, a: sorted
             {"ohne-zustand", 320, 80, {}},
             {"kleiner-block", 1, 1, {}},
             {"einzeln.onnx", 320, 80, {}},
             {"extern", 320, 80, {}},
         }) {
        SCOPED_TRACE(c.model);
        auto voice = NeuralVoice::create(fixtures / c.model, NeuralVoice::ComputeUnits::cpuOnly);
        ASSERT_TRUE(voice) << voice.error().describe();
        EXPECT_EQ((*voice)->blockSize(), c.block);
        EXPECT_EQ((*voice)->lookahead(), c.lookahead);
        EXPECT_EQ((*voice)->stateNames(), c.states);
        EXPECT_EQ((*voice)->sampleRate(), 16000);
        EXPECT_EQ((*voice)->lastPredictionSeconds(), 0);
        EXPECT_EQ((*voice)->computeUnits(), NeuralVoice::ComputeUnits::cpuOnly);
        EXPECT_GE((*voice)->compileSeconds(), 0);
        EXPECT_GE((*voice)->loadSeconds(), 0);
    }
}

TEST_F(NeuralVoiceTest, RefusesModelsOutsideTheContract) {
    const std::string bad = "Stimmmodell unbrauchbar: ";
    struct Case {
        const char* model;
        std::string text;
    };
    // The whole text is compared, so a model has to fail at the expected check and not at an
    // earlier one.
    for (const Case& c : std::vector<Case>{
             {"ungerade", bad + "x ≠ Block + 2·Vorlauf"},
             {"vorlauf-negativ", bad + "Vorlauf negativ"},
             {"zu-viel-vorlauf", bad + "Block und Vorlauf passen nicht in die Puffer"},
             {"ohne-a-out", bad + "Ausgang a_out fehlt"},
             {"ohne-c-out", bad + "Ausgang c_out fehlt"},
             {"ohne-beide", bad + "Ausgang a_out fehlt"},  // the first state in order
             {"nicht-float", bad + "a_out ist nicht Float32"},
             {"ohne-form", bad + "Eingang a ohne Form"},
         }) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(describeResult(NeuralVoice::create(fixtures / c.model)), c.text);
    }
}

TEST_F(NeuralVoiceTest, BrokenSourcesFailWithTheInterpreterErrorAndLeaveNoEntry) {
    for (const char* model : {"kaputt", "leer", "kein-onnx", "entwischt/innen"}) {
        SCOPED_TRACE(model);
        auto voice = NeuralVoice::create(fixtures / model);
        ASSERT_FALSE(voice);
        EXPECT_TRUE(std::holds_alternative<onnx::OnnxFehler>(voice.error().cause))
            << voice.error().describe();
        EXPECT_FALSE(voice.error().describe().empty());
    }
    // A failed compile must leave nothing in the cache, or a later create could take the remains
    // for a finished entry.
    EXPECT_TRUE(entries().empty());
}

TEST_F(NeuralVoiceTest, AMissingSourceIsModelMissingButAMissingCompiledEntryFailsToLoad) {
    const fs::path missing = m_root / "gibt-es-nicht";
    auto voice = NeuralVoice::create(missing);
    ASSERT_FALSE(voice);
    EXPECT_EQ(voice.error().describe(), "Stimmmodell fehlt: " + missing.string());

    // The .mlmodelc suffix marks a compiled entry, which skips the check for a missing source; the
    // error then comes from loading, as a file error.
    auto compiled = NeuralVoice::create(m_root / "gibt-es-nicht.mlmodelc");
    ASSERT_FALSE(compiled);
    ASSERT_TRUE(std::holds_alternative<onnx::OnnxFehler>(compiled.error().cause));
    EXPECT_EQ(std::get<onnx::OnnxFehler>(compiled.error().cause).art, onnx::OnnxFehler::Art::datei);
}

TEST_F(NeuralVoiceTest, CompilesOnceIntoAPrivateCacheAndLoadsEntriesDirectly) {
    auto first = NeuralVoice::create(fixtures / "referenz");
    ASSERT_TRUE(first) << first.error().describe();
    EXPECT_TRUE((*first)->compiledNow());
    const std::vector<fs::path> made = entries();
    ASSERT_EQ(made.size(), 1u);
    const std::string name = made[0].string();
    EXPECT_EQ(name.rfind("referenz-", 0), 0u) << name;
    // Model name with dash, 16 characters and the suffix: 9 + 16 + 9 = 34 for this model.
    EXPECT_EQ(name.size(), std::string("referenz-").size() + 16 + std::string(".mlmodelc").size());
    EXPECT_EQ(name.substr(name.size() - 9), ".mlmodelc");
    struct stat info{};
    ASSERT_EQ(::stat(NeuralVoice::cacheFolder().c_str(), &info), 0);
    // Access is for the owner alone, so other ordinary users can neither read nor replace entries.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    auto second = NeuralVoice::create(fixtures / "referenz");
    ASSERT_TRUE(second);
    EXPECT_FALSE((*second)->compiledNow());
    EXPECT_EQ((*second)->compiledLocation(), (*first)->compiledLocation());
    EXPECT_EQ(entries(), made);

    // An entry is loaded as it is: nothing is fingerprinted or written.
    const fs::path entry = (*first)->compiledLocation();
    ::setenv("XDG_CACHE_HOME", (m_root / "anderer-cache").c_str(), 1);
    auto direct = NeuralVoice::create(entry);
    ASSERT_TRUE(direct) << direct.error().describe();
    EXPECT_EQ((*direct)->compiledLocation(), entry);
    // This folder would exist if loading the entry had set up a cache at the new location.
    EXPECT_FALSE(fs::exists(m_root / "anderer-cache"));
}

TEST_F(NeuralVoiceTest, AChangedByteOrARenamedFileGivesANewEntry) {
    const fs::path copy = copyOf("extern");
    ASSERT_TRUE(NeuralVoice::create(copy));
    {
        // Opening for in and out keeps the content, so the put at offset 5 replaces one byte and
        // leaves the length alone. The enclosing block closes the file before create reads it.
        std::fstream weights(copy / "gewichte.bin", std::ios::in | std::ios::out | std::ios::binary);
        weights.seekp(5);
        weights.put('\x01');
    }
    ASSERT_TRUE(NeuralVoice::create(copy));
    EXPECT_EQ(entries().size(), 2u);

    const fs::path renamed = copyOf("referenz");
    const auto before = NeuralVoice::modelFingerprint(renamed);
    // The temporary stream is closed at the end of the statement, so the fingerprint below sees
    // the written byte.
    std::ofstream(renamed / "notiz.txt") << "x";
    const auto withNote = NeuralVoice::modelFingerprint(renamed);
    fs::rename(renamed / "notiz.txt", renamed / "notiz2.txt");
    const auto afterRename = NeuralVoice::modelFingerprint(renamed);
    ASSERT_TRUE(before && withNote && afterRename);
    EXPECT_NE(*before, *withNote);
    // Same bytes under another name: file names count toward the fingerprint.
    EXPECT_NE(*withNote, *afterRename);
    EXPECT_EQ(before->size(), 64u);
    EXPECT_EQ(before->find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(NeuralVoiceTest, FilesThatRunTogetherUnframedHaveDifferentFingerprints) {
    // "/a" holding "b/c1" and "/ab" holding "/c1" are the same bytes without framing
    const fs::path one = m_root / "eins", two = m_root / "zwei";
    fs::create_directories(one);
    fs::create_directories(two);
    // Name and content joined give /ab/c1 in both folders, so the fingerprint has to mark where
    // one ends and the other begins.
    std::ofstream(one / "a") << "b/c1";
    std::ofstream(two / "ab") << "/c1";
    const auto a = NeuralVoice::modelFingerprint(one), b = NeuralVoice::modelFingerprint(two);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
}

TEST_F(NeuralVoiceTest, CreatorsRacingOnOneEntryAllSucceedAndLeaveOneFolder) {
    const fs::path copy = copyOf("referenz");
    // Each thread writes its own slot, so no lock is needed, and a slot left empty would not equal
    // the success text. The results are read after the joins, on the test's own thread.
    std::vector<std::optional<std::string>> results(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = describeResult(NeuralVoice::create(copy)); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, "gebaut");
    const std::vector<fs::path> left = entries();
    // One folder with the final suffix also means that no thread left a half-made one behind.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].extension(), ".mlmodelc");
}

TEST_F(NeuralVoiceTest, ACacheThatCannotBeMadeFailsWithTheFileSystemError) {
    // A regular file in place of the cache base makes creating a folder below it fail with
    // not_a_directory.
    std::ofstream(m_root / "datei") << "x";
    ::setenv("XDG_CACHE_HOME", (m_root / "datei").c_str(), 1);
    auto voice = NeuralVoice::create(fixtures / "referenz");
    ASSERT_FALSE(voice);
    ASSERT_TRUE(std::holds_alternative<std::error_code>(voice.error().cause));
    EXPECT_EQ(std::get<std::error_code>(voice.error().cause), std::errc::not_a_directory);
}

TEST_F(NeuralVoiceTest, StatesPingPongBetweenTheSetsAndResetClearsBoth) {
    auto made = NeuralVoice::create(fixtures / "referenz");
    ASSERT_TRUE(made);
    NeuralVoice& voice = **made;
    std::vector<float> window(480), block(320);
    for (std::size_t i = 0; i < window.size(); ++i) window[i] = float(i);

    EXPECT_EQ(voice.state("a")[0], 0.0f);  // the first prediction reads zero state
    // Reading starts at set A and flips after each success, so A is next after an even number of
    // predictions. state shows the set to be read next, which holds what the last prediction
    // wrote.
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(voice.process(window.data(), block.data()));
        EXPECT_EQ(voice.usesSetA(), n % 2 == 0);
        // each prediction adds one to what the one before left
        EXPECT_EQ(std::vector<float>(voice.state("a").begin(), voice.state("a").end()),
                  std::vector<float>(4, float(n)));
        EXPECT_EQ(voice.state("c").size(), 2u);
        EXPECT_EQ(voice.state("c")[1], float(n));
    }
    EXPECT_EQ(block.front(), 80.0f);  // y is the window's middle
    EXPECT_EQ(block.back(), 399.0f);
    EXPECT_GT(voice.lastPredictionSeconds(), 0);

    // After three predictions the other set is current, so reset has to switch back to A and zero
    // it; the next prediction then counts from 0 to 1.
    voice.reset();
    EXPECT_TRUE(voice.usesSetA());
    EXPECT_EQ(voice.state("a")[0], 0.0f);
    ASSERT_TRUE(voice.process(window.data(), block.data()));
    EXPECT_EQ(voice.state("a")[0], 1.0f);
    EXPECT_TRUE(voice.state("x").empty());
}

TEST_F(NeuralVoiceTest, AFailedPredictionChangesNeitherTheSetNorTheTiming) {
    std::vector<float> window(480, 0.5f), block(320, 7.0f);
    // The short output shows up at the first prediction, not in create. It is found before
    // anything is committed: set, timing, audio block and state a stay as they were.
    auto shortState = NeuralVoice::create(fixtures / "kurzer-zustand");
    ASSERT_TRUE(shortState) << shortState.error().describe();
    auto refused = (*shortState)->process(window.data(), block.data());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().describe(), "Stimmmodell unbrauchbar: c_out zu kurz");
    EXPECT_TRUE((*shortState)->usesSetA());
    EXPECT_EQ((*shortState)->lastPredictionSeconds(), 0);
    EXPECT_EQ(block[0], 7.0f);
    EXPECT_EQ((*shortState)->state("a")[0], 0.0f);

    auto breaking = NeuralVoice::create(fixtures / "bricht-ab");
    ASSERT_TRUE(breaking);
    // Two successes bring the set back to A, so usesSetA shows below that the failed third
    // prediction did not flip it.
    ASSERT_TRUE((*breaking)->process(window.data(), block.data()));
    ASSERT_TRUE((*breaking)->process(window.data(), block.data()));
    const double timing = (*breaking)->lastPredictionSeconds();
    auto third = (*breaking)->process(window.data(), block.data());
    ASSERT_FALSE(third);
    EXPECT_TRUE(std::holds_alternative<onnx::OnnxFehler>(third.error().cause));
    EXPECT_TRUE((*breaking)->usesSetA());
    EXPECT_EQ((*breaking)->lastPredictionSeconds(), timing);
    // A retry meets the same state, so it fails again until reset clears it.
    EXPECT_FALSE((*breaking)->process(window.data(), block.data()));  // the same set again
    (*breaking)->reset();
    EXPECT_TRUE((*breaking)->process(window.data(), block.data()));
}

}  // namespace
}  // namespace tessora
