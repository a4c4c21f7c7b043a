#pragma once
// A loaded graph as the interpreter keeps it: values by index, the nodes to run in topological
// order with their checked attributes, the constant tensors and, per output, the plan of which
// nodes it needs and when each value is read for the last time. Built once by ModellLader and
// never changed afterwards, so any number of runs may read it at once. Thread: any (read only).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inference/onnx/Tensor.h"

namespace tessora::onnx {

struct KernelEintrag;
struct Ganzzahl8Gewichte;

enum class AttributArt { ganz, gleit, text, tensor, ganze, gleite, texte };

struct Attribut {
    AttributArt art = AttributArt::ganz;
    std::int64_t ganz = 0;
    float gleit = 0.0f;
    std::string text;
    std::optional<Tensor> tensor;
    std::vector<std::int64_t> ganze;
    std::vector<float> gleite;
    std::vector<std::string> texte;
};

// A value index or this for an optional input or output left out.
inline constexpr int keinWert = -1;

struct Knoten {
    std::string name;
    std::string typ;
    int opset = 0;  // the model's default-domain opset, which picks the operator's version
    const KernelEintrag* kernel = nullptr;
    std::vector<std::pair<std::string, Attribut>> attribute;
    std::vector<int> eingaben;
    std::vector<int> ausgaben;
    // A MatMul by a stored matrix in 8-bit integers (Ganzzahl8.h): the matrix, which the node's
    // inputs then leave out (they are A and the optional bias row).
    std::shared_ptr<const Ganzzahl8Gewichte> ganzzahl8;

    const Attribut* attribut(std::string_view name) const;
    bool hat(std::string_view name) const { return attribut(name) != nullptr; }
    // Attribute values with their defaults; the kinds were checked at load.
    std::int64_t ganz(std::string_view name, std::int64_t vorgabe) const;
    float gleit(std::string_view name, float vorgabe) const;
    std::string_view text(std::string_view name, std::string_view vorgabe) const;
    std::vector<std::int64_t> ganze(std::string_view name) const;

    // "Knoten „name“ (Op)", or the position when the node has no name.
    std::string bezeichnung() const;
    std::size_t position = 0;  // in the file, for nameless nodes
};

// A declared dimension: its number, or none for a symbolic or missing one.
using DeklarierteForm = std::vector<std::optional<std::int64_t>>;

struct EingabeDeklaration {
    std::string name;
    int wert = keinWert;
    ElementTyp typ = ElementTyp::float32;
    std::optional<std::size_t> rang = {};  // when the file declares a shape
    std::optional<DeklarierteForm> form = {};  // the same shape, dimension by dimension
    std::optional<Tensor> vorgabe = {};    // an initializer of the same name: used when not given
};

// What the file declares of an output; nothing of it is checked against what the graph computes.
struct AusgabeDeklaration {
    std::optional<ElementTyp> typ = {};  // none: undeclared, or a type the interpreter lacks
    std::optional<DeklarierteForm> form = {};
};

// What one output needs: the nodes to run, in order, and for every value the position in that
// list after which no node reads it any more (keinWert: never read).
struct Plan {
    std::vector<int> knoten;
    std::vector<int> letzteNutzung;
};

struct Modell {
    std::filesystem::path datei;
    std::string dateiText;  // for error texts
    int opset = 0;
    int faeden = 1;

    std::vector<std::string> wertNamen;
    std::vector<std::optional<Tensor>> konstanten;  // per value: initializer, Constant or folded
    std::vector<EingabeDeklaration> eingaben;
    std::vector<std::pair<std::string, int>> ausgaben;
    std::vector<AusgabeDeklaration> ausgabeDeklarationen;  // per entry of `ausgaben`
    std::vector<Knoten> knoten;  // what is left to run after folding, topologically ordered
    std::vector<Plan> plaene;    // per entry of `ausgaben`
};

}  // namespace tessora::onnx
