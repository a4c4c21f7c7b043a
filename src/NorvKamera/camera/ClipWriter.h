#pragma once
// What the clip recorder writes through: one MPEG-4 file with an H.264 video and an optional AAC
// audio input, started at the first frame and finished or cancelled once. FfmpegClipWriter is the
// real one; tests script their own. Thread: every call comes from the recorder's queue; the
// completion of finish() may arrive on any thread. Failures show in status() and error().

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessora {

namespace base {
class PixelBuffer;
}

// The encoder settings of a clip, derived from its size and rate alone.
struct ClipEncoderSettings {
    int width = 0;
    int height = 0;
    int fps = 1;
    // width × height × fps × 0.1 in floating point, truncated.
    std::int64_t videoBitRate = 0;
    // At most two seconds between key frames.
    int gopSize = 2;
    // Packets leave in presentation order, so the last one's duration can be set at the end.
    int maxBFrames = 0;
    const char* profile = "high";
    const char* preset = "veryfast";
    const char* tune = "zerolatency";
    int videoThreads = 2;
    int videoTimeScale = 90000;

    int audioRate = 48000;
    int audioChannels = 1;
    std::int64_t audioBitRate = 128000;
    const char* language = "und";

    // The sizes the recorder accepts: even sides of 2…8192 (4:2:0 halves both) and 1…240 frames
    // per second, so the bit rate stays far from overflowing and the frame pool stays sane.
    static constexpr int minSide = 2;
    static constexpr int maxSide = 8192;
    static constexpr int maxFps = 240;
    static bool acceptable(std::int64_t width, std::int64_t height, std::int64_t fps);

    // Only for acceptable sizes; fps is taken as at least 1.
    static ClipEncoderSettings forFormat(int width, int height, int fps);
};

// One metadata entry of the file, under its FFmpeg key.
struct ClipMetadataItem {
    std::string key;
    std::string value;

    bool operator==(const ClipMetadataItem&) const = default;
};

// The software item always; with `ai` also the description that the clip shows AI content.
std::vector<ClipMetadataItem> clipMetadata(bool ai);

class ClipWriter {
public:
    // The numbers "Status " + n prints.
    enum class Status { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };

    virtual ~ClipWriter() = default;

    // Before start() only; writing fixes the metadata.
    virtual void setMetadata(std::vector<ClipMetadataItem> items) = 0;
    // Opens the time line at `t0` (ticks of 1/90000 s on the frames' clock). False: not started,
    // error() says why.
    virtual bool start(std::int64_t t0) = 0;

    // The video input can take a frame now; a frame it cannot take is the caller's to drop.
    virtual bool videoReady() const = 0;
    // `pts` in ticks of 1/90000 s on the same clock as start()'s t0. Takes what it needs of the
    // frame before it returns, so the caller's buffer is free again at once.
    virtual bool appendVideo(const base::PixelBuffer& frame, std::int64_t pts) = 0;

    virtual bool audioReady() const = 0;
    // `count` mono samples at 48 kHz whose first lies at sample `position` of the time line.
    virtual bool appendAudio(const float* samples, std::int64_t count, std::int64_t position) = 0;

    virtual void markInputsFinished() = 0;
    // Ends the time line at `end` (ticks like start()'s t0) and writes the rest; `completion`
    // runs once status() is completed or failed.
    virtual void finish(std::int64_t end, std::function<void()> completion) = 0;
    virtual void cancel() = 0;

    virtual Status status() const = 0;
    // Empty when the writer has nothing to say.
    virtual std::string error() const = 0;
};

}  // namespace tessora
