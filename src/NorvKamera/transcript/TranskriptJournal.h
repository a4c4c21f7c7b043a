#pragma once
// The journal of an open transcript: the lines still held in memory (waiting for a translation,
// or behind one that waits) mirrored in the hidden sibling ".<file name>.offen" as JSON Lines,
// so a killed process loses at most the sentence being written. nachtragen appends what a
// journal holds to its transcript at the next start. Thread: the writer's queue for one journal;
// nachtragen from any thread. Failures are logged, never thrown.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NorvKamera/transcript/TranskriptVerteiler.h"

namespace tessora {

class TranskriptJournal {
public:
    explicit TranskriptJournal(std::filesystem::path transkript);

    TranskriptJournal(const TranskriptJournal&) = delete;
    TranskriptJournal& operator=(const TranskriptJournal&) = delete;

    // ".<name>.offen" beside the transcript.
    static std::filesystem::path pfad(const std::filesystem::path& transkript);
    const std::filesystem::path& pfad() const { return m_pfad; }

    // Replaces the journal atomically (temp file, rename) with `offen`, or removes it when
    // `offen` is empty; nothing when it already holds exactly that. false when writing failed.
    bool ersetze(const std::vector<TranskriptPuffer::Eintrag>& offen);
    void entferne();

    // One JSON line without its line feed, and back; none for a line that does not parse.
    static std::string zeile(const TranskriptPuffer::Eintrag& eintrag);
    static std::optional<TranskriptPuffer::Eintrag> lies(std::string_view zeile);

    // Every journal in `ordner`: its entries appended to its transcript as lines (translations
    // where present, no footer), then removed; a journal without its transcript is removed.
    // The number of lines appended over all journals.
    static std::int64_t nachtragen(const std::filesystem::path& ordner);

    // Writes all of `bytes` to `fd`, looping only on a short write; false with errno set.
    static bool schreibeAlles(int fd, std::string_view bytes);

private:
    const std::filesystem::path m_pfad;
    std::optional<std::vector<TranskriptPuffer::Eintrag>> m_zuletzt;  // none: unknown
};

}  // namespace tessora
