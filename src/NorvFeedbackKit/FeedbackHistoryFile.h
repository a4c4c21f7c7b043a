#pragma once
// The history file "feedback-history.json": its place, and reading, writing and deleting it
// whole. Entries (and the draft) are read one by one, so one unreadable record is skipped
// instead of emptying the history. Writes are atomic with mode 0600. Logs under
// "software.ombrelon.feedback" / "history". Thread: main (synchronous file I/O).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "NorvFeedbackKit/FeedbackDraft.h"
#include "NorvFeedbackKit/FeedbackHistoryEntry.h"

namespace tessora::feedback {

struct FeedbackHistoryState {
    std::vector<FeedbackHistoryEntry> entries;
    std::optional<FeedbackDraft> draft{};
};

struct FeedbackHistoryFile {
    FeedbackHistoryFile() = delete;

    static constexpr const char* fileName = "feedback-history.json";
    // Larger files are no history of ours (50 entries of 20 replies of 1 MiB at most).
    static constexpr std::size_t maxFileBytes = std::size_t(64) << 20;

    // <data location>/<identifier, else product id>/feedback-history.json; without a data
    // location the same under our private folder software.ombrelon.tessora-<uid> in
    // $XDG_RUNTIME_DIR, else $TMPDIR or /tmp. None (logged) when that folder is a link,
    // another user's or open to others.
    static std::optional<std::filesystem::path> defaultPath(const std::string& productID,
                                                            const std::optional<std::string>& identifier);

    struct Loaded {
        FeedbackHistoryState state;
        // The file existed but did not read as a history at all.
        bool unreadable = false;
        // Entries or a draft that did not read and were left out.
        std::size_t skipped = 0;
    };

    // No file: an empty state without log. Removes temporary files a killed write left.
    static Loaded read(const std::filesystem::path& path);
    // Pretty, keys sorted, version 2; false (logged) when it could not be stored.
    static bool write(const std::filesystem::path& path, const FeedbackHistoryState& state);
    // The folder stays. False (logged) when the file exists and cannot be removed.
    static bool remove(const std::filesystem::path& path);
};

}  // namespace tessora::feedback
