#include "inference/onnx/Puffer.h"

#include <cstdlib>
#include <new>

namespace tessora::onnx {

namespace {
// A cache line, and wide enough for every vector unit the BLAS kernels use.
constexpr std::size_t ausrichtung = 64;
}  // namespace

void Puffer::Freigabe::operator()(std::byte* p) const { std::free(p); }

Puffer::Puffer(std::size_t groesse) : m_groesse(groesse) {
    // aligned_alloc wants a multiple of the alignment, and a zero-size block still gets an address
    const std::size_t gerundet = (groesse + ausrichtung - 1) / ausrichtung * ausrichtung;
    if (gerundet < groesse) throw std::bad_alloc();
    void* p = std::aligned_alloc(ausrichtung, gerundet == 0 ? ausrichtung : gerundet);
    if (p == nullptr) throw std::bad_alloc();
    m_daten.reset(static_cast<std::byte*>(p));
}

}  // namespace tessora::onnx
