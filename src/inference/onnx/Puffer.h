#pragma once
// The memory under tensors: one 64-byte aligned block of a fixed size, contents uninitialised.
// Tensors share a Puffer through shared_ptr; a run hands blocks it no longer needs back to its
// Rechenkontext for the next tensor. Weights ask for large pages: their blocks are kept for the
// session's life and streamed by every run. Thread: whoever holds it.

#include <cstddef>

namespace tessora::onnx {

class Puffer {
public:
    enum class Seiten {
        klein,  // the allocator's, for the short-lived values of a run
        gross,  // 2 MiB pages where the kernel has them, for blocks kept long (weights)
    };

    // Throws std::bad_alloc when the memory is not there.
    explicit Puffer(std::size_t groesse, Seiten seiten = Seiten::klein);
    Puffer(const Puffer&) = delete;
    Puffer& operator=(const Puffer&) = delete;
    ~Puffer();

    std::byte* daten() { return m_daten; }
    std::size_t groesse() const { return m_groesse; }

    // Reads one byte of every page from this thread, so that later readers find the pages
    // already in this process's page tables.
    void beruehre() const;

private:
    std::byte* m_daten = nullptr;
    std::size_t m_groesse;
    std::size_t m_abgebildet = 0;  // the length of our own mapping; 0: from aligned_alloc
};

}  // namespace tessora::onnx
