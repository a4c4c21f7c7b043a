#pragma once
// The interpreter engine's error: a configuration that cannot be used, a building block that
// cannot be made or started, or a failed call of the audio system. Raised by the directions, the
// engine factory, the configuration, the helper blocks and the audio connections.
// Thread: any; a plain value. errorDescription() is the text the user sees.

#include <cstdint>
#include <string>

namespace tessora {

struct ZudadavizerFehler {
    enum class Art {
        konfig,     // the configuration cannot be used
        baustein,   // a building block cannot be made, started or kept
        coreAudio,  // a call of the audio system failed with `status`
    };

    Art art = Art::baustein;
    std::string text;
    std::int32_t status = 0;  // only for coreAudio

    static ZudadavizerFehler konfig(std::string text) { return {Art::konfig, std::move(text), 0}; }
    static ZudadavizerFehler baustein(std::string text) {
        return {Art::baustein, std::move(text), 0};
    }
    static ZudadavizerFehler coreAudio(std::string text, std::int32_t status) {
        return {Art::coreAudio, std::move(text), status};
    }

    // "Zudadavizer-Einstellung: " + text; the text itself; text + " fehlgeschlagen (PipeWire " +
    // status + ")".
    std::string errorDescription() const;
    std::string logText() const { return errorDescription(); }

    friend bool operator==(const ZudadavizerFehler&, const ZudadavizerFehler&) = default;
};

}  // namespace tessora
