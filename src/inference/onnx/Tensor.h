#pragma once
// The interpreter's tensor: element type, shape and row-major data (last index fastest) in one
// 64-byte aligned buffer. Copies share the buffer; writing through a shared tensor copies it first,
// so a caller never changes a model's weights or another caller's result. A plain value; one
// tensor object is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessora::onnx {

// The element types the interpreter computes with; bool is one byte holding 0 or 1.
enum class ElementTyp { float32, int32, int64, boolean };

// "float32", "int32", "int64", "bool".
std::string_view typName(ElementTyp typ);
std::size_t elementGroesse(ElementTyp typ);

using Form = std::vector<std::int64_t>;

// Higher ranks are refused wherever a shape enters the interpreter.
inline constexpr std::size_t hoechsterRang = 8;

// The element count of `form`, or nothing for a negative dimension, a rank above hoechsterRang
// or a count whose bytes would not fit in memory at the widest element type.
std::optional<std::int64_t> elementAnzahl(const Form& form);

template <class T>
constexpr ElementTyp typVon() {
    if constexpr (std::is_same_v<T, float>) return ElementTyp::float32;
    else if constexpr (std::is_same_v<T, std::int32_t>) return ElementTyp::int32;
    else if constexpr (std::is_same_v<T, std::int64_t>) return ElementTyp::int64;
    else if constexpr (std::is_same_v<T, bool>) return ElementTyp::boolean;
    else static_assert(sizeof(T) == 0, "float, int32_t, int64_t or bool");
}

class Puffer;

class Tensor {
public:
    // An empty float32 tensor of shape [0]; a tensor moved from is left so.
    Tensor() = default;
    Tensor(const Tensor&) = default;
    Tensor& operator=(const Tensor&) = default;
    Tensor(Tensor&& other) noexcept { tausche(other); }
    Tensor& operator=(Tensor&& other) noexcept {
        Tensor weg;
        weg.tausche(other);
        tausche(weg);
        return *this;
    }
    // Zero-filled. Throws std::invalid_argument for a shape elementAnzahl refuses.
    Tensor(ElementTyp typ, Form form);
    // Takes the values as they are; throws std::invalid_argument when they do not fill `form`.
    template <class T>
    static Tensor aus(Form form, const std::vector<T>& werte);

    ElementTyp typ() const { return m_typ; }
    const Form& form() const { return m_form; }
    std::size_t rang() const { return m_form.size(); }
    std::int64_t anzahl() const { return m_anzahl; }
    std::size_t bytes() const { return static_cast<std::size_t>(m_anzahl) * elementGroesse(m_typ); }

    // The values as T, which must be the element type's own (else std::invalid_argument).
    template <class T>
    std::span<const T> werte() const {
        pruefeTyp(typVon<T>());
        return {reinterpret_cast<const T*>(m_daten), static_cast<std::size_t>(m_anzahl)};
    }
    template <class T>
    std::span<T> werte() {
        pruefeTyp(typVon<T>());
        macheEigen();
        return {reinterpret_cast<T*>(m_daten), static_cast<std::size_t>(m_anzahl)};
    }

    std::span<const std::byte> roheBytes() const { return {m_daten, bytes()}; }
    std::span<std::byte> roheBytes() {
        macheEigen();
        return {m_daten, bytes()};
    }

    // The raw bytes taken as consecutive 32-bit floats; a remainder of fewer than 4 bytes is
    // dropped. This is how a model's output is read whatever its element type.
    std::vector<float> alsFloats() const;

    // Internal: a tensor over a buffer of at least the shape's bytes, and the same data under
    // another shape of equal element count (shares the buffer).
    Tensor(ElementTyp typ, Form form, std::shared_ptr<Puffer> puffer);
    Tensor mitForm(Form form) const;
    const std::shared_ptr<Puffer>& puffer() const { return m_puffer; }

private:
    void pruefeTyp(ElementTyp erwartet) const;
    void tausche(Tensor& other) noexcept;
    void macheEigen();

    ElementTyp m_typ = ElementTyp::float32;
    Form m_form{0};
    std::int64_t m_anzahl = 0;
    std::shared_ptr<Puffer> m_puffer;
    std::byte* m_daten = nullptr;
};

extern template Tensor Tensor::aus<float>(Form, const std::vector<float>&);
extern template Tensor Tensor::aus<std::int32_t>(Form, const std::vector<std::int32_t>&);
extern template Tensor Tensor::aus<std::int64_t>(Form, const std::vector<std::int64_t>&);
extern template Tensor Tensor::aus<bool>(Form, const std::vector<bool>&);

}  // namespace tessora::onnx
