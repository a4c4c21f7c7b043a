#pragma once
// What one run (or the folding at load) gives its kernels: new tensors, drawn from the blocks
// that earlier nodes of the same run let go of, and the share of the process pool the session
// asked for. Made per run and dropped with it, so runs share nothing but the pool.
// Thread: the run's own; parallel() hands parts to the pool and waits for them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "inference/onnx/Tensor.h"

namespace tessora::onnx {

class Rechenkontext {
public:
    explicit Rechenkontext(int faeden) : m_faeden(faeden) {}
    Rechenkontext(const Rechenkontext&) = delete;
    Rechenkontext& operator=(const Rechenkontext&) = delete;

    // Contents undefined: the kernel writes every element. Throws KernelFehler for a shape
    // elementAnzahl refuses.
    Tensor neu(ElementTyp typ, Form form);
    Tensor neuGenullt(ElementTyp typ, Form form);

    // Hands the tensor's block back for later tensors unless another tensor still shares it.
    void freigeben(Tensor&& tensor);

    int faeden() const { return m_faeden; }

    // Splits [0, anzahl) into at most faeden() ranges of at least `koernung` units and runs
    // arbeit(begin, end) for each, on the pool; small jobs run here at once.
    void parallel(std::int64_t anzahl, std::int64_t koernung,
                  const std::function<void(std::int64_t, std::int64_t)>& arbeit);

    // Runs arbeit(teil) for every teil < teile on at most faeden() threads, each taking the next
    // part when it is done with one: with more parts than threads a thread the system holds up
    // does not hold up the rest.
    void parallelTeile(std::int64_t teile, const std::function<void(std::int64_t)>& arbeit);

private:
    int m_faeden;
    std::multimap<std::size_t, std::shared_ptr<Puffer>> m_frei;  // by size
};

}  // namespace tessora::onnx
