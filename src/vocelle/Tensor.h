#pragma once
// A tensor as the engine hands it to a model and takes it back: element type, shape and the raw
// row-major bytes in native order. Outputs the engine does not look into (the text embedding)
// pass through in this form unchanged. Thread: any; a plain value.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace tessora::vocelle {

enum class Elementtyp { float32, int64, int32, boolean };

struct Tensor {
    Elementtyp typ = Elementtyp::float32;
    std::vector<std::int64_t> form;
    std::vector<std::byte> daten;

    static Tensor floats(std::vector<std::int64_t> form, std::span<const float> werte) {
        return {Elementtyp::float32, std::move(form), kopie(werte)};
    }
    static Tensor int64s(std::vector<std::int64_t> form, std::span<const std::int64_t> werte) {
        return {Elementtyp::int64, std::move(form), kopie(werte)};
    }

    // The bytes taken as consecutive floats, whatever the element type; a remainder short of
    // four bytes is dropped.
    std::vector<float> alsFloats() const {
        std::vector<float> werte(daten.size() / sizeof(float));
        if (!werte.empty()) std::memcpy(werte.data(), daten.data(), werte.size() * sizeof(float));
        return werte;
    }

private:
    template <class T>
    static std::vector<std::byte> kopie(std::span<const T> werte) {
        std::vector<std::byte> bytes(werte.size_bytes());
        if (!bytes.empty()) std::memcpy(bytes.data(), werte.data(), bytes.size());
        return bytes;
    }
};

}  // namespace tessora::vocelle
