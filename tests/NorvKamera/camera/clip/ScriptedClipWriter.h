#pragma once
// A clip writer that writes no video: it records every piece the recorder hands it (position,
// pts, samples), answers readiness and appends as its script says, and on finish writes a short
// text into its file, so the tests can tell which file ended under which name. Thread: the
// recorder's queue; the test reads the record after the outcome arrived.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "NorvKamera/camera/ClipWriter.h"
#include "base/PixelBuffer.h"

namespace tessora::test {

struct ScriptedWriterRecord {
    using Status = ClipWriter::Status;

    // The script.
    bool startSucceeds = true;
    std::string startError;
    bool videoReady = true;
    // Appends refused by their number (0 = the first append of that kind).
    std::set<int> refuseVideo;
    std::set<int> refuseAudio;
    Status finishStatus = Status::completed;
    std::string finishError;
    // After this many video appends the writer fails on its own (-1: never).
    int failAfterFrames = -1;
    std::string failError;

    // What happened.
    struct Video {
        std::int64_t pts = 0;
        int width = 0;
    };
    struct Audio {
        std::int64_t position = 0;
        std::vector<float> samples;
    };
    std::filesystem::path file;
    bool audioInput = false;
    std::vector<std::vector<ClipMetadataItem>> metadata;
    std::vector<ClipMetadataItem> metadataAtStart;
    std::int64_t t0 = -1;
    std::vector<Video> video;
    std::vector<Audio> audio;
    int videoAppends = 0;
    int audioAppends = 0;
    bool inputsFinished = false;
    std::int64_t end = -1;
    bool cancelled = false;
    bool destroyed = false;
};

class ScriptedClipWriter final : public ClipWriter {
public:
    explicit ScriptedClipWriter(std::shared_ptr<ScriptedWriterRecord> record)
        : m_record(std::move(record)) {}
    ~ScriptedClipWriter() override { m_record->destroyed = true; }

    void setMetadata(std::vector<ClipMetadataItem> items) override {
        m_record->metadata.push_back(std::move(items));
    }
    bool start(std::int64_t t0) override {
        if (!m_record->startSucceeds) {
            m_status = Status::failed;
            m_error = m_record->startError;
            return false;
        }
        m_record->t0 = t0;
        if (!m_record->metadata.empty()) m_record->metadataAtStart = m_record->metadata.back();
        m_status = Status::writing;
        return true;
    }
    bool videoReady() const override { return m_status == Status::writing && m_record->videoReady; }
    bool appendVideo(const base::PixelBuffer& frame, std::int64_t pts) override {
        if (m_record->refuseVideo.contains(m_record->videoAppends++)) return false;
        m_record->video.push_back({pts, frame.width()});
        if (m_record->videoAppends == m_record->failAfterFrames) {
            m_status = Status::failed;
            m_error = m_record->failError;
        }
        return true;
    }
    bool audioReady() const override { return m_status == Status::writing; }
    bool appendAudio(const float* samples, std::int64_t count, std::int64_t position) override {
        if (m_record->refuseAudio.contains(m_record->audioAppends++)) return false;
        m_record->audio.push_back({position, std::vector<float>(samples, samples + count)});
        return true;
    }
    void markInputsFinished() override { m_record->inputsFinished = true; }
    void finish(std::int64_t end, std::function<void()> completion) override {
        m_record->end = end;
        m_status = m_record->finishStatus;
        m_error = m_record->finishError;
        std::ofstream(m_record->file) << "clip";
        completion();
    }
    void cancel() override {
        m_record->cancelled = true;
        m_status = Status::cancelled;
    }
    Status status() const override { return m_status; }
    std::string error() const override { return m_error; }

private:
    std::shared_ptr<ScriptedWriterRecord> m_record;
    Status m_status = Status::unknown;
    std::string m_error;
};

}  // namespace tessora::test
