#pragma once
// The memory under tensors: one 64-byte aligned block of a fixed size, contents uninitialised.
// Tensors share a Puffer through shared_ptr; a run hands blocks it no longer needs back to its
// Rechenkontext for the next tensor. Thread: whoever holds it.

#include <cstddef>
#include <memory>

namespace tessora::onnx {

class Puffer {
public:
    // Throws std::bad_alloc when the memory is not there.
    explicit Puffer(std::size_t groesse);
    Puffer(const Puffer&) = delete;
    Puffer& operator=(const Puffer&) = delete;

    std::byte* daten() { return m_daten.get(); }
    std::size_t groesse() const { return m_groesse; }

private:
    struct Freigabe {
        void operator()(std::byte* p) const;
    };
    std::unique_ptr<std::byte, Freigabe> m_daten;
    std::size_t m_groesse;
};

}  // namespace tessora::onnx
