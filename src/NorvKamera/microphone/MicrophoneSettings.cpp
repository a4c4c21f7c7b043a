/*
 * Turns the microphone settings into JSON and back and keeps them as bytes in the user defaults.
 * save() encodes the settings and writes the text under `key`; read() takes the way back from
 * bytes to text, JSON and settings. Decoding starts from the default values and overwrites only
 * what is present, so an object that lacks some keys still loads. A decoding error travels up as
 * the result and ends in read(), which answers with the defaults.
 */
#include "NorvKamera/microphone/MicrophoneSettings.h"

#include <algorithm>
#include <utility>

#include "base/JsonReading.h"
#include "base/JsonWriter.h"

namespace tessora {

nlohmann::ordered_json encode(const MicrophoneSettings& settings) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (settings.inputUID) {
        json["inputUID"] = *settings.inputUID;
    }
    // Written without clamping; the range is applied on reading, so a delay of 250 is stored as
    // 250 and comes back as 200.
    json["delayMs"] = settings.delayMs;
    json["muteWhenPrivate"] = settings.muteWhenPrivate;
    json["systemDefault"] = settings.systemDefault;
    return json;
}

base::Decoded<MicrophoneSettings> decodeMicrophoneSettings(const nlohmann::json& value,
                                                           base::DecodeContext& context) {
    if (!value.is_object()) {
        return base::unexpected(context.wrongKind(value, "Objekt"));
    }
    MicrophoneSettings settings;

    // A JSON null counts as a missing key: {"delayMs": null} keeps the default of 60 instead of
    // failing as the wrong kind.
    const auto member = [&value](std::string_view key) -> const nlohmann::json* {
        const auto it = value.find(key);
        return it == value.end() || it->is_null() ? nullptr : &*it;
    };

    if (const nlohmann::json* uid = member("inputUID")) {
        if (!uid->is_string()) {
            return base::unexpected(context.wrongKind(*uid, "Text", "inputUID"));
        }
        settings.inputUID = uid->get<std::string>();
    }
    if (const nlohmann::json* delay = member("delayMs")) {
        const auto read = base::asDouble(*delay);
        if (!read) {
            return base::unexpected(context.wrongKind(*delay, "Zahl", "delayMs"));
        }
        // "At or below 0 gives 0" also turns -0 into 0.
        settings.delayMs = *read <= MicrophoneSettings::minDelayMs
                               ? MicrophoneSettings::minDelayMs
                               : std::min(*read, MicrophoneSettings::maxDelayMs);
    }
    // Each row points into the local `settings`, so the loop can write the flag through the
    // pointer.
    const std::pair<std::string_view, bool*> flags[] = {
        {"muteWhenPrivate", &settings.muteWhenPrivate},
        {"systemDefault", &settings.systemDefault},
    };
    for (const auto& [key, field] : flags) {
        if (const nlohmann::json* found = member(key)) {
            if (!found->is_boolean()) {
                return base::unexpected(context.wrongKind(*found, "Wahrheitswert", key));
            }
            *field = found->get<bool>();
        }
    }
    if (const nlohmann::json* effect = member("effect"); effect != nullptr && effect->is_string()) {
        settings.legacyEffect = microphoneEffectFromText(effect->get_ref<const std::string&>());
    }
    return settings;
}

std::string describe(MicrophoneSettingsError error) {
    switch (error) {
    case MicrophoneSettingsError::encodingFailed:
        return "Mikrofoneinstellungen lassen sich nicht als JSON schreiben";
    case MicrophoneSettingsError::writeFailed:
        return "Mikrofoneinstellungen konnten nicht gespeichert werden";
    }
    return "Unbekannter Fehler der Mikrofoneinstellungen";
}

MicrophoneSettings MicrophoneSettingsStore::read(const base::UserDefaults& defaults) {
    const auto data = defaults.data(key);
    if (!data) {
        return MicrophoneSettings::defaults();
    }
    const auto json = base::parseJson(base::toString(*data));
    if (!json) {
        return MicrophoneSettings::defaults();
    }
    base::DecodeContext context;
    auto settings = decodeMicrophoneSettings(*json, context);
    // All or nothing: one wrongly typed flag also discards a readable inputUID beside it.
    return settings ? std::move(settings).value() : MicrophoneSettings::defaults();
}

base::Expected<void, MicrophoneSettingsError> MicrophoneSettingsStore::save(
    const MicrophoneSettings& settings) const {
    // The text is finished before the defaults are touched, so settings that cannot be encoded
    // leave the stored value alone.
    const auto text = base::encodeStored(encode(settings));
    if (!text) {
        return base::unexpected(MicrophoneSettingsError::encodingFailed);
    }
    if (!m_defaults.setData(key, base::asBytes(*text))) {
        return base::unexpected(MicrophoneSettingsError::writeFailed);
    }
    return {};
}

}  // namespace tessora
