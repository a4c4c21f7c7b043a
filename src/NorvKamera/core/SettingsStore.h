#pragma once
// Loads the settings document from the user defaults (migrating and writing back older formats)
// and saves it. Before this version loses stored bytes it keeps a copy beside defaults.json:
// <key>-unlesbar-, -alt-, -verlust- or -neuer-<yyyyMMdd-HHmmss>.json, mode 0600, never deleted.
// Thread: load() on main, before the model hands the store to its SettingsWriter; from then on
// save() runs only on the writer's queue. Borrows the defaults. load() never fails; save()
// returns SettingsStoreError and logs the first failure until a save succeeds again.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "NorvKamera/core/AppSettings.h"
#include "base/Bytes.h"
#include "base/Expected.h"
#include "base/UserDefaults.h"

namespace tessora {

enum class SettingsStoreError {
    notEncodable,  // a number without a JSON form, such as a NaN zoom
    notWritten,    // the user defaults could not be written
};

// German text for logs.
std::string describe(SettingsStoreError error);

class SettingsStore {
public:
    static constexpr std::string_view standardKey = "settings.v1";

    // Copies go beside the defaults' file; an in-memory store keeps none.
    explicit SettingsStore(base::UserDefaults& defaults,
                           std::string key = std::string(standardKey));

    // The stored document, or the defaults when nothing readable is stored. Writes back a
    // document of format 2 or older (or without a readable format) in format 3.
    AppSettings load();

    // Encodes the whole document and stores it under the key; on failure nothing is written.
    base::Expected<void, SettingsStoreError> save(const AppSettings& settings);

    const std::string& key() const { return m_key; }

private:
    enum class CopyKind { unlesbar, alt, verlust, neuer };

    // The copy's path (an existing copy of the same kind with the same bytes counts), "keine"
    // for an in-memory store, or the reason it failed, which is logged here.
    base::Expected<std::string, std::string> keepCopy(CopyKind kind, base::ByteView bytes) const;
    void reportUnreadable(base::ByteView bytes, const std::string& reason) const;
    void reportSaveFailure(const std::string& reason);

    base::UserDefaults& m_defaults;
    std::string m_key;
    std::optional<std::filesystem::path> m_copyFolder;
    bool m_saveFailureLogged = false;
};

}  // namespace tessora
