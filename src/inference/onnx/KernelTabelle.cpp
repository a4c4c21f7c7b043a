/*
 * Joins the kernel families' tables into one list, built on first use, and answers lookups by
 * operator type and opset from it.
 */
#include <algorithm>
#include <array>
#include <set>

#include "inference/onnx/Kernel.h"

namespace tessora::onnx {

namespace {

const std::vector<const KernelEintrag*>& alleEintraege() {
    static const std::vector<const KernelEintrag*> eintraege = [] {
        std::vector<const KernelEintrag*> liste;
        // The list holds addresses into the families' own tables, so those must outlive it.
        for (auto familie : {elementweiseKernels(), matrixKernels(), faltungKernels(),
                             formKernels(), erzeugungKernels(), reduktionKernels()})
            for (const auto& eintrag : familie) liste.push_back(&eintrag);
        return liste;
    }();
    return eintraege;
}

}  // namespace

const KernelEintrag* findeKernel(std::string_view typ, int opset) {
    // Both opset bounds are inclusive and the first match wins: Gemm at opset 10 gets the entry
    // for 7 to 10, at 11 the next.
    for (const KernelEintrag* e : alleEintraege())
        if (e->typ == typ && e->vonOpset <= opset && opset <= e->bisOpset) return e;
    return nullptr;
}

std::vector<std::string_view> kernelTypen() {
    // The set sorts the names and drops repeats, since Gemm for one has two entries.
    std::set<std::string_view> typen;
    for (const KernelEintrag* e : alleEintraege()) typen.insert(e->typ);
    return {typen.begin(), typen.end()};
}

}  // namespace tessora::onnx
