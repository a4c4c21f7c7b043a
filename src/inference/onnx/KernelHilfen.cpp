/*
 * Gives the kernels their shared checks and shape arithmetic, and the copy loop for tensors read
 * through strides. Failed checks throw KernelFehler, so a kernel calls them before it reads
 * elements. Broadcasting takes two steps: ausstrahlen() finds the common shape, then
 * ausgerichtet() turns an operand's own strides from schritte() into strides under that shape. A
 * Gitter built from such strides is what kopiereGeschritten() walks.
 */
#include "inference/onnx/KernelHilfen.h"

#include <cstring>

namespace tessora::onnx {

bool hatAvx2() {
    // The static is initialised once, even when several threads arrive together, so the processor
    // is queried a single time.
    static const bool hat = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return hat;
}

std::string formText(const Form& form) {
    std::string text = "[";
    for (std::size_t i = 0; i < form.size(); ++i) {
        if (i > 0) text += ",";
        text += std::to_string(form[i]);
    }
    return text + "]";
}

void verlangeTyp(const Tensor& t, ElementTyp typ, std::string_view wofuer) {
    if (t.typ() != typ)
        throw KernelFehler(std::string(wofuer) + " muss " + std::string(typName(typ)) +
                           " sein, nicht " + std::string(typName(t.typ())));
}

void verlangeGleichenTyp(const Tensor& a, const Tensor& b, std::string_view wofuer) {
    if (a.typ() != b.typ())
        throw KernelFehler(std::string(wofuer) + ": Elementtypen " + std::string(typName(a.typ())) +
                           " und " + std::string(typName(b.typ())) + " passen nicht zusammen");
}

void verlangeFloat(const Tensor& t, std::string_view wofuer) {
    if (t.typ() != ElementTyp::float32)
        throw KernelFehler(std::string(wofuer) + " rechnet nur mit float32, nicht mit " +
                               std::string(typName(t.typ())),
                           true);
}

std::int64_t achse(std::int64_t wert, std::size_t rang, std::string_view wofuer,
                   bool biseinschliesslich) {
    const auto r = static_cast<std::int64_t>(rang);
    // With rank 3, -1 becomes 2 and 3 is refused; with biseinschliesslich 3 is accepted too and
    // returned unchanged.
    const std::int64_t oben = biseinschliesslich ? r : r - 1;
    if (wert < -r || wert > oben)
        throw KernelFehler(std::string(wofuer) + " " + std::to_string(wert) +
                           " liegt außerhalb des Rangs " + std::to_string(rang));
    return wert < 0 ? wert + r : wert;
}

std::vector<std::int64_t> ganzzahlen(const Tensor& t, std::string_view wofuer) {
    // Rank 0 passes too, so a scalar comes back as a list of one value.
    if (t.rang() > 1)
        throw KernelFehler(std::string(wofuer) + " muss eindimensional sein, nicht " +
                           formText(t.form()));
    if (t.typ() == ElementTyp::int64) {
        auto w = t.werte<std::int64_t>();
        return {w.begin(), w.end()};
    }
    if (t.typ() == ElementTyp::int32) {
        auto w = t.werte<std::int32_t>();
        return {w.begin(), w.end()};
    }
    throw KernelFehler(std::string(wofuer) + " muss int32 oder int64 sein, nicht " +
                       std::string(typName(t.typ())));
}

std::vector<std::int64_t> schritte(const Form& form) {
    std::vector<std::int64_t> s(form.size());
    std::int64_t schritt = 1;
    // Runs from the last axis to the first: {2,3,4} gives {12,4,1}. A dimension of 0 makes each
    // stride before it 0.
    for (std::size_t d = form.size(); d-- > 0;) {
        s[d] = schritt;
        schritt *= form[d];
    }
    return s;
}

Form ausstrahlen(const Form& a, const Form& b) {
    const std::size_t r = std::max(a.size(), b.size());
    Form ziel(r);
    for (std::size_t i = 0; i < r; ++i) {
        // The shorter shape counts as padded with 1s in front: {3,1} against {2,1,4} is compared
        // as {1,3,1} and gives {2,3,4}.
        const std::int64_t da = i < r - a.size() ? 1 : a[i - (r - a.size())];
        const std::int64_t db = i < r - b.size() ? 1 : b[i - (r - b.size())];
        if (da != db && da != 1 && db != 1)
            throw KernelFehler("Formen " + formText(a) + " und " + formText(b) +
                               " passen nicht zusammen");
        // Taking the other side when da is 1, rather than the larger of the two, lets 1 against 0
        // give 0.
        ziel[i] = da == 1 ? db : da;
    }
    return ziel;
}

std::vector<std::int64_t> ausgerichtet(const Form& form, const Form& ziel) {
    const auto eigene = schritte(form);
    std::vector<std::int64_t> s(ziel.size(), 0);
    // ziel needs at least the rank of form, or this unsigned difference wraps. {3,1} under {2,3,4}
    // gives {0,1,0}.
    const std::size_t versatz = ziel.size() - form.size();
    for (std::size_t i = 0; i < form.size(); ++i)
        s[versatz + i] = form[i] == 1 ? 0 : eigene[i];
    return s;
}

void kopiereGeschritten(const Tensor& quelle, const Gitter<1>& g, Tensor& ziel,
                        Rechenkontext& kontext) {
    mitBreite(quelle.typ(), [&]<class T>(Typ<T>) {
        const T* q = roh<T>(quelle);
        T* z = roh<T>(ziel);
        durchlaufe(g, kontext, [&](const auto& off, std::int64_t o, std::int64_t n,
                                   const auto& innen) {
            const T* von = q + off[0];
            T* nach = z + o;
            if (innen[0] == 1) {
                std::memcpy(nach, von, static_cast<std::size_t>(n) * sizeof(T));
            } else if (innen[0] == 0) {
                // Stride 0 repeats one source element along the row, as on a broadcast axis;
                // negative strides go to the loop below.
                std::fill(nach, nach + n, *von);
            } else {
                for (std::int64_t i = 0; i < n; ++i) nach[i] = von[i * innen[0]];
            }
        });
    });
}

}  // namespace tessora::onnx
