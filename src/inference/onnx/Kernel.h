#pragma once
// The kernel table: per operator and opset range the inputs, outputs and attributes a node may
// have, an optional check of attribute values at load, and the kernel. Kernels are stateless:
// const inputs, outputs by reference, all memory through the run's Rechenkontext. They report
// a node that cannot run (shapes, indices, values) by throwing KernelFehler, before any work is
// handed to the pool. Thread: the table is constant; a kernel runs on its run's thread.

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "inference/onnx/Modell.h"
#include "inference/onnx/Tensor.h"

namespace tessora::onnx {

class Rechenkontext;

class KernelFehler : public std::runtime_error {
public:
    explicit KernelFehler(const std::string& text, bool nichtUnterstuetzt = false)
        : std::runtime_error(text), m_nichtUnterstuetzt(nichtUnterstuetzt) {}
    // A valid model asking for something we lack (an element type, a mode), not a broken one.
    bool nichtUnterstuetzt() const { return m_nichtUnterstuetzt; }

private:
    bool m_nichtUnterstuetzt;
};

struct KernelAufruf {
    const Knoten& knoten;
    std::span<const Tensor* const> ein;  // null for an optional input left out
    std::span<Tensor> aus;               // one per output of the node, left out ones included
    Rechenkontext& kontext;

    // Input `i`; a left-out one where the operator needs a value (a variadic input named "")
    // is the model's error.
    const Tensor& e(std::size_t i) const {
        if (i >= ein.size() || ein[i] == nullptr)
            throw KernelFehler("Eingabe " + std::to_string(i + 1) + " fehlt");
        return *ein[i];
    }
    bool hatEingabe(std::size_t i) const { return i < ein.size() && ein[i] != nullptr; }
};

struct AttributRegel {
    std::string_view name;
    AttributArt art;
    bool pflicht = false;
    int vonOpset = 1;
    int bisOpset = 1000;
};

inline constexpr int beliebigViele = -1;

struct KernelEintrag {
    std::string_view typ;
    int vonOpset = 1;
    int bisOpset = 17;
    int minEin = 1;
    int maxEin = 1;  // beliebigViele: variadic
    int minAus = 1;
    int maxAus = 1;
    std::span<const AttributRegel> attribute = {};
    void (*pruefe)(const Knoten&) = nullptr;  // attribute values, at load; throws KernelFehler
    void (*lauf)(const KernelAufruf&) = nullptr;
};

// The entry for `typ` at the model's default-domain `opset`, or null.
const KernelEintrag* findeKernel(std::string_view typ, int opset);
// Every operator type the table has at some opset, sorted.
std::vector<std::string_view> kernelTypen();

// The rows of each kernel family, gathered by the table.
std::span<const KernelEintrag> elementweiseKernels();
std::span<const KernelEintrag> matrixKernels();
std::span<const KernelEintrag> faltungKernels();
std::span<const KernelEintrag> formKernels();
std::span<const KernelEintrag> erzeugungKernels();
std::span<const KernelEintrag> reduktionKernels();

// Kernels of two nodes in one, which the loader puts in place of a pair (ModellLader.cpp's
// verschmelze): a MatMul by a stored matrix with the Add of a stored bias row (inputs A, B,
// bias), and a Mul by the Sigmoid of a value that nothing else reads (inputs y, x: y · σ(x)).
// Each computes what the two nodes compute, with the same rounding.
const KernelEintrag& matmulMitBiasKernel();
const KernelEintrag& malSigmoidKernel();
// A MatMul whose stored matrix the loader turned into 8-bit integers (Knoten::ganzzahl8):
// inputs A and an optional bias row.
const KernelEintrag& matmulGanzzahl8Kernel();

}  // namespace tessora::onnx
