#pragma once
// What the helper asks of a text-to-image package: where its models lie, its logging, whether
// each model part is present, a pipeline with fixed settings, and one picture from a prompt.
// The FLUX.2 klein 4B package it was made for does not exist on Linux; ErsatzBildPaket stands in.
// Thread: the helper's main flow; the progress callback may come from a thread of the package.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Expected.h"

namespace tessora::ki {

// 8-bit RGB, rows top first, no padding.
struct RgbBild {
    std::int64_t breite = 0;
    std::int64_t hoehe = 0;
    std::vector<std::uint8_t> rgb;
};

struct PipelineEinstellungen {
    std::string modell = "FLUX.2 klein 4B";
    int textEncoderBits = 4;
    int transformerBits = 8;
    bool kleinerDecoder = true;
    bool speicherAutomatisch = true;
};

struct ErzeugenEinstellungen {
    std::string prompt;
    std::int64_t breite = 0;
    std::int64_t hoehe = 0;
    int schritte = 4;
    float guidance = 1.0f;
    std::uint64_t seed = 0;
    std::function<void(std::int64_t schritt, std::int64_t gesamt)> fortschritt;
};

// The metadata the real package's pictures carry.
inline constexpr const char* trainedAlgorithmicMedia =
    "http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia";
inline constexpr const char* fluxCreatorTool = "Tessora, FLUX.2 [klein] 4B";

class BildPaket {
public:
    virtual ~BildPaket() = default;

    // The package's models folder and its text encoder's; rebuilds the encoder's hub client.
    virtual void setzeOrdner(const std::filesystem::path& modelle,
                             const std::filesystem::path& textEncoder) = 0;
    // Logging at warning level: its warnings become plain lines on standard output.
    virtual void protokolliereWarnungen() = 0;

    virtual bool transformerDa() const = 0;
    virtual bool decoderDa() const = 0;
    virtual bool textEncoderDa() const = 0;

    // Errors carry the package's own text.
    virtual base::Expected<void, std::string> erstellePipeline(const PipelineEinstellungen& e) = 0;
    virtual base::Expected<RgbBild, std::string> erzeuge(const ErzeugenEinstellungen& e) = 0;

    // What the written PNG says of the picture.
    virtual std::string digitalSourceType() const = 0;
    virtual std::string creatorTool() const = 0;
    // A text for the first progress line, when the package has something to say about itself.
    virtual std::optional<std::string> ersterFortschrittsText() const { return std::nullopt; }
};

}  // namespace tessora::ki
