#pragma once
// One video file opened with FFmpeg and decoded frame by frame: the file camera plays it in a loop,
// the video backdrop player once per queued item. Only an absolute path opens, and only through
// FFmpeg's "file" protocol, so a stored path like "http://…" or "concat:…" can neither fetch nor
// splice other sources: it is a missing file (ENOENT). Audio and other streams are skipped.
// Thread: one at a time (the thread that reads the frames). open() fails with a POSIX error code;
// a picture the decoder rejects is a drop with FFmpeg's text. Owns its FFmpeg contexts.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/Expected.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

namespace tessora {

class VideoDecoder {
public:
    enum class Next { frame, drop, finished };

    struct Options {
        // At the end of the file start again from its beginning instead of finishing.
        bool loop = false;
        // Open only a regular file: a FIFO or a device under the path is refused at once
        // instead of being waited on or read (the files a setting names, not the file camera's).
        bool regularFileOnly = false;
    };

    VideoDecoder();
    explicit VideoDecoder(Options options);
    ~VideoDecoder();

    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // True for a path FFmpeg may be asked to open: absolute, through the file protocol only.
    static bool isOpenablePath(const std::string& path);

    base::Expected<void, std::error_code> open(const std::string& path);
    // FFmpeg's own text for why open() failed ("Invalid data found when processing input").
    const std::string& openErrorText() const { return m_openError; }

    // The coded picture's size, as the stream states it.
    int width() const { return m_width; }
    int height() const { return m_height; }
    // The rounded native rate; 30 for a still picture or a rate that cannot be told.
    std::uint32_t rate() const { return m_rate; }
    // A single picture (PNG, JPEG …) rather than a video.
    bool isStill() const { return m_still; }
    // The stream's display matrix (nine 16.16 and 2.30 fixed-point numbers), when it has one.
    std::optional<std::array<std::int32_t, 9>> displayMatrix() const;

    // Decodes up to the next picture. `dropReason` gets FFmpeg's text for a drop.
    Next next(std::string& dropReason);
    // The picture next() found last.
    const AVFrame& frame() const { return *m_frame; }
    // Its presentation time in seconds from the start of the stream; frames without a time
    // count on at the native rate.
    double frameSeconds() const { return m_frameSeconds; }

    // Goes back to the key frame at or before `seconds` from the stream's start; next() then
    // decodes from there. False when the file cannot seek.
    bool seek(double seconds);

private:
    bool rewind();

    struct Deleters {
        void operator()(AVFormatContext* context) const;
        void operator()(AVCodecContext* context) const;
        void operator()(AVFrame* frame) const;
        void operator()(AVPacket* packet) const;
    };

    base::Expected<void, std::error_code> fail(int error);

    Options m_options;
    std::string m_openError;
    std::unique_ptr<AVFormatContext, Deleters> m_format;
    std::unique_ptr<AVCodecContext, Deleters> m_decoder;
    std::unique_ptr<AVFrame, Deleters> m_frame;
    std::unique_ptr<AVPacket, Deleters> m_packet;
    int m_stream = -1;
    int m_width = 0;
    int m_height = 0;
    std::uint32_t m_rate = 30;
    bool m_still = false;
    bool m_haveStill = false;
    bool m_framesThisPass = false;
    long m_framesDecoded = 0;
    double m_frameSeconds = 0;
};

}  // namespace tessora
