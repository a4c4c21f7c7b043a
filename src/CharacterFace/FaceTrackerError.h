#pragma once
// Why the face tracker failed, each case with its German text. The face tracker's issue adds
// the tracker around it; the region, conversion and crop raise `pixelBuffer` already.
// Thread: a plain value.

#include <cstdint>
#include <string>

namespace tessora::figure {

struct FaceTrackerError {
    enum class Kind { modelMissing, pixelBuffer, modelOutput };
    Kind kind = Kind::pixelBuffer;
    std::string name;         // the model's resource name, or the output's
    std::int32_t status = 0;  // pixelBuffer: the status (an errno here)

    static FaceTrackerError modelMissing(std::string model) { return {Kind::modelMissing, std::move(model), 0}; }
    static FaceTrackerError pixelBuffer(std::int32_t status) { return {Kind::pixelBuffer, {}, status}; }
    static FaceTrackerError modelOutput(std::string output) { return {Kind::modelOutput, std::move(output), 0}; }

    // "Modell NAME.mlpackage fehlt in den Ressourcen", "Pixelpuffer: Fehler STATUS",
    // "Modellausgabe NAME fehlt oder hat die falsche Form"
    std::string describe() const;

    friend bool operator==(const FaceTrackerError&, const FaceTrackerError&) = default;
};

}  // namespace tessora::figure
