#pragma once
// The package's preparation that every verb does first, the readiness of the models, and the
// work of `erzeugen`: one picture from the prompt, written as a PNG whose XMP says how it was
// made. Thread: the helper's main flow; the package's progress reaches the Reporter.

#include <cstdint>
#include <filesystem>
#include <string>

#include "TessoraKI/BildPaket.h"
#include "TessoraKI/KIError.h"
#include "base/Expected.h"

namespace tessora::ki {

// Creates <ordner> with its parents (a failure is left to the later steps) and points the
// package at it.
void setzeModellOrdner(BildPaket& paket, const std::filesystem::path& ordner);

// Every file verified with its size, then the package's transformer, decoder and text encoder,
// stopping at the first that is missing. Hashes nothing.
bool modelleBereit(const BildPaket& paket, const std::filesystem::path& ordner);

struct Auftrag {
    std::filesystem::path ordner;
    std::filesystem::path ausgabe;
    std::string prompt;
    std::int64_t breite = 0;
    std::int64_t hoehe = 0;
    std::uint64_t seed = 0;
};

// Readiness, the pipeline, progress 0.02, the steps towards 0.95, the PNG, then 1.
base::Expected<void, KIFailure> erzeugeBild(BildPaket& paket, const Auftrag& auftrag);

// 8-bit RGB with one uncompressed iTXt "XML:com.adobe.xmp" before the pixels, written to
// "<ausgabe>.teil", fsynced and renamed over <ausgabe>: the old picture stays until the new one
// is whole. `write` when the partial file cannot be made or written; the rename's own error.
base::Expected<void, KIFailure> schreibePNG(const RgbBild& bild, const std::filesystem::path& ausgabe,
                                            const std::string& digitalSourceType,
                                            const std::string& creatorTool);

// The XMP packet of those two properties.
std::string xmpPaket(const std::string& digitalSourceType, const std::string& creatorTool);

}  // namespace tessora::ki
