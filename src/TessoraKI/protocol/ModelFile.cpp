/*
 * Turns the JSON text of a model table into a checked ModelTable, taken from the built-in text or
 * from a file named in the environment. currentModelTable picks the source, parseModelTable checks
 * the outer object and hands the rows to parseRow, and the first failed check ends the parse with
 * its place and reason. A replacement file is read and parsed again on each call, while the
 * built-in text is parsed once.
 */
#include "TessoraKI/protocol/ModelFile.h"

#include <cassert>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "base/Files.h"
#include "base/JsonReading.h"

namespace tessora::ki {

// extern is needed because a const at namespace scope has internal linkage by default, and the
// text is defined in another translation unit.
extern const std::string_view builtInModelTableText;

namespace fs = std::filesystem;

namespace {

base::Unexpected<ModelTableError> unreadable(std::string where, std::string reason) {
    return base::unexpected(ModelTableError{std::move(where), std::move(reason)});
}

bool isSha256Text(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A relative folder whose every component may become a path component on its own.
bool isSafeFolder(std::string_view folder) {
    // For "a/b" the parts are "a" and then, with slash at npos, "b", since substr cuts an
    // oversized length at the end. An empty part, as in "a//b" or after a trailing slash, goes
    // through the name check as well.
    std::size_t begin = 0;
    while (true) {
        const std::size_t slash = folder.find('/', begin);
        const std::string_view part = folder.substr(begin, slash - begin);
        if (!base::isSafeFileName(part)) return false;
        if (slash == std::string_view::npos) return true;
        begin = slash + 1;
    }
}

// Null and a missing member are both "not known"; anything but text or that is unreadable.
base::Expected<std::optional<std::string>, base::JsonReadError> optionalText(
    const nlohmann::json& object, std::string_view key) {
    auto text = base::getString(object, key);
    if (text) return std::optional<std::string>(std::move(*text));
    // The outer Expected tells whether the member is readable, the inner optional whether it has a
    // value, so callers must test both levels.
    if (text.error() == base::JsonReadError::missing) return std::optional<std::string>();
    return base::unexpected(text.error());
}

base::Expected<ModelFile, ModelTableError> parseRow(const nlohmann::json& row, const std::string& at) {
    if (!row.is_object()) return unreadable(at, "ist kein Objekt");
    ModelFile file;
    const auto repo = optionalText(row, "repo");
    if (!repo) return unreadable(at + ".repo", "ist weder null noch ein Text");
    file.repo = *repo;

    const auto revision = base::getString(row, "revision");
    if (!revision) return unreadable(at + ".revision", "fehlt oder ist kein Text");
    file.revision = *revision;

    const auto path = base::getString(row, "path");
    if (!path || !base::isSafeFileName(*path))
        return unreadable(at + ".path", "ist kein sicherer Dateiname");
    file.path = *path;

    const auto folder = base::getString(row, "folder");
    if (!folder || !isSafeFolder(*folder))
        return unreadable(at + ".folder", "ist kein relativer Ordner aus sicheren Namen");
    file.folder = *folder;

    const auto size = base::getInt(row, "size");
    if (!size || *size < 0) return unreadable(at + ".size", "ist keine ganze Zahl ab 0");
    file.size = *size;

    const auto sha256 = optionalText(row, "sha256");
    if (!sha256 || (*sha256 && !isSha256Text(**sha256)))
        return unreadable(at + ".sha256", "ist weder null noch 64 kleine Hexadezimalziffern");
    file.sha256 = *sha256;
    return file;
}

}  // namespace

fs::path ModelFile::location(const fs::path& modelsFolder) const {
    // operator/ discards its left side when the right one is absolute: a folder of "/x" would lose
    // modelsFolder, which is why a row's folder has to be relative.
    return modelsFolder / fs::path(folder) / path;
}

std::int64_t ModelFile::totalSize(const std::vector<ModelFile>& files) {
    std::int64_t total = 0;
    for (const ModelFile& file : files) total += file.size;
    return total;
}

std::string describe(const ModelTableError& error) {
    return "Modelltabelle unlesbar: " + error.where + ": " + error.reason;
}

base::Expected<ModelTable, ModelTableError> parseModelTable(std::string_view json) {
    const auto parsed = base::parseJson(json);
    if (!parsed) return unreadable("$", base::describe(parsed.error()));
    if (!parsed->is_object()) return unreadable("$", "ist kein Objekt");

    ModelTable table;
    const auto hub = base::getString(*parsed, "hub");
    if (!hub) return unreadable("$.hub", "fehlt oder ist kein Text");
    table.hub = *hub;

    const auto files = base::getArray(*parsed, "files");
    if (!files) return unreadable("$.files", "fehlt oder ist keine Liste");
    // Checked before any row is parsed, so a table of 12 rows is refused for its length even when
    // one of its rows is bad too.
    if (files->size() != modelFileCount) {
        return unreadable("$.files", "hat " + std::to_string(files->size()) + " Einträge statt " +
                                         std::to_string(modelFileCount));
    }
    for (std::size_t i = 0; i < files->size(); ++i) {
        auto file = parseRow((*files)[i], "$.files[" + std::to_string(i) + "]");
        if (!file) return base::unexpected(file.error());
        table.files.push_back(std::move(*file));
    }
    return table;
}

const ModelTable& builtInModelTable() {
    // A local static is initialised once, even when several threads make the first call together,
    // and callers share the one table by reference.
    static const ModelTable table = [] {
        auto parsed = parseModelTable(builtInModelTableText);
        // The compiled-in text is ours; its own test keeps it readable.
        assert(parsed);
        return parsed ? std::move(*parsed) : ModelTable{};
    }();
    return table;
}

base::Expected<ModelTable, ModelTableError> currentModelTable() {
    // getenv needs a terminated string, which a string_view does not promise, so the name is
    // copied into a std::string first.
    const char* named = std::getenv(std::string(modelTableVariable).c_str());
    if (named == nullptr || *named == '\0') return builtInModelTable();
    const auto bytes = base::readFile(named);
    if (!bytes) return unreadable(named, base::describe(bytes.error()));
    // Errors from here on name a place in the JSON, not the file.
    return parseModelTable(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace tessora::ki
