#pragma once
// The ONNX graph interpreter, for the helpers that run neural models. Sitzung::lade reads one model
// file, checks every node against the kernel table and folds what depends on weights only; lauf
// computes one named output from named inputs. Thread: any; a loaded Sitzung never changes, so
// lauf may run on several threads at once. Failures come back as OnnxFehler, nothing half-loaded
// is kept. The Sitzung owns its graph and weights; tensors share their buffers by reference count.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Expected.h"
#include "inference/onnx/OnnxFehler.h"
#include "inference/onnx/Tensor.h"

namespace tessora::onnx {

// Input tensors by the graph's input names.
using Eingaben = std::map<std::string, Tensor, std::less<>>;

// The interpreter's name and version, for a helper's greeting.
inline constexpr std::string_view interpreterName = "Tessora-ONNX 0.1";

// The highest default-domain opset whose operators the kernel table knows.
inline constexpr int hoechstesOpset = 17;

// The largest thread count a process may ask for.
inline constexpr int hoechsteFaeden = 256;

struct Modell;

class Sitzung {
public:
    // Loads the model at `pfad`; external data must lie inside the model's folder. `faeden`
    // (1…hoechsteFaeden) is the thread count of the process-wide pool that all sessions share
    // and of the BLAS products; the pool grows to the largest count asked so far.
    static base::Expected<Sitzung, OnnxFehler> lade(const std::filesystem::path& pfad, int faeden);

    // Runs what `ausgabe` needs. Every declared input must be given (those with a default from
    // the file may be left out) with the declared element type and rank; no other names.
    base::Expected<Tensor, OnnxFehler> lauf(const Eingaben& eingaben,
                                            std::string_view ausgabe) const;

    // The graph's declared input and output names in file order.
    std::vector<std::string> eingabeNamen() const;
    std::vector<std::string> ausgabeNamen() const;

    Sitzung(Sitzung&&) noexcept;
    Sitzung& operator=(Sitzung&&) noexcept;
    ~Sitzung();

private:
    explicit Sitzung(std::shared_ptr<const Modell> modell);

    std::shared_ptr<const Modell> m_modell;
};

}  // namespace tessora::onnx
