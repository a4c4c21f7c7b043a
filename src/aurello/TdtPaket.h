#pragma once
// The recognition package on our ONNX interpreter: a token-and-duration transducer from a
// model folder (modell.json, tokens.txt, encoder.onnx, decoder.onnx, joint.onnx), decoded
// greedily, on the CPU whatever units are asked. The encoder precision 8-bit integer puts the
// encoder's products by stored matrices into 8-bit integers (onnx/Ganzzahl8.h); everything else,
// and the encoder at float32, computes in float32.
// Thread: the caller's; a loaded model set never changes. Loading and transcribing throw
// std::runtime_error with a German description that names the file.

#include <filesystem>
#include <memory>
#include <string>

#include "aurello/Erkennungspaket.h"
#include "aurello/LogMel.h"

namespace aurello {

// modell.json: what the front end, the loop and the three graphs' shapes need.
struct TdtWerte {
    int version = 0;
    LogMelWerte merkmale;
    int unterabtastung = 8;
    std::vector<int> dauern;
    int blank = 0;
    int decoderSchichten = 1;
    int decoderBreite = 1;
    int maxSymbole = 10;

    // Seconds per encoder frame.
    double frameSekunden() const {
        return static_cast<double>(unterabtastung) * merkmale.schritt / merkmale.abtastrate;
    }
};

// Reads and checks modell.json.
TdtWerte leseTdtWerte(const std::filesystem::path& datei);

// `faeden`: threads of the interpreter's pool and products.
std::unique_ptr<Erkennungspaket> erzeugeTdtPaket(int faeden);

}  // namespace aurello
