/*
 * Finds, loads, stores and deletes the history file. Loading first clears temporary files of
 * interrupted writes, then reads and parses the whole file and checks its outer shape; only after
 * that are entries and draft decoded singly. A broken outer shape gives an empty state marked
 * unreadable, a broken record only raises the skipped count. Storing builds the complete document
 * in memory and replaces the file in one step, so a failure before that step leaves the old file
 * as it was.
 */
#include "NorvFeedbackKit/FeedbackHistoryFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/Files.h"
#include "base/JsonWriter.h"
#include "base/Lenient.h"
#include "base/Log.h"
#include "base/Paths.h"

namespace tessora::feedback {
namespace {

namespace fs = std::filesystem;

constexpr base::Log log{"software.ombrelon.feedback", "history"};

// Our own folder in a shared temporary place: made 0700, and trusted only while it is a real
// folder of ours that nobody else may enter.
std::optional<fs::path> privateTemporaryFolder() {
    fs::path parent;
    if (const auto runtime = base::Paths::runtime()) {
        // TMPDIR counts only as an absolute path; unset, empty or relative, it gives way to /tmp.
        parent = *runtime;
    } else if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp == '/') {
        parent = tmp;
    } else {
        parent = "/tmp";
    }
    const fs::path folder = parent / ("software.ombrelon.tessora-" + std::to_string(::getuid()));
    // An existing folder is normal after the first run, so EEXIST goes on to the checks below,
    // which decide whether it may be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        log.error("Feedback-Verlauf nicht speicherbar: %{public}s", std::generic_category().message(errno));
        return std::nullopt;
    }
    struct stat info {};
    // lstat does not follow links, so a link placed under this name fails the folder test. The
    // mask 077 covers the group and other bits: mode 0700 gives 0 and passes, 0750 gives 050 and
    // is refused.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0) {
        log.error("Feedback-Verlauf nicht speicherbar: %{public}s ist kein privater Ordner",
                  folder.string());
        return std::nullopt;
    }
    return folder;
}

// ".feedback-history.json.XXXXXX": what writeFileAtomically leaves when killed mid-write.
void removeLeftovers(const fs::path& path) {
    const std::string prefix = "." + path.filename().string() + ".";
    std::error_code error;
    // With the error code, a folder that does not exist yet gives an empty iteration instead of an
    // exception.
    for (const auto& item : fs::directory_iterator(path.parent_path(), error)) {
        const std::string name = item.path().filename().string();
        // Exactly six characters must follow the prefix. The history file itself lacks the leading
        // dot and never matches.
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) fs::remove(item.path(), error);
    }
}

}  // namespace

std::optional<fs::path> FeedbackHistoryFile::defaultPath(const std::string& productID,
                                                         const std::optional<std::string>& identifier) {
    // An empty identifier counts as none; otherwise the file would land directly in the shared
    // data folder.
    const std::string folder = identifier && !identifier->empty() ? *identifier : productID;
    if (const auto data = base::Paths::dataLocation()) return *data / folder / fileName;
    const auto temporary = privateTemporaryFolder();
    if (!temporary) return std::nullopt;
    return *temporary / folder / fileName;
}

FeedbackHistoryFile::Loaded FeedbackHistoryFile::read(const fs::path& path) {
    Loaded loaded;
    // Runs before the existence test, so leftovers go even if no history was ever completed. It
    // must not overlap a write to the same path, whose temporary file would match too.
    removeLeftovers(path);
    std::error_code error;
    // Looks at the link itself, so a link with a missing target is not taken for a first start
    // without a file.
    if (!fs::exists(fs::symlink_status(path, error))) return loaded;
    const auto bytes = base::readFile(path, maxFileBytes);
    std::optional<nlohmann::json> document;
    std::string why;
    if (!bytes) {
        why = base::describe(bytes.error());
    } else if (auto parsed = base::parseJson(std::string_view(
                   reinterpret_cast<const char*>(bytes->data()), bytes->size()))) {
        document = std::move(*parsed);
    } else {
        why = base::describe(parsed.error());
    }
    // The version has to be an integer, but its value is not compared. Dropping the document sends
    // this case into the same branch as a read or parse failure.
    if (document && (!document->is_object() || !base::getInt(*document, "version") ||
                     !document->contains("entries") || !(*document)["entries"].is_array())) {
        why = "kein Feedback-Verlauf";
        document.reset();
    }
    if (!document) {
        log.error("Feedback-Verlauf nicht lesbar: %{public}s - starte leer", why);
        // Lets the caller tell this empty state from that of a missing file.
        loaded.unreadable = true;
        return loaded;
    }
    const nlohmann::json& entries = (*document)["entries"];
    loaded.state.entries = base::readLenientList(entries, FeedbackHistoryEntry::fromJson);
    // Entries that failed are counted by difference: 12 in the file and 10 decoded give 2. An
    // unreadable draft adds one more.
    loaded.skipped = entries.size() - loaded.state.entries.size();
    if (const auto draft = document->find("draft"); draft != document->end() && !draft->is_null()) {
        if (auto read = FeedbackDraft::fromJson(*draft)) {
            loaded.state.draft = std::move(*read);
        } else {
            ++loaded.skipped;
        }
    }
    if (loaded.skipped > 0) {
        log.error("Feedback-Verlauf: %ld Eintraege unlesbar, uebersprungen", long(loaded.skipped));
    }
    log.info("Feedback-Verlauf geladen: %ld Eintraege", long(loaded.state.entries.size()));
    return loaded;
}

bool FeedbackHistoryFile::write(const fs::path& path, const FeedbackHistoryState& state) {
    // The folders come first because the file cannot be created without them.
    if (const std::error_code error = base::createPrivateFolders(path.parent_path())) {
        log.error("Feedback-Verlauf nicht speicherbar: %{public}s", error.message());
        return false;
    }
    nlohmann::ordered_json document{{"version", 2}};
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const FeedbackHistoryEntry& entry : state.entries) entries.push_back(entry.toJson());
    document["entries"] = std::move(entries);
    // Without a draft the key is left out, which read takes as no draft.
    if (state.draft) document["draft"] = state.draft->toJson();
    const auto text = base::encodePretty(document);
    if (!text) {
        log.error("Feedback-Verlauf nicht speicherbar: %{public}s", base::describe(text.error()));
        return false;
    }
    if (const auto written = base::writeFileAtomically(path, *text, 0600); !written) {
        log.error("Feedback-Verlauf nicht speicherbar: %{public}s", base::describe(written.error()));
        return false;
    }
    return true;
}

bool FeedbackHistoryFile::remove(const fs::path& path) {
    std::error_code error;
    // Removing a file that is not there sets no error, so the result is true then as well.
    fs::remove(path, error);
    if (error) {
        log.error("Verlauf-Datei nicht loeschbar: %{public}s", error.message());
        return false;
    }
    return true;
}

}  // namespace tessora::feedback
