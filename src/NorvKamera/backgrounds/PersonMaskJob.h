#pragma once
// One person mask for a BGRA (or NV12) picture at that picture's size: the masker (or a mask
// source standing in for it), the model-sized probabilities smoothed against the previous job's
// when the caller continues the same region, bilinear upscaling to the picture and, for balanced
// and accurate, an edge refinement along the picture's own grey. The compositor keeps one on its
// mask queue; the benchmark and the backdrop tool run one directly.
// Thread: the one that made it (the masker's runtime is bound to it). create() fails with
// RenderError library when the model is missing or damaged; run() with mask or pixelBuffer.

#include <filesystem>
#include <functional>
#include <memory>

#include "CharacterRender/PersonMasker.h"
#include "CharacterRender/RenderError.h"
#include "base/Expected.h"
#include "base/PixelBuffer.h"

namespace tessora {

class PersonMaskJob final {
public:
    // A grey8 mask of the picture it is given, at any size (tests feed coarse masks).
    using MaskSource =
        std::function<base::Expected<base::PixelBuffer, RenderError>(const base::PixelBuffer&)>;

    struct Params {
        PersonMasker::Quality quality = PersonMasker::Quality::balanced;
        // Where the model files lie; empty: the installed models.
        std::filesystem::path modelFolder{};
    };

    // With the real masker of that quality.
    static base::Expected<PersonMaskJob, RenderError> create(const Params& params);
    // With a mask source in place of the masker; the quality still decides the refinement.
    static PersonMaskJob withSource(MaskSource source, PersonMasker::Quality quality);

    PersonMaskJob(PersonMaskJob&&) noexcept;
    PersonMaskJob& operator=(PersonMaskJob&&) noexcept;
    PersonMaskJob(const PersonMaskJob&) = delete;
    PersonMaskJob& operator=(const PersonMaskJob&) = delete;
    ~PersonMaskJob();

    PersonMasker::Quality quality() const;

    // The mask of `picture` as grey8 at its size. `continues`: the picture shows the same region
    // as the previous run, shortly after it, so the model's probabilities are smoothed against
    // that run's; otherwise they start afresh. A failed run forgets the history.
    base::Expected<base::PixelBuffer, RenderError> run(const base::PixelBuffer& picture,
                                                       bool continues);

    // Milliseconds of the last run's masker call (steady clock), for the tool and benchmark.
    double lastInferenceMs() const;

    struct State;

private:
    explicit PersonMaskJob(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

}  // namespace tessora
