#include "NorvKamera/core/SettingsStore.h"

#include <cmath>
#include <system_error>

#include "NorvKamera/microphone/MicrophoneSettings.h"
#include "base/HostClock.h"
#include "base/Files.h"
#include "base/JsonReading.h"
#include "base/JsonWriter.h"
#include "base/Log.h"

namespace tessora {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr base::Log modelLog{"software.ombrelon.tessora", "model"};

// Same-second copies of one kind with different bytes get a counter; this many is plenty.
constexpr int maxCopiesPerSecond = 100;

// Where a value without a JSON form sits, so the log says which setting broke the save.
std::optional<std::string> nonFinitePath(const ordered_json& value, const std::string& path) {
    if (value.is_number_float()) {
        if (std::isfinite(value.get<double>())) return std::nullopt;
        return path;
    }
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string inner = path.empty() ? it.key() : path + "." + it.key();
            if (auto found = nonFinitePath(it.value(), inner)) return found;
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto found = nonFinitePath(value[i], path + "[" + std::to_string(i) + "]")) {
                return found;
            }
        }
    }
    return std::nullopt;
}

bool holdsBytes(const fs::path& file, base::ByteView bytes) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(file, error))) return false;
    if (fs::file_size(file, error) != bytes.size() || error) return false;
    const auto content = base::readFile(file);
    return content && std::equal(content->begin(), content->end(), bytes.begin(), bytes.end());
}

}  // namespace

std::string describe(SettingsStoreError error) {
    switch (error) {
    case SettingsStoreError::notEncodable:
        return "Die Einstellungen lassen sich nicht als JSON schreiben.";
    case SettingsStoreError::notWritten: return "Die Einstellungen ließen sich nicht speichern.";
    }
    return "Unbekannter Fehler beim Speichern der Einstellungen.";
}

SettingsStore::SettingsStore(base::UserDefaults& defaults, std::string key)
    : m_defaults(defaults), m_key(std::move(key)) {
    if (m_defaults.file()) m_copyFolder = m_defaults.file()->parent_path();
}

AppSettings SettingsStore::load() {
    const auto stored = m_defaults.data(m_key);
    if (!stored) return AppSettings::defaults();
    const base::Bytes& bytes = *stored;

    const MicrophoneEffect legacyVoice =
        MicrophoneSettingsStore::read(m_defaults).legacyEffect.value_or(MicrophoneEffect::original);

    const auto parsed = base::parseJson(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!parsed) {
        reportUnreadable(bytes, base::describe(parsed.error()));
        return AppSettings::defaults();
    }
    base::DecodeContext context;
    auto read = decodeAppSettings(*parsed, context, legacyVoice);
    if (!read) {
        reportUnreadable(bytes, read.error().text());
        return AppSettings::defaults();
    }
    AppSettings settings = std::move(read).value();

    // The next save makes these losses permanent; the copy keeps what was stored.
    if (!context.droppedEntries().empty()) {
        for (const base::DecodeFailure& dropped : context.droppedEntries()) {
            modelLog.error("Einstellung ausgelassen: %{public}s", dropped.text());
        }
        if (const auto copy = keepCopy(CopyKind::verlust, bytes)) {
            modelLog.notice("Einstellungen mit ausgelassenen Einträgen gelesen; Kopie: %{public}s",
                            *copy);
        }
    }

    const auto format = base::getInt(*parsed, "profileFormat");
    if (!format || *format < AppSettings::profileFormat) {
        const auto copy = keepCopy(CopyKind::alt, bytes);
        if (copy && save(settings)) {
            modelLog.notice("Einstellungen auf Format 3 umgestellt; Kopie: %{public}s", *copy);
        }
        // Without a copy the older form stays stored; the next save replaces it.
    } else if (*format > AppSettings::profileFormat) {
        const auto copy = keepCopy(CopyKind::neuer, bytes);
        modelLog.notice(
            "Einstellungen aus Format %ld gelesen, als Format 3 weitergeführt; Kopie: %{public}s",
            static_cast<long>(*format), copy ? *copy : std::string("keine"));
    }
    return settings;
}

base::Expected<void, SettingsStoreError> SettingsStore::save(const AppSettings& settings) {
    const ordered_json document = encode(settings);
    const auto text = base::encodeStored(document);
    if (!text) {
        const auto where = nonFinitePath(document, "");
        reportSaveFailure((where ? *where + ": " : std::string()) + base::describe(text.error()));
        return base::unexpected(SettingsStoreError::notEncodable);
    }
    if (const auto written = m_defaults.setData(m_key, base::asBytes(*text)); !written) {
        reportSaveFailure(base::describe(written.error()));
        return base::unexpected(SettingsStoreError::notWritten);
    }
    m_saveFailureLogged = false;
    return {};
}

base::Expected<std::string, std::string> SettingsStore::keepCopy(CopyKind kind,
                                                                 base::ByteView bytes) const {
    if (!m_copyFolder) return std::string("keine");
    std::string_view kindName = "unlesbar";
    switch (kind) {
    case CopyKind::unlesbar: kindName = "unlesbar"; break;
    case CopyKind::alt: kindName = "alt"; break;
    case CopyKind::verlust: kindName = "verlust"; break;
    case CopyKind::neuer: kindName = "neuer"; break;
    }
    const std::string prefix = m_key + "-" + std::string(kindName) + "-";
    const fs::path& folder = *m_copyFolder;

    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".json") && holdsBytes(it->path(), bytes)) {
            return it->path().string();
        }
    }

    const std::string stamp = base::HostClock::localTimeText("%Y%m%d-%H%M%S");
    for (int counter = 1; counter <= maxCopiesPerSecond; ++counter) {
        const std::string name = prefix + stamp +
                                 (counter == 1 ? std::string() : "-" + std::to_string(counter)) +
                                 ".json";
        if (!base::isSafeFileName(name)) break;
        const fs::path path = folder / name;
        if (fs::exists(fs::symlink_status(path, error))) continue;
        if (const auto written = base::writeFileAtomically(path, bytes, 0600); !written) {
            const std::string reason = base::describe(written.error());
            modelLog.error("Kopie der Einstellungen nicht geschrieben (%{public}s): %{public}s",
                           path.string(), reason);
            return base::unexpected(reason);
        }
        return path.string();
    }
    const std::string reason = "kein freier Name für die Kopie";
    modelLog.error("Kopie der Einstellungen nicht geschrieben (%{public}s): %{public}s", prefix,
                   reason);
    return base::unexpected(reason);
}

void SettingsStore::reportUnreadable(base::ByteView bytes, const std::string& reason) const {
    const auto copy = keepCopy(CopyKind::unlesbar, bytes);
    modelLog.error("Einstellungen nicht lesbar (%{public}s), Kopie: %{public}s", reason,
                   copy ? *copy : std::string("keine"));
}

void SettingsStore::reportSaveFailure(const std::string& reason) {
    if (m_saveFailureLogged) return;
    m_saveFailureLogged = true;
    modelLog.error("Einstellungen nicht gespeichert: %{public}s", reason);
}

}  // namespace tessora
