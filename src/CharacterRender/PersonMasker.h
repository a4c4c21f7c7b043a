#pragma once
// Cuts the person out of a camera picture with MediaPipe's selfie segmentation models on our
// TFLite runtime: a one-byte mask, 0 background … 255 person. The background compositor keeps
// one masker on its mask queue, the figure pipeline its own. Creation fails with RenderError
// library (model file missing or damaged), a mask with mask or pixelBuffer. Masks come from the
// masker's own pool and go back to it when the caller releases them.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "CharacterRender/RenderError.h"
#include "base/Expected.h"
#include "base/PixelBuffer.h"

namespace tessora {

// Thread: one thread at a time, the one that made it (the model runtime is bound to it). The
// compositor changes the quality by making a new masker on its mask queue, never by changing one.
class PersonMasker {
public:
    // The model and edge each quality uses:
    //   fast      the landscape model, mask 256 × 144 (the model's size)
    //   balanced  the square model, mask 256 × 256
    //   accurate  the square model, its mask upscaled to the camera's size, hardened, and
    //             softened again along the picture's own edges (a guided filter)
    enum class Quality { fast, balanced, accurate };
    static constexpr std::array<Quality, 3> allQualities{Quality::fast, Quality::balanced,
                                                         Quality::accurate};

    struct Params {
        Quality quality = Quality::balanced;
        // Where the .tflite files lie; empty: tflite::installedModelFolder().
        std::filesystem::path modelFolder;
    };

    // Loads the quality's model and builds its runtime once; the detail of a library error names
    // the file and the loader's reason.
    static base::Expected<PersonMasker, RenderError> create(const Params& params);

    PersonMasker(PersonMasker&&) noexcept;
    PersonMasker& operator=(PersonMasker&&) noexcept;
    PersonMasker(const PersonMasker&) = delete;
    PersonMasker& operator=(const PersonMasker&) = delete;
    ~PersonMasker();

    Quality quality() const;

    // The model file a quality loads and the model's input size (width × height), which is also
    // the mask's size for fast and balanced.
    struct ModelInfo {
        std::string_view file;
        int width = 0;
        int height = 0;
    };
    static ModelInfo modelInfo(Quality quality);
    // 2 for fast, 1 for balanced, 0 for accurate: lower levels take more care.
    static int qualityLevel(Quality quality);
    int qualityLevel() const { return qualityLevel(quality()); }

    // The mask of a BGRA or NV12 camera picture of any size, stretched onto the model's input
    // (grey8): at the model's size for fast and balanced, at the picture's size for accurate;
    // callers scale it. RenderError::mask for a picture that is empty or not a camera format, or
    // a model run that failed; ::pixelBuffer when no mask buffer can be had.
    base::Expected<base::PixelBuffer, RenderError> mask(const base::PixelBuffer& camera);

    struct State;

private:
    explicit PersonMasker(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

// "fast", "balanced", "accurate".
std::string_view textValue(PersonMasker::Quality quality);
// The exact text value only: "Balanced" or "" give none.
std::optional<PersonMasker::Quality> qualityFromText(std::string_view text);

}  // namespace tessora
