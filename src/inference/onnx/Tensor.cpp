/*
 * Keeps a tensor's type, shape, element count and data pointer in step with a buffer that several
 * tensors may share. A shape must pass the overflow-checked count before a buffer is sized from it
 * or compared with it. Copying and reshaping only add an owner to the buffer; the bytes are
 * duplicated in macheEigen, at the first mutable access while other owners exist.
 */
#include "inference/onnx/Tensor.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "inference/onnx/Puffer.h"

namespace tessora::onnx {

std::string_view typName(ElementTyp typ) {
    switch (typ) {
    case ElementTyp::float32: return "float32";
    case ElementTyp::int32: return "int32";
    case ElementTyp::int64: return "int64";
    case ElementTyp::boolean: return "bool";
    }
    return "?";
}

std::size_t elementGroesse(ElementTyp typ) {
    switch (typ) {
    case ElementTyp::float32: return 4;
    case ElementTyp::int32: return 4;
    case ElementTyp::int64: return 8;
    case ElementTyp::boolean: return 1;
    }
    return 1;
}

std::optional<std::int64_t> elementAnzahl(const Form& form) {
    if (form.size() > hoechsterRang) return std::nullopt;
    // eight bytes per element at most, so the byte count of any type fits
    constexpr std::int64_t grenze = std::numeric_limits<std::int64_t>::max() / 8;
    std::int64_t anzahl = 1;
    for (std::int64_t d : form) {
        if (d < 0) return std::nullopt;
        // Dividing the limit keeps the product itself from overflowing. For [2^40, 2^20] the limit
        // 2^60-1 divided by 2^20 gives 2^40-1, less than the 2^40 counted so far, so the shape is
        // refused. A zero dimension skips the division. With no dimensions the count stays 1, a
        // scalar.
        if (d != 0 && anzahl > grenze / d) return std::nullopt;
        anzahl *= d;
    }
    return anzahl;
}

namespace {

std::int64_t gepruefteAnzahl(const Form& form) {
    const auto anzahl = elementAnzahl(form);
    if (!anzahl) throw std::invalid_argument("Tensor: ungültige Form");
    return *anzahl;
}

}  // namespace

// In the move constructor the new object still holds its default members, so the swap leaves the
// source empty.
void Tensor::tausche(Tensor& other) noexcept {
    std::swap(m_typ, other.m_typ);
    m_form.swap(other.m_form);
    std::swap(m_anzahl, other.m_anzahl);
    m_puffer.swap(other.m_puffer);
    std::swap(m_daten, other.m_daten);
}

Tensor::Tensor(ElementTyp typ, Form form)
    : m_typ(typ), m_form(std::move(form)), m_anzahl(gepruefteAnzahl(m_form)) {
    // The count was taken from m_form, since `form` is already moved from; this relies on m_form
    // being declared before m_anzahl.
    m_puffer = std::make_shared<Puffer>(bytes());
    m_daten = m_puffer->daten();
    std::memset(m_daten, 0, bytes());
}

Tensor::Tensor(ElementTyp typ, Form form, std::shared_ptr<Puffer> puffer)
    : m_typ(typ), m_form(std::move(form)), m_anzahl(gepruefteAnzahl(m_form)),
      m_puffer(std::move(puffer)) {
    if (!m_puffer || m_puffer->groesse() < bytes())
        throw std::invalid_argument("Tensor: Puffer zu klein");
    m_daten = m_puffer->daten();
}

template <class T>
Tensor Tensor::aus(Form form, const std::vector<T>& werte) {
    Tensor t(typVon<T>(), std::move(form));
    if (static_cast<std::size_t>(t.anzahl()) != werte.size())
        throw std::invalid_argument("Tensor: Werte passen nicht zur Form");
    // std::vector<bool> packs its values into bits, so there is no array of bools to copy from.
    if constexpr (std::is_same_v<T, bool>) {
        auto ziel = t.werte<bool>();
        for (std::size_t i = 0; i < werte.size(); ++i) ziel[i] = werte[i];
    } else if (!werte.empty()) {
        std::memcpy(t.m_daten, werte.data(), t.bytes());
    }
    return t;
}

template Tensor Tensor::aus<float>(Form, const std::vector<float>&);
template Tensor Tensor::aus<std::int32_t>(Form, const std::vector<std::int32_t>&);
template Tensor Tensor::aus<std::int64_t>(Form, const std::vector<std::int64_t>&);
template Tensor Tensor::aus<bool>(Form, const std::vector<bool>&);

std::vector<float> Tensor::alsFloats() const {
    // The bits are reinterpreted, not converted: three int64 values give six floats, five bools
    // give one.
    std::vector<float> werte(bytes() / sizeof(float));
    if (!werte.empty()) std::memcpy(werte.data(), m_daten, werte.size() * sizeof(float));
    return werte;
}

Tensor Tensor::mitForm(Form form) const {
    // [2, 6] may become [3, 4], both 12 elements; the row-major order of the data stays.
    const std::int64_t anzahl = gepruefteAnzahl(form);
    if (anzahl != m_anzahl) throw std::invalid_argument("Tensor: andere Elementzahl");
    Tensor t = *this;
    t.m_form = std::move(form);
    return t;
}

void Tensor::pruefeTyp(ElementTyp erwartet) const {
    // a span of the wrong width would reach past the buffer
    if (erwartet != m_typ)
        throw std::invalid_argument("Tensor: Zugriff als " + std::string(typName(erwartet)) +
                                    " auf " + std::string(typName(m_typ)));
}

void Tensor::macheEigen() {
    if (!m_puffer || m_puffer.use_count() == 1) return;
    // Pointers and spans taken earlier still refer to the old buffer.
    auto eigen = std::make_shared<Puffer>(bytes());
    std::memcpy(eigen->daten(), m_daten, bytes());
    m_puffer = std::move(eigen);
    m_daten = m_puffer->daten();
}

}  // namespace tessora::onnx
