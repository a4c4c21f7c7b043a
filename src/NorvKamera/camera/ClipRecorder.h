#pragma once
// Writes one short clip of the outgoing picture with the microphone's sound. The model's clip
// control creates one recorder per clip, sets onEnd, starts the audio and finishes it; the frame
// pipeline appends every sent frame while a recorder is set. Thread: create, startAudio and finish
// on the main thread, append on the pipeline queue; the recorder works on its own queue
// "software.ombrelon.tessora.clip", calls onEnd and the completion of finish there, and handles
// its failures itself. The clip is written into a hidden file beside its name and takes the name
// (or "<name> 2" …, never replacing a file) only once it is complete.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "base/PixelBuffer.h"

namespace tessora {

class ClipAudioTap;
class ClipWriter;

class ClipRecorder {
public:
    // What a finished clip holds.
    struct Result {
        std::filesystem::path url;
        double seconds = 0;
        std::int64_t frames = 0;
        std::int64_t droppedFrames = 0;
        // At least one sample of the microphone's sound was written.
        bool hasAudio = false;

        friend bool operator==(const Result&, const Result&) = default;
    };

    // Why a clip could not be started or written.
    class Failure final : public std::exception {
    public:
        enum class Kind { writer, noFrames };

        // The writer's or the step's own wording, shown as it is.
        static Failure writer(std::string text) { return Failure(Kind::writer, std::move(text)); }
        // Not a single frame reached the clip: "Kein Bild aufgenommen".
        static Failure noFrames() { return Failure(Kind::noFrames, "Kein Bild aufgenommen"); }

        Kind kind() const { return m_kind; }
        // What the user reads (noFrames translated).
        std::string description() const;
        // The German wording, never translated.
        std::string logText() const { return m_text; }
        const char* what() const noexcept override { return m_text.c_str(); }

        friend bool operator==(const Failure& a, const Failure& b) {
            return a.m_kind == b.m_kind && a.m_text == b.m_text;
        }

    private:
        Failure(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}

        Kind m_kind;
        std::string m_text;
    };

    // The one outcome finish() hands over.
    using Outcome = std::variant<Result, Failure>;

    // A recorder writing to `file` at the output's size and rate, with the sound of `tap` (null:
    // no sound; the tap outlives the recorder) and, when `ai` is set, the clip marked as showing
    // AI-generated content. Throws Failure, or std::system_error when the file cannot be made.
    static std::shared_ptr<ClipRecorder> create(const std::filesystem::path& file,
                                                std::int64_t width, std::int64_t height,
                                                std::int64_t fps, ClipAudioTap* tap, bool ai);

    // What create() writes with: FfmpegClipWriter and ClipRemux unless tests give their own.
    struct Backend {
        // The writer for the hidden file `file`, with an audio input when `audio` is set; throws
        // as create() does.
        std::function<std::unique_ptr<ClipWriter>(const std::filesystem::path& file, int width,
                                                  int height, int fps, bool audio)>
            makeWriter;
        // Copies the finished clip `from` into `to` with the AI description added; throws
        // Failure. Runs on a worker thread.
        std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>
            addAIDescription;
    };
    static std::shared_ptr<ClipRecorder> createWith(const std::filesystem::path& file,
                                                    std::int64_t width, std::int64_t height,
                                                    std::int64_t fps, ClipAudioTap* tap, bool ai,
                                                    Backend backend);

    virtual ~ClipRecorder() = default;

    // Asks the owner, at most once and on the recorder's queue, to finish the clip (its length
    // limit or a change of the picture size). Set right after creation, before any frame.
    std::function<void()> onEnd;

    // ai: the picture shows AI-generated content; frameTime in seconds of the frames' clock.
    virtual void append(const base::PixelBuffer& buffer, bool ai, double frameTime) = 0;
    // Starts pulling the sound from the tap (after the owner armed it).
    virtual void startAudio() {}
    // Ends the clip; the first call hands exactly one outcome to `completion` on the recorder's
    // queue, later calls do nothing. The base form, for frame consumers that write no file,
    // hands over noFrames at once.
    virtual void finish(std::function<void(Outcome)> completion) { completion(Failure::noFrames()); }
};

}  // namespace tessora
