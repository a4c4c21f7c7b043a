#pragma once
// All audio that arrived on standard input since aurello became ready, when each piece
// arrived, and per 10-ms frame a level and a voice decision against a threshold that follows
// the input. The reader thread fills it; the segmenter asks it about stretches of stream time.
// Thread: reader (leseStdin) and the task; every member is guarded by `sperre`. The methods
// that say so take it themselves; all others expect the caller to hold it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace aurello {

inline constexpr int kRate = 16000;
inline constexpr int kFrame = 160;

struct Eingang {
    std::mutex sperre;

    bool bereit = false;  // until set, the reader drops what it reads
    bool zu = false;      // standard input has ended
    std::vector<float> ton;  // ton[i] has stream index basis + i
    std::int64_t basis = 0;
    // (samples received since ready, host seconds of the read that completed them)
    std::vector<std::pair<std::int64_t, double>> anker;
    // Level in dB and voice decision of frame frameBasis + i. Frames wholly before `basis`
    // are forgotten with their samples, but never the last 600 levels the threshold needs.
    std::vector<float> pegel;
    std::vector<bool> laut;
    std::int64_t frameBasis = 0;
    float schwelle = -65.0f;
    std::vector<unsigned char> rest;  // 0 to 3 bytes of a sample not yet complete

    // Takes `sperre`. One chunk of raw little-endian floats read at host time `zeit`.
    void nimm(std::span<const unsigned char> bytes, double zeit);
    // Take `sperre`.
    void setzeBereit();
    void schliesse();

    std::int64_t empfangen() const { return basis + static_cast<std::int64_t>(ton.size()); }
    std::int64_t frames() const { return frameBasis + static_cast<std::int64_t>(pegel.size()); }

    // Voiced frames k with max(trunc(von·100), 0) ≤ k < min(frames, trunc(bis·100)).
    std::int64_t lauteFrames(double von, double bis) const;
    // Stream time where the first run of at least `mindestens` unvoiced frames after a voiced
    // frame of the range begins; a run reaching the range's end counts.
    std::optional<double> suchePause(double mindestens, double von, double bis) const;
    // Host seconds at which stream sample `index` arrived.
    double ankunftZeit(std::int64_t index) const;
    // Forgets the samples before `zeit` once more than 30 s of them lie behind `basis`.
    void kuerzeTon(double zeit);

private:
    void misseFrame();
};

// Body of the reader thread: reads `fd` in chunks of 16 KiB until it ends or fails, then
// marks the input closed.
void leseStdin(Eingang& eingang, int fd);

}  // namespace aurello
