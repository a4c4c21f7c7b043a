#pragma once
// The ONNX graph interpreter, for the helpers that run neural models. Sitzung::lade reads one model
// file, checks every node against the kernel table and folds what depends on weights only; lauf
// computes one or several named outputs from named inputs in one pass over the graph. Thread: any; a loaded Sitzung never changes, so
// lauf may run on several threads at once. Failures come back as OnnxFehler, nothing half-loaded
// is kept. The Sitzung owns its graph and weights; tensors share their buffers by reference count.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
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
struct Plan;

// How products by a stored matrix compute: in float, or with the matrix in 8-bit integers and
// each row of the other operand quantised as it comes (Ganzzahl8.h: a quarter of the weight
// bytes, four times the multiply-adds per instruction, outputs within about 1 % of their spread).
enum class Produktpraezision { gleitkomma32, ganzzahl8 };

// For benchmarks: the wall time of every node run, summed per operator type, with the count.
struct Knotenzeiten {
    struct Summe {
        double sekunden = 0;
        long laeufe = 0;
    };
    std::map<std::string, Summe, std::less<>> jeOperator;
};

// While set, runs on the calling thread add to `zeiten` (nullptr stops). Off by default, and then
// a run takes no clock readings.
void messeKnotenzeiten(Knotenzeiten* zeiten);

class Sitzung {
public:
    // Loads the model at `pfad`; external data must lie inside the model's folder. `faeden`
    // (1…hoechsteFaeden) is the thread count of its runs, products included, on the
    // process-wide pool that all sessions share; the pool grows to the largest count asked.
    static base::Expected<Sitzung, OnnxFehler> lade(
        const std::filesystem::path& pfad, int faeden,
        Produktpraezision praezision = Produktpraezision::gleitkomma32);

    // Runs what `ausgabe` needs. Every declared input must be given (those with a default from
    // the file may be left out) with the declared element type and rank; no other names.
    base::Expected<Tensor, OnnxFehler> lauf(const Eingaben& eingaben,
                                            std::string_view ausgabe) const;

    // Runs what all of `ausgaben` need in one pass, each shared node once, and returns the
    // tensors in the order asked; a name asked twice comes back twice. Inputs and errors as above.
    base::Expected<std::vector<Tensor>, OnnxFehler> lauf(
        const Eingaben& eingaben, std::span<const std::string_view> ausgaben) const;

    // The graph's declared input and output names in file order.
    std::vector<std::string> eingabeNamen() const;
    std::vector<std::string> ausgabeNamen() const;

    // An input or output as the file declares it, in file order. An input's type is always one
    // the interpreter computes with (the load refuses others); an output's may be undeclared.
    struct Merkmal {
        std::string name;
        std::optional<ElementTyp> typ;
        // none: no shape declared; a dimension none: symbolic
        std::optional<std::vector<std::optional<std::int64_t>>> form;
    };
    std::vector<Merkmal> eingaben() const;
    std::vector<Merkmal> ausgaben() const;

    Sitzung(Sitzung&&) noexcept;
    Sitzung& operator=(Sitzung&&) noexcept;
    ~Sitzung();

private:
    explicit Sitzung(std::shared_ptr<const Modell> modell);

    // The run behind both forms of lauf, after they checked the names: `welche` are entries of
    // the model's outputs.
    base::Expected<std::vector<Tensor>, OnnxFehler> rechne(const Eingaben& eingaben,
                                                           std::span<const std::size_t> welche,
                                                           const Plan& plan) const;

    std::shared_ptr<const Modell> m_modell;
};

}  // namespace tessora::onnx
