#pragma once
// Why a model did not load or a run gave no result. The text is complete and German (it names
// the file and the node, input or operator concerned) and goes to the user as it is, e.g.
// "…/duration_predictor.onnx: Operator „Det“ (Opset 17) wird nicht unterstützt". A plain value.

#include <string>

namespace tessora::onnx {

struct OnnxFehler {
    enum class Art {
        datei,              // the model or its external data cannot be read
        modell,             // the file is no valid model: structure, sizes, references, attributes
        nichtUnterstuetzt,  // valid, but uses an operator, domain, opset or element type we lack
        eingabe,            // a run was asked with missing, unknown or mistyped inputs or output
        lauf,               // a node failed while running: shapes that do not fit, bad indices
    };

    Art art = Art::modell;
    std::string text;

    friend bool operator==(const OnnxFehler&, const OnnxFehler&) = default;
};

std::string describe(const OnnxFehler& fehler);

}  // namespace tessora::onnx
