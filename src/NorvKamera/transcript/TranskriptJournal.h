#pragma once
// The journal of an open transcript: the lines still held in memory (waiting for a translation,
// or behind one that waits) mirrored in the hidden sibling ".<file name>.offen" as JSON Lines,
// so a killed process loses at most the sentence being written. nachtragen appends what a
// journal holds to its transcript at the next start. Every file is opened relative to the
// transcript folder and never through a link: the folder may hold files someone else planted.
// Thread: the writer's queue for one journal; nachtragen from any thread (the writer runs it on
// its queue). Failures are logged, never thrown.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NorvKamera/transcript/TranskriptVerteiler.h"
#include "base/UniqueFd.h"

namespace tessora {

class TranskriptJournal {
public:
    // A line is at most this long (a sentence with its translation is a few hundred bytes); a
    // longer entry is not journalled, and a longer line is not read.
    static constexpr std::size_t maxZeilenBytes = 64 * 1024;
    // A journal holds the lines of a few seconds; recovery reads no journal larger than this.
    static constexpr std::size_t maxJournalBytes = 4 * 1024 * 1024;

    explicit TranskriptJournal(std::filesystem::path transkript);

    TranskriptJournal(const TranskriptJournal&) = delete;
    TranskriptJournal& operator=(const TranskriptJournal&) = delete;

    // ".<name>.offen" beside the transcript.
    static std::filesystem::path pfad(const std::filesystem::path& transkript);
    const std::filesystem::path& pfad() const { return m_pfad; }

    // Replaces the journal atomically with `offen` (a new ".<name>.offen.neu" made with O_EXCL in
    // the folder, then renamed; a stale or planted one is unlinked first, never written through),
    // or removes it when `offen` is empty; nothing when it already holds exactly that. false when
    // writing failed.
    bool ersetze(const std::vector<TranskriptPuffer::Eintrag>& offen);
    void entferne();

    // One JSON line without its line feed, and back; none for a line that does not parse.
    static std::string zeile(const TranskriptPuffer::Eintrag& eintrag);
    static std::optional<TranskriptPuffer::Eintrag> lies(std::string_view zeile);

    // Every journal in `ordner`: its entries appended to its transcript as lines (translations
    // where present, no footer), then removed; a journal without its transcript is removed.
    // A journal or transcript that is a link or no regular file is skipped with a log line and
    // left as it is, as is a journal above maxJournalBytes; nothing here blocks on a FIFO.
    // The number of lines appended over all journals.
    static std::int64_t nachtragen(const std::filesystem::path& ordner);

    // Writes all of `bytes` to `fd`, looping only on a short write; false with errno set.
    static bool schreibeAlles(int fd, std::string_view bytes);

private:
    const std::filesystem::path m_pfad;
    base::UniqueFd m_ordner;  // the transcript's folder; -1 when it could not be opened
    std::optional<std::vector<TranskriptPuffer::Eintrag>> m_zuletzt;  // none: unknown
};

}  // namespace tessora
