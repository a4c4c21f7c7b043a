#pragma once
// The on-device recognition package aurello decodes with: a model set loaded from a folder, a
// recogniser that takes it, and a decoder state per decode. Backends: the token-and-duration
// transducer on our ONNX interpreter (TdtPaket.h) and a scripted one in the tests.
// Thread: aurello's task thread only. Loading and transcribing throw a std::exception whose
// what() is a German description; every other operation cannot fail.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace aurello {

// Where the models may run. Every backend we have runs on the CPU whatever is asked.
enum class RechenEinheiten { cpuUndNeural, cpuUndGpu, nurCpu };

struct ModellKonfiguration {
    RechenEinheiten rechenEinheiten = RechenEinheiten::cpuUndNeural;
};

// The encoder's arithmetic: float, or its weight matrices in 8-bit integers (aurello asks for this).
enum class Praezision { gleitkomma32, ganzzahl8 };

// One recognised token; start and end in seconds from the first sample passed.
struct TokenZeit {
    std::string text;
    double start = 0;
    double ende = 0;
    float sicherheit = 0;
};

// The prediction network's state, updated in place by a transcription. A fresh state holds
// no values yet; a backend reads that as zeros of its own shape.
struct DecoderZustand {
    int schichten = 0;
    std::vector<float> h;
    std::vector<float> c;
};

// What a backend loaded from a model folder; only its own recogniser can use it.
class ModellSatz {
public:
    virtual ~ModellSatz() = default;
};

class Erkenner {
public:
    virtual ~Erkenner() = default;
    // Throws when the set is not this backend's or cannot be used.
    virtual void lade(std::unique_ptr<ModellSatz> satz) = 0;
    virtual int decoderSchichten() const = 0;
    // A missing list counts as empty for the caller.
    virtual std::optional<std::vector<TokenZeit>> transkribiere(std::span<const float> samples,
                                                               DecoderZustand& zustand,
                                                               const std::string& sprache) = 0;
};

class Erkennungspaket {
public:
    virtual ~Erkennungspaket() = default;
    // The package's name and revision, for the greeting's "version".
    virtual std::string kennung() const = 0;
    virtual ModellKonfiguration standardKonfiguration() const { return {}; }
    // Throws when the folder is missing, of another version or unusable.
    virtual std::unique_ptr<ModellSatz> ladeModelle(const std::filesystem::path& ordner,
                                                    int version,
                                                    const ModellKonfiguration& konfiguration,
                                                    Praezision encoderPraezision,
                                                    RechenEinheiten encoderEinheiten) = 0;
    // The default recognition configuration, no models yet.
    virtual std::unique_ptr<Erkenner> erzeugeErkenner() = 0;
    DecoderZustand neuerDecoderZustand(int schichten) const { return {schichten, {}, {}}; }
};

// Builds the package; builds no models and does not throw.
using PaketFabrik = std::function<std::unique_ptr<Erkennungspaket>()>;

}  // namespace aurello
