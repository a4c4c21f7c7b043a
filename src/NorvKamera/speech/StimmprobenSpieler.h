#pragma once
// What plays one voice sample for Stimmprobe, and the PipeWire player of the program: the file
// decoded up front to float mono at 48 kHz, played through one playback stream on a thread loop
// of its own. Tests script their own players through the same interface.
// Thread: construction, spiele, stoppe and destruction on the caller's (the main thread);
// onFertig on the player's own thread, at most once. No onFertig runs after stoppe returns.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessora {

class StimmprobenSpieler {
public:
    StimmprobenSpieler() = default;
    virtual ~StimmprobenSpieler() = default;
    StimmprobenSpieler(const StimmprobenSpieler&) = delete;
    StimmprobenSpieler& operator=(const StimmprobenSpieler&) = delete;

    // Starts playback; false when it does not start.
    virtual bool spiele() = 0;
    // Ends playback; safe twice and before spiele.
    virtual void stoppe() = 0;

    // Set before spiele: playback ended by itself, after its last sample or because the stream
    // failed.
    std::function<void()> onFertig;

    // The PipeWire player of `datei`; none when the file cannot be decoded.
    static std::unique_ptr<StimmprobenSpieler> pipeWire(const std::filesystem::path& datei);
};

// The first audio stream of a media file as float mono at 48 kHz; none when it cannot be opened
// or decoded, or holds no sound.
std::optional<std::vector<float>> dekodiereStimmprobe(const std::filesystem::path& datei);

}  // namespace tessora
