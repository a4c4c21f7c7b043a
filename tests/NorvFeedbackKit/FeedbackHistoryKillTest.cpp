#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "NorvFeedbackKit/FeedbackHistoryFile.h"
#include "NorvKamera/app/ScratchFolder.h"

namespace tessora::feedback {
namespace {

namespace fs = std::filesystem;

// The history after write `number` of round `round`: 50 entries, the first one telling which.
FeedbackHistoryState stateOf(int round, std::int32_t number) {
    FeedbackHistoryState state;
    for (int i = 0; i < 50; ++i) {
        FeedbackHistoryEntry entry;
        entry.id = base::Uuid::random();
        entry.sentAt = 1714557600 + i;
        entry.category = "bug";
        entry.body =
            i == 0 ? "Runde " + std::to_string(round) + " Schreibvorgang " + std::to_string(number)
                   : std::string(2048, char('a' + i % 26));
        state.entries.push_back(std::move(entry));
    }
    return state;
}

// Rewrites the history for ever, telling the parent after each finished write.
[[noreturn]] void rewriteForEver(const fs::path& path, int round, int report) {
    for (std::int32_t number = 0;; ++number) {
        if (!FeedbackHistoryFile::write(path, stateOf(round, number))) ::_exit(2);
        if (::write(report, &number, sizeof number) != sizeof number) ::_exit(3);
    }
}

bool hasTemporaryFile(const fs::path& folder) {
    for (const auto& item : fs::directory_iterator(folder)) {
        if (item.path().filename().string().starts_with(".feedback-history.json.")) return true;
    }
    return false;
}

// A write killed at any point leaves the old or the new file whole, never a mix or nothing.
TEST(FeedbackHistoryKillTest, AKilledRewriteLeavesTheLastOrTheNextStateWhole) {
    test::ScratchFolder folder;
    const fs::path path = folder.path() / "feedback-history.json";
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int reports[2];
        ASSERT_EQ(::pipe(reports), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(reports[0]);
            rewriteForEver(path, round, reports[1]);
        }
        ::close(reports[1]);
        // Kill after a varying number of finished writes; the kill lands wherever the child is.
        const int finished = 1 + (round * 7) % 13;
        std::int32_t last = -1;
        for (int seen = 0; seen < finished;) {
            std::int32_t number = 0;
            ASSERT_EQ(::read(reports[0], &number, sizeof number), ssize_t(sizeof number));
            last = number;
            ++seen;
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
        // Reports sent before the kill still count as finished.
        for (std::int32_t number = 0;
             ::read(reports[0], &number, sizeof number) == sizeof number;) {
            last = number;
        }
        ::close(reports[0]);

        const auto loaded = FeedbackHistoryFile::read(path);
        ASSERT_FALSE(loaded.unreadable);
        EXPECT_EQ(loaded.skipped, 0u);
        ASSERT_EQ(loaded.state.entries.size(), 50u);
        const std::string& marker = loaded.state.entries[0].body;
        const std::string prefix = "Runde " + std::to_string(round) + " Schreibvorgang ";
        EXPECT_TRUE(marker == prefix + std::to_string(last) ||
                    marker == prefix + std::to_string(last + 1))
            << marker << " after write " << last;
        EXPECT_FALSE(hasTemporaryFile(folder.path())) << "the load removes what the kill left";
    }
}

}  // namespace
}  // namespace tessora::feedback
