#pragma once
// The microphone's own settings, kept apart from the settings document as one JSON object under
// the user-defaults key "microphone.v1". The microphone pipeline loads and saves them; the
// settings store only reads `legacyEffect` once at load. Thread: the caller's (UserDefaults locks).
// Loading never fails: anything unreadable gives the defaults. The store borrows the defaults.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/DecodeContext.h"
#include "base/Expected.h"
#include "base/UserDefaults.h"
#include "NorvKamera/microphone/MicrophoneEffect.h"

namespace tessora {

struct MicrophoneSettings {
    static constexpr double minDelayMs = 0;
    static constexpr double maxDelayMs = 200;

    // None: the pipeline picks the input by itself.
    std::optional<std::string> inputUID;
    // Keep the virtual microphone as the system's default input.
    bool systemDefault = true;
    // Stored by versions that had one voice for the whole application; read, never written.
    std::optional<MicrophoneEffect> legacyEffect;
    double delayMs = 60;
    // Stop capturing while the camera shows a privacy picture.
    bool muteWhenPrivate = true;

    static MicrophoneSettings defaults() { return {}; }

    bool operator==(const MicrophoneSettings&) const = default;
};

// Keys "inputUID" (only when set), "delayMs", "muteWhenPrivate", "systemDefault"; never
// "effect". A non-finite delay is left for the writer to refuse.
nlohmann::ordered_json encode(const MicrophoneSettings& settings);

// A wrongly typed "inputUID", "delayMs", "muteWhenPrivate" or "systemDefault" fails the whole
// value, as does anything but an object; "effect" that is not a known raw value is only dropped.
// The delay is clamped to 0…200.
base::Decoded<MicrophoneSettings> decodeMicrophoneSettings(const nlohmann::json& value,
                                                           base::DecodeContext& context);

enum class MicrophoneSettingsError {
    encodingFailed,  // a value without a JSON form, such as a NaN delay
    writeFailed,     // the user defaults could not be written
};

// German text for logs.
std::string describe(MicrophoneSettingsError error);

// Thread: whichever thread uses `defaults`; holds nothing but the reference.
class MicrophoneSettingsStore {
public:
    static constexpr std::string_view key = "microphone.v1";

    explicit MicrophoneSettingsStore(base::UserDefaults& defaults) : m_defaults(defaults) {}

    // The data value under "microphone.v1", decoded; the defaults when there is none, when the
    // key holds another kind (text, number, …) or when the bytes cannot be read.
    static MicrophoneSettings read(const base::UserDefaults& defaults);
    MicrophoneSettings load() const { return read(m_defaults); }

    // Replaces the stored value; a legacy effect is never written back. On failure the old value
    // stays; callers may ignore the result, as nobody is told about it.
    base::Expected<void, MicrophoneSettingsError> save(const MicrophoneSettings& settings) const;

private:
    base::UserDefaults& m_defaults;
};

}  // namespace tessora
