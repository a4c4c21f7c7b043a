#pragma once
// One model graph of the set as the engine runs it: named inputs in, one named output out.
// The interpreter's Sitzung is the implementation; tests script their own.
// Thread: the engine's (one run at a time). Errors are the runtime's own descriptions.

#include <string>

#include "base/Expected.h"
#include "inference/onnx/Sitzung.h"

namespace tessora::vocelle {

class Graph {
public:
    virtual ~Graph() = default;

    // Runs the graph with exactly `eingaben` and gives the output named `ausgabe`.
    virtual base::Expected<onnx::Tensor, std::string> lauf(const onnx::Eingaben& eingaben,
                                                           const std::string& ausgabe) = 0;
};

// A loaded session of the interpreter behind the engine's graph interface.
class SitzungsGraph final : public Graph {
public:
    explicit SitzungsGraph(onnx::Sitzung sitzung) : m_sitzung(std::move(sitzung)) {}

    base::Expected<onnx::Tensor, std::string> lauf(const onnx::Eingaben& eingaben,
                                                   const std::string& ausgabe) override {
        auto ergebnis = m_sitzung.lauf(eingaben, ausgabe);
        if (!ergebnis) return base::unexpected(onnx::describe(ergebnis.error()));
        return std::move(ergebnis).value();
    }

private:
    onnx::Sitzung m_sitzung;
};

}  // namespace tessora::vocelle
