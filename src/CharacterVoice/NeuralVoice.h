#pragma once
// Runs a voice-conversion model on mono 16 kHz audio, one fixed window at a time: each
// prediction reads B + 2·L samples (L of context, the block, L of look-ahead) and gives B
// converted samples. The model's recurrent state moves between two buffer sets that alternate,
// so each prediction's new state lands where the next one reads it. Block size, look-ahead and
// state tensors come from the model's own declarations.
//
// A model source (a folder holding modell.onnx and its external data, or one .onnx file) is
// checked and copied once into the per-user cache <cache>/ZudadizivEda, under a name that carries
// a digest of its files; a location ending in ".mlmodelc" is such an entry and loads directly.
// Entries are never removed or rewritten: a changed model gets a new one.
//
// Thread: construction blocks on files (a thread that may wait); a built voice is used by one
// thread at a time, and process() predicts synchronously on it. No locks.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "CharacterVoice/NeuralVoiceError.h"
#include "base/Expected.h"
#include "inference/onnx/Sitzung.h"

namespace tessora {

class NeuralVoice final {
public:
    // Stored as the creator asked; on Linux every unit runs on the CPU.
    enum class ComputeUnits { all, cpuOnly, cpuAndGPU, cpuAndNeuralEngine };

    static base::Expected<std::unique_ptr<NeuralVoice>, NeuralVoiceFailure> create(
        const std::filesystem::path& location, ComputeUnits units = ComputeUnits::all);

    NeuralVoice(const NeuralVoice&) = delete;
    NeuralVoice& operator=(const NeuralVoice&) = delete;
    ~NeuralVoice();

    // Reads blockSize() + 2·lookahead() floats of `window`, writes blockSize() floats to `block`.
    // On failure nothing changes: the same buffer set is used again next time, and
    // lastPredictionSeconds() keeps its value.
    base::Expected<void, NeuralVoiceFailure> process(const float* window, float* block);
    // Zeroes every state buffer of both sets; the next prediction uses set A.
    void reset() noexcept;

    double sampleRate() const noexcept { return 16000; }
    std::int64_t blockSize() const noexcept { return m_blockSize; }
    std::int64_t lookahead() const noexcept { return m_lookahead; }
    double compileSeconds() const noexcept { return m_compileSeconds; }
    double loadSeconds() const noexcept { return m_loadSeconds; }
    double lastPredictionSeconds() const noexcept { return m_lastPredictionSeconds; }
    ComputeUnits computeUnits() const noexcept { return m_units; }
    // Every input but "x", ascending.
    const std::vector<std::string>& stateNames() const noexcept { return m_stateNames; }
    // True while the next prediction uses set A.
    bool usesSetA() const noexcept { return m_useA; }
    // The state `name` as the next prediction will read it; empty for an unknown name.
    std::span<const float> state(std::string_view name) const;

    // Where the model was loaded from, and whether this construction made that cache entry.
    const std::filesystem::path& compiledLocation() const noexcept { return m_compiledLocation; }
    bool compiledNow() const noexcept { return m_compiledNow; }

    // The compiled form of a model source in the cache, made first when missing (`made` tells
    // which).
    static base::Expected<std::filesystem::path, NeuralVoiceFailure> compiledModelURL(
        const std::filesystem::path& source, bool* made = nullptr);
    // 64 lower-case hex digits of SHA-256 over the regular files beneath `location` (links not
    // followed), sorted by their path relative to it ("/" + path); each file framed as its
    // path's byte length, the path, its byte length (u64 little-endian) and its bytes. A single
    // file is one entry, "/" + its name.
    static base::Expected<std::string, std::error_code> modelFingerprint(
        const std::filesystem::path& location);
    // <cache>/ZudadizivEda
    static std::filesystem::path cacheFolder();

private:
    struct Set;
    NeuralVoice(onnx::Sitzung session, ComputeUnits units);

    onnx::Sitzung m_session;
    ComputeUnits m_units;
    std::int64_t m_blockSize = 0;
    std::int64_t m_lookahead = 0;
    double m_compileSeconds = 0;
    double m_loadSeconds = 0;
    double m_lastPredictionSeconds = 0;
    std::filesystem::path m_compiledLocation;
    bool m_compiledNow = false;
    std::vector<std::string> m_stateNames;
    std::vector<std::string> m_outputNames;  // "y", then s + "_out" for each state
    std::vector<std::string_view> m_outputViews;
    std::unique_ptr<Set> m_a;
    std::unique_ptr<Set> m_b;
    bool m_useA = true;
};

}  // namespace tessora
