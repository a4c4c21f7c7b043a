/*
 * Checks that the settings writer leaves the newest submitted document on disk and survives a
 * document it cannot store. The tests submit documents that differ in autoAwaySeconds, then call
 * flush() or destroy the writer to wait for the saving. The result is read back through a second
 * UserDefaults on the same file, so values held in memory by the first cannot make a test pass.
 * Each writer is a local of its test and is gone before the fixture's store and folder.
 */
#include "NorvKamera/core/SettingsWriter.h"

#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "NorvKamera/app/ScratchFolder.h"
#include "NorvKamera/core/AppSettings.h"
#include "NorvKamera/core/SettingsStore.h"
#include "WaitUntil.h"
#include "base/Log.h"
#include "base/UserDefaults.h"

namespace tessora {
namespace {

class SettingsWriterTest : public ::testing::Test {
protected:
    SettingsWriterTest() : m_defaults(m_folder.path() / "defaults.json"), m_store(m_defaults) {}

    // What a fresh start reads from the file.
    AppSettings storedOnDisk() const {
        base::UserDefaults again(m_folder.path() / "defaults.json");
        return SettingsStore(again).load();
    }

    AppSettings withAway(double seconds) const {
        AppSettings settings = m_base;
        settings.autoAwaySeconds = seconds;
        return settings;
    }

    // The order of these members matters: m_defaults needs the path of m_folder, and m_store needs
    // m_defaults. Destruction runs the other way, so the folder is removed last.
    test::ScratchFolder m_folder;
    base::UserDefaults m_defaults;
    SettingsStore m_store;
    const AppSettings m_base = AppSettings::defaults();
};

TEST_F(SettingsWriterTest, FlushWritesTheNewestDocument) {
    SettingsWriter writer(m_store);
    writer.submit(withAway(10));
    writer.submit(withAway(20));
    writer.flush();
    EXPECT_EQ(storedOnDisk(), withAway(20));
}

// A slider drag submits many documents while one is being written: only the newest of them is
// written next, and flush() still finds it.
TEST_F(SettingsWriterTest, BurstWhileWritingWritesOnlyTheNewestAfterIt) {
    // Guards the two flags and the counter, which the hook changes during a save while the test
    // thread reads them.
    std::mutex sperre;
    std::condition_variable released;
    bool firstWriteEntered = false;
    bool release = false;
    int writes = 0;
    m_defaults.onChanged = [&](const std::string&) {
        std::unique_lock lock(sperre);
        // Only the first write blocks. Later ones pass straight through, so flush() cannot hang on
        // the hook.
        if (++writes == 1) {
            firstWriteEntered = true;
            released.wait(lock, [&] { return release; });
        }
    };

    SettingsWriter writer(m_store);
    writer.submit(withAway(1));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            std::lock_guard lock(sperre);
            return firstWriteEntered;
        },
        std::chrono::seconds(30)));
    // Documents 2 to 9 arrive while document 1 is held in the hook. Document 9 replaces the
    // others, which gives two writes in all: 1 and 9.
    for (int step = 2; step <= 9; ++step) writer.submit(withAway(step));
    {
        std::lock_guard lock(sperre);
        release = true;
    }
    released.notify_all();
    writer.flush();

    EXPECT_EQ(writes, 2);
    EXPECT_EQ(storedOnDisk(), withAway(9));
}

TEST_F(SettingsWriterTest, DestroyingTheWriterWritesWhatIsWaiting) {
    {
        SettingsWriter writer(m_store);
        writer.submit(withAway(30));
    }
    EXPECT_EQ(storedOnDisk(), withAway(30));
}

// Guards the silent save failure: a document that cannot be stored is logged on the writer's
// queue, the stored one stays, and the next good document is written.
TEST_F(SettingsWriterTest, FailedSaveIsLoggedAndTheNextOneWritten) {
    SettingsWriter writer(m_store);
    writer.submit(withAway(5));
    writer.flush();

    AppSettings broken = withAway(6);
    // JSON has no NaN, so this one field makes the whole document impossible to store.
    broken.profiles[0].manualFrame.zoom = std::numeric_limits<double>::quiet_NaN();
    base::LogCapture capture;
    writer.submit(broken);
    writer.flush();
    int failures = 0;
    // Exactly one error may name the field. Only the start of the message is compared, so its
    // ending can change freely.
    for (const base::LogEntry& entry : capture.entries()) {
        if (entry.level == base::LogLevel::error &&
            entry.message.starts_with(
                "Einstellungen nicht gespeichert: profiles[0].manualFrame.zoom"))
            ++failures;
    }
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(storedOnDisk(), withAway(5));

    writer.submit(withAway(7));
    writer.flush();
    EXPECT_EQ(storedOnDisk(), withAway(7));
}

}  // namespace
}  // namespace tessora
