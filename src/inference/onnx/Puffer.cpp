#include "inference/onnx/Puffer.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace tessora::onnx {

namespace {

// A cache line, and wide enough for every vector unit the BLAS kernels use.
constexpr std::size_t ausrichtung = 64;
constexpr std::size_t grosseSeite = std::size_t{2} << 20;
constexpr std::size_t kleineSeite = 4096;

// An anonymous mapping that starts on a 2 MiB boundary, so that the kernel can back every whole
// 2 MiB of it with one large page; the tail stays in small pages and wastes nothing. In a virtual
// machine a first touch of every small page costs far more than the copy into it, and 4 KiB pages
// also make each later pass over the weights slower.
std::byte* bildeAb(std::size_t laenge) {
    const std::size_t mehr = laenge + grosseSeite;
    void* p = ::mmap(nullptr, mehr, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto anfang = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t ausgerichtet = (anfang + grosseSeite - 1) & ~(grosseSeite - 1);
    if (ausgerichtet > anfang) ::munmap(p, ausgerichtet - anfang);
    const std::uintptr_t ende = ausgerichtet + laenge;
    if (anfang + mehr > ende) ::munmap(reinterpret_cast<void*>(ende), anfang + mehr - ende);
    auto* block = reinterpret_cast<std::byte*>(ausgerichtet);
    // only a hint: without large pages (or with them switched off) the block works as well
    ::madvise(block, laenge, MADV_HUGEPAGE);
    return block;
}

}  // namespace

Puffer::Puffer(std::size_t groesse, Seiten seiten) : m_groesse(groesse) {
    if (seiten == Seiten::gross && groesse >= grosseSeite) {
        const std::size_t laenge = (groesse + kleineSeite - 1) / kleineSeite * kleineSeite;
        if (laenge < groesse) throw std::bad_alloc();
        m_daten = bildeAb(laenge);
        if (m_daten == nullptr) throw std::bad_alloc();
        m_abgebildet = laenge;
        return;
    }
    // aligned_alloc wants a multiple of the alignment, and a zero-size block still gets an address
    const std::size_t gerundet = (groesse + ausrichtung - 1) / ausrichtung * ausrichtung;
    if (gerundet < groesse) throw std::bad_alloc();
    void* p = std::aligned_alloc(ausrichtung, gerundet == 0 ? ausrichtung : gerundet);
    if (p == nullptr) throw std::bad_alloc();
    m_daten = static_cast<std::byte*>(p);
}

Puffer::~Puffer() {
    if (m_abgebildet > 0) ::munmap(m_daten, m_abgebildet);
    else std::free(m_daten);
}

void Puffer::beruehre() const {
    const volatile std::byte* p = m_daten;
    for (std::size_t i = 0; i < m_groesse; i += kleineSeite) (void)p[i];
}

}  // namespace tessora::onnx
