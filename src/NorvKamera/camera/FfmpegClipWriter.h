#pragma once
// The clip writer on FFmpeg: libx264 High and the native AAC encoder into an MP4 with its movie
// header first (+faststart). A frame is converted to 4:2:0 BT.709 on the caller's queue at once;
// encoding and muxing run on the writer's own queue "software.ombrelon.tessora.clip.writer", so
// the caller never waits for an encoder. Thread: the recorder's queue for every call; finish()'s
// completion runs on the writer queue. The constructor throws std::system_error when the file
// cannot be opened and ClipRecorder::Failure ("Video-Spur", "Ton-Spur", FFmpeg's text) otherwise.

#include <filesystem>
#include <memory>

#include "NorvKamera/camera/ClipWriter.h"

namespace tessora {

namespace base {
class SerialQueue;
}

class FfmpegClipWriter final : public ClipWriter {
public:
    // `file` exists already (the recorder made it exclusively); it is written from the start.
    FfmpegClipWriter(const std::filesystem::path& file, const ClipEncoderSettings& settings,
                     bool audio);
    // Stops the writer queue after the work already posted; an unfinished file stays as it is.
    ~FfmpegClipWriter() override;

    FfmpegClipWriter(const FfmpegClipWriter&) = delete;
    FfmpegClipWriter& operator=(const FfmpegClipWriter&) = delete;

    void setMetadata(std::vector<ClipMetadataItem> items) override;
    bool start(std::int64_t t0) override;
    bool videoReady() const override;
    bool appendVideo(const base::PixelBuffer& frame, std::int64_t pts) override;
    bool audioReady() const override;
    bool appendAudio(const float* samples, std::int64_t count, std::int64_t position) override;
    void markInputsFinished() override;
    void finish(std::int64_t end, std::function<void()> completion) override;
    void cancel() override;
    Status status() const override;
    std::string error() const override;

    // Frames and audio pieces that may wait for the writer queue (posted, not yet taken up)
    // while it counts as ready.
    static constexpr int videoBacklog = 2;
    static constexpr int audioBacklog = 4;

private:
    struct Core;
    std::shared_ptr<Core> m_core;  // shared with the tasks on the writer queue
    std::unique_ptr<base::SerialQueue> m_queue;
};

}  // namespace tessora
