// Operators that make tensors from shapes and values: Constant, ConstantOfShape, Shape, Range,
// Expand, Tile, Pad and Cast.

#include <cmath>
#include <cstring>

#include "inference/onnx/Kernel.h"
#include "inference/onnx/KernelHilfen.h"
#include "inference/onnx/TensorLeser.h"

namespace tessora::onnx {

namespace {

// The ONNX element type codes Cast may convert to.
std::optional<ElementTyp> typAusCode(std::int64_t code) {
    // An unknown code comes back as nullopt rather than as an exception, so pruefeCast can word
    // the error and cast can dereference the result once that check has passed.
    switch (code) {
    case 1: return ElementTyp::float32;
    case 6: return ElementTyp::int32;
    case 7: return ElementTyp::int64;
    case 9: return ElementTyp::boolean;
    default: return std::nullopt;
    }
}

// Text values are refused first with their own message. After that, exactly one attribute whose
// name begins with "value" must be present, which is what lets constant take the first one it
// finds without looking for conflicts.
void pruefeConstant(const Knoten& k) {
    if (k.hat("value_string") || k.hat("value_strings"))
        throw KernelFehler("Constant mit Text wird nicht unterstützt", true);
    int werte = 0;
    for (const auto& [name, attribut] : k.attribute) werte += name.starts_with("value") ? 1 : 0;
    if (werte != 1) throw KernelFehler("Constant braucht genau einen Wert");
}

// Relies on pruefeConstant: with exactly one non-text value present, the order of the tests does
// not matter. The single-number forms get the empty form {}, a scalar of rank 0, while the list
// forms become a tensor of rank 1 whose one dimension is the list length.
void constant(const KernelAufruf& a) {
    const Knoten& k = a.knoten;
    if (const Attribut* t = k.attribut("value")) a.aus[0] = *t->tensor;
    else if (const Attribut* f = k.attribut("value_float"))
        a.aus[0] = Tensor::aus<float>({}, {f->gleit});
    else if (const Attribut* fs = k.attribut("value_floats"))
        a.aus[0] = Tensor::aus<float>({static_cast<std::int64_t>(fs->gleite.size())}, fs->gleite);
    else if (const Attribut* i = k.attribut("value_int"))
        a.aus[0] = Tensor::aus<std::int64_t>({}, {i->ganz});
    else if (const Attribut* is = k.attribut("value_ints"))
        a.aus[0] = Tensor::aus<std::int64_t>({static_cast<std::int64_t>(is->ganze.size())}, is->ganze);
}

// constantOfShape copies one element out of the raw bytes of value, so the tensor has to hold
// exactly one. Leaving the attribute out is fine and selects the float32 zero.
void pruefeConstantOfShape(const Knoten& k) {
    if (const Attribut* t = k.attribut("value"); t && t->tensor->anzahl() != 1)
        throw KernelFehler("ConstantOfShape: value muss genau ein Element haben");
}

void constantOfShape(const KernelAufruf& a) {
    // The elements of the input are the dimensions of the output: an input holding 2 and 3 gives a
    // 2x3 tensor, and an empty input gives an empty form, that is a scalar.
    const auto werte = ganzzahlen(a.e(0), "ConstantOfShape-Form");
    const Form form(werte.begin(), werte.end());
    const Attribut* wert = a.knoten.attribut("value");
    const ElementTyp typ = wert ? wert->tensor->typ() : ElementTyp::float32;
    Tensor& y = a.aus[0] = a.kontext.neu(typ, form);
    mitBreite(typ, [&]<class T>(Typ<T>) {
        T fuellung{};
        // The fill value is moved as bytes and never computed with, so T has to match the element
        // size but not its meaning. Without the attribute the zeroed T stands, whose bytes also
        // read as 0.0f.
        if (wert) std::memcpy(&fuellung, wert->tensor->roheBytes().data(), sizeof(T));
        T* p = roh<T>(y);
        std::fill(p, p + y.anzahl(), fuellung);
    });
}

void shape(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    const auto r = static_cast<std::int64_t>(x.rang());
    // A negative bound counts from the end, and the result is then clamped to 0..r so that the
    // iterators built from it stay inside the form. With rank 4, start = -2 becomes 2 and a
    // missing end becomes 4, which selects the last two dimensions.
    const auto grenze = [r](std::int64_t w) { return std::clamp<std::int64_t>(w < 0 ? w + r : w, 0, r); };
    const std::int64_t von = grenze(a.knoten.ganz("start", 0));
    const std::int64_t bis = grenze(a.knoten.ganz("end", r));
    // With start behind end, say 3 and 1, the max makes both iterators equal, so the result is an
    // empty list instead of a reversed iterator range.
    const std::vector<std::int64_t> dims(x.form().begin() + von,
                                         x.form().begin() + std::max(von, bis));
    a.aus[0] = Tensor::aus<std::int64_t>({static_cast<std::int64_t>(dims.size())}, dims);
}

template <class T>
std::int64_t rangeLaenge(T start, T grenze, T delta) {
    // The count is the distance divided by the step, rounded up, because the limit itself is
    // excluded: from 0 to 10 in steps of 3 gives ceil(3.33) = 4 elements, 0, 3, 6 and 9.
    if constexpr (std::is_floating_point_v<T>) {
        const T n = std::ceil((grenze - start) / delta);
        if (!(n >= 0)) return 0;  // also NaN
        // Has to come before the cast, since converting a floating value that int64 cannot hold is
        // undefined. An infinite count ends here as well.
        if (n > static_cast<T>(std::numeric_limits<std::int64_t>::max() / 8))
            throw KernelFehler("Range: zu viele Elemente");
        return static_cast<std::int64_t>(n);
    } else {
        // the difference of two int64 values may not fit int64; long double holds it exactly
        // enough to decide, and the count is checked against memory anyway
        const long double n = std::ceil((static_cast<long double>(grenze) - start) / delta);
        // A step pointing away from the limit makes the quotient negative and the range empty. A
        // falling range works because both signs cancel: from 5 to 0 by -2 gives ceil(2.5) = 3
        // elements, 5, 3 and 1.
        if (n <= 0) return 0;
        if (n > static_cast<long double>(std::numeric_limits<std::int64_t>::max() / 8))
            throw KernelFehler("Range: zu viele Elemente");
        return static_cast<std::int64_t>(n);
    }
}

void range(const KernelAufruf& a) {
    const Tensor& start = a.e(0);
    // All three inputs are read below as the same T, chosen from the type of start alone, so the
    // other two must agree with it.
    verlangeGleichenTyp(start, a.e(1), "Range");
    verlangeGleichenTyp(start, a.e(2), "Range");
    mitZahlTyp(start.typ(), "Range", [&]<class T>(Typ<T>) {
        const T von = einzelwert<T>(start, "Range-Anfang");
        const T bis = einzelwert<T>(a.e(1), "Range-Grenze");
        const T delta = einzelwert<T>(a.e(2), "Range-Schritt");
        // Must precede rangeLaenge, which divides by the step.
        if (delta == 0) throw KernelFehler("Range: Schritt 0");
        const std::int64_t n = rangeLaenge(von, bis, delta);
        Tensor& y = a.aus[0] = a.kontext.neu(start.typ(), {n});
        T* p = y.werte<T>().data();
        for (std::int64_t i = 0; i < n; ++i) {
            if constexpr (std::is_floating_point_v<T>) {
                // Each element is computed from its index instead of from its predecessor, so
                // rounding errors do not add up along the range.
                p[i] = von + static_cast<T>(i) * delta;
            } else {
                using U = std::make_unsigned_t<T>;
                // The product may leave T although the sum fits, and signed overflow is undefined,
                // so the arithmetic runs in the unsigned type, where it wraps. For int32 with
                // start -2147483648, step 1073741824 and i = 3, the product 3221225472 exceeds
                // int32, yet the sum wraps to the correct 1073741824.
                p[i] = static_cast<T>(static_cast<U>(von) + static_cast<U>(i) * static_cast<U>(delta));
            }
        }
    });
}

void expand(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    const auto werte = ganzzahlen(a.e(1), "Expand-Form");
    // The output form is the broadcast of both forms, not simply the requested one: input {3, 1}
    // with request {2, 1, 4} gives {2, 3, 4}.
    const Form form = ausstrahlen(x.form(), Form(werte.begin(), werte.end()));
    Tensor& y = a.aus[0] = a.kontext.neu(x.typ(), form);
    kopiereGeschritten(x, gitter<1>(form, {ausgerichtet(x.form(), form)}), y, a.kontext);
}

// Builds the output row by row along the last axis. For each output row the outer coordinates are
// folded back onto the input to find the source row, which is then copied as often as the last
// axis repeats.
void tile(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    const auto wiederholungen = ganzzahlen(a.e(1), "Tile-Wiederholungen");
    const std::size_t r = x.rang();
    if (wiederholungen.size() != r)
        throw KernelFehler("Tile: " + std::to_string(wiederholungen.size()) +
                           " Wiederholungen für Rang " + std::to_string(r));
    Form form(r);
    for (std::size_t d = 0; d < r; ++d) {
        if (wiederholungen[d] < 0) throw KernelFehler("Tile: negative Wiederholung");
        form[d] = x.form()[d] * wiederholungen[d];
    }
    Tensor& y = a.aus[0] = a.kontext.neu(x.typ(), form);
    // Must come before the divisions by form[r - 1] below, which is 0 when the last axis is empty.
    // It also ensures that the modulo by the input dimensions never meets a 0.
    if (y.anzahl() == 0) return;
    // A scalar has no last axis, and r - 1 would wrap around in the unsigned type.
    if (r == 0) {
        std::memcpy(y.roheBytes().data(), x.roheBytes().data(), x.bytes());
        return;
    }
    const std::int64_t innen = x.form()[r - 1];
    const std::int64_t zeilen = y.anzahl() / form[r - 1];
    const auto eigene = schritte(x.form());
    mitBreite(x.typ(), [&]<class T>(Typ<T>) {
        const T* px = roh<T>(x);
        T* py = roh<T>(y);
        // The work is split by rows, so the grain, counted in elements, is converted to rows and
        // kept at 1 or more for long rows.
        a.kontext.parallel(zeilen, std::max<std::int64_t>(1, koernung / form[r - 1]),
                           [&](std::int64_t von, std::int64_t bis) {
            for (std::int64_t z = von; z < bis; ++z) {
                std::int64_t rest = z;
                std::int64_t quelle = 0;
                // Peels the outer coordinates off the row number, from axis r - 2 down to 0; with
                // rank 1 the loop does not run and the source stays 0. For input {2, 3} repeated
                // {2, 2} the output is {4, 6}: row z = 3 gives 3 % 4 % 2 = 1, times stride 3, so
                // it reads from element 3, the second input row.
                for (std::size_t d = r - 1; d-- > 0;) {
                    quelle += (rest % form[d]) % x.form()[d] * eigene[d];
                    rest /= form[d];
                }
                T* ziel = py + z * form[r - 1];
                for (std::int64_t w = 0; w < wiederholungen[r - 1]; ++w)
                    std::memcpy(ziel + w * innen, px + quelle, static_cast<std::size_t>(innen) * sizeof(T));
            }
        });
    });
}

enum class PadModus { konstant, spiegeln, rand };

// pad treats any mode other than reflect and edge as constant, so an unknown mode has to be
// stopped here or it would silently pad with the constant.
void pruefePad(const Knoten& k) {
    const auto modus = k.text("mode", "constant");
    if (modus != "constant" && modus != "reflect" && modus != "edge")
        throw KernelFehler("Pad-Modus „" + std::string(modus) + "“ wird nicht unterstützt", true);
}

// Where output index o of an axis reads its input, or -1 for the padding constant.
std::vector<std::int64_t> padQuellen(std::int64_t dim, std::int64_t vorn, std::int64_t laenge,
                                     PadModus modus) {
    // The length must not be negative, because it is cast to an unsigned size; pad checks that
    // before calling.
    std::vector<std::int64_t> quelle(static_cast<std::size_t>(laenge));
    for (std::int64_t o = 0; o < laenge; ++o) {
        // A negative vorn crops instead of padding: with -1, output index 0 reads input index 1.
        std::int64_t i = o - vorn;
        if (i < 0 || i >= dim) {
            if (modus == PadModus::konstant) {
                i = -1;
            } else if (dim == 0) {
                throw KernelFehler("Pad: eine leere Achse lässt sich nur mit einer Konstante auffüllen");
            } else if (modus == PadModus::rand) {
                i = std::clamp<std::int64_t>(i, 0, dim - 1);
            } else if (dim == 1) {
                // With a single element the period below would be 0 and the modulo undefined.
                i = 0;
            } else {
                // mirrored at the first and last element, as often as the padding needs
                const std::int64_t periode = 2 * (dim - 1);
                // The remainder of a negative number is negative in C++, hence the added period
                // and second modulo. With dim = 4 and two elements in front, o = 0 gives i = -2
                // and a period of 6; that becomes 4, lies past the end and is folded to 6 - 4 = 2.
                // The axis thus starts 2, 1, 0, 1.
                i = ((i % periode) + periode) % periode;
                if (i >= dim) i = periode - i;
            }
        }
        quelle[static_cast<std::size_t>(o)] = i;
    }
    return quelle;
}

// Works out a source index table per axis first, then fills the output row by row from these
// tables. Padding, cropping and the mode are therefore settled in padQuellen, and the copy loop
// just has to tell -1 from a real index.
void pad(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    const std::size_t r = x.rang();
    std::vector<std::int64_t> pads;
    // From opset 11 on the borders are an input, before that an attribute. Both list the front
    // borders of all axes first and then the back ones, so axis d uses pads[d] and pads[d + r].
    if (a.knoten.opset >= 11) pads = ganzzahlen(a.e(1), "Pad-Ränder");
    else pads = a.knoten.ganze("pads");
    if (pads.size() != 2 * r)
        throw KernelFehler("Pad: " + std::to_string(pads.size()) + " Ränder für Rang " +
                           std::to_string(r));
    const auto text = a.knoten.text("mode", "constant");
    const PadModus modus = text == "reflect" ? PadModus::spiegeln
                           : text == "edge"  ? PadModus::rand
                                             : PadModus::konstant;
    Form form(r);
    std::vector<std::vector<std::int64_t>> quellen(r);
    for (std::size_t d = 0; d < r; ++d) {
        form[d] = x.form()[d] + pads[d] + pads[d + r];
        // Borders may be negative, so 5 elements with -1 and 2 give 6, but a negative total has to
        // be refused before it reaches padQuellen.
        if (form[d] < 0) throw KernelFehler("Pad: Ränder schneiden mehr ab, als da ist");
        quellen[d] = padQuellen(x.form()[d], pads[d], form[d], modus);
    }
    Tensor& y = a.aus[0] = a.kontext.neu(x.typ(), form);
    // Keeps the divisions by the row length and the modulo by the outer dimensions below away from
    // 0.
    if (y.anzahl() == 0) return;
    mitTyp(x.typ(), [&]<class T>(Typ<T>) {
        T konstante{};
        // From opset 11 on the constant is an optional third input of the same type as the data;
        // if it is absent, the zero from above stays. Older models carry it as a float attribute,
        // which is converted to T.
        if (a.knoten.opset >= 11 && a.hatEingabe(2)) {
            verlangeGleichenTyp(x, a.e(2), "Pad");
            konstante = einzelwert<T>(a.e(2), "Pad-Wert");
        } else if (a.knoten.opset < 11) {
            konstante = wandle<T>(a.knoten.gleit("value", 0.0f));
        }
        const T* px = x.werte<T>().data();
        T* py = y.werte<T>().data();
        if (r == 0) {
            py[0] = px[0];
            return;
        }
        const auto eigene = schritte(x.form());
        const std::int64_t laenge = form[r - 1];
        const auto& letzte = quellen[r - 1];
        a.kontext.parallel(y.anzahl() / laenge, std::max<std::int64_t>(1, koernung / laenge),
                           [&](std::int64_t von, std::int64_t bis) {
            for (std::int64_t z = von; z < bis; ++z) {
                T* ziel = py + z * laenge;
                std::int64_t rest = z;
                std::int64_t quelle = 0;
                bool drin = true;
                for (std::size_t d = r - 1; d-- > 0;) {
                    const std::int64_t q = quellen[d][static_cast<std::size_t>(rest % form[d])];
                    rest /= form[d];
                    // One outer coordinate in the padding puts the whole row outside the input.
                    // The -1 also spoils the offset in quelle, so it must not be used for such a
                    // row.
                    if (q < 0) drin = false;
                    quelle += q * eigene[d];
                }
                if (!drin) {
                    std::fill(ziel, ziel + laenge, konstante);
                    continue;
                }
                // For a 2x3 input with pads {1, 0, 0, 1} the output is 3x4. Row 0 is all constant;
                // row 2 maps to input row 1, so quelle is 3, and it reads elements 3 to 5 followed
                // by one constant.
                for (std::int64_t o = 0; o < laenge; ++o) {
                    const std::int64_t q = letzte[static_cast<std::size_t>(o)];
                    ziel[o] = q < 0 ? konstante : px[quelle + q];
                }
            }
        });
    });
}

void pruefeCast(const Knoten& k) {
    // The default 0 is not a known code, so a missing target type is refused like an unsupported
    // one.
    const std::int64_t code = k.ganz("to", 0);
    if (!typAusCode(code))
        throw KernelFehler("Cast nach Elementtyp " + onnxTypName(static_cast<int>(code)) +
                               " wird nicht unterstützt",
                           true);
}

void cast(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    const ElementTyp ziel = *typAusCode(a.knoten.ganz("to", 0));
    // With equal types there is nothing to convert, so the element loop is skipped.
    if (ziel == x.typ()) {
        a.aus[0] = x;
        return;
    }
    Tensor& y = a.aus[0] = a.kontext.neu(ziel, x.form());
    // Two nested dispatches fix the source type Q and the target type Z before the loop, so the
    // type is not looked up per element.
    mitTyp(x.typ(), [&]<class Q>(Typ<Q>) {
        mitTyp(ziel, [&]<class Z>(Typ<Z>) {
            const Q* px = x.werte<Q>().data();
            Z* py = y.werte<Z>().data();
            a.kontext.parallel(x.anzahl(), koernung, [&](std::int64_t von, std::int64_t bis) {
                for (std::int64_t i = von; i < bis; ++i) py[i] = wandle<Z>(px[i]);
            });
        });
    });
}

constexpr AttributRegel constantAttribute[] = {
    {"value", AttributArt::tensor},
    {"value_float", AttributArt::gleit, false, 12},
    {"value_floats", AttributArt::gleite, false, 12},
    {"value_int", AttributArt::ganz, false, 12},
    {"value_ints", AttributArt::ganze, false, 12},
    {"value_string", AttributArt::text, false, 12},
    {"value_strings", AttributArt::texte, false, 12}};
constexpr AttributRegel constantOfShapeAttribute[] = {{"value", AttributArt::tensor}};
constexpr AttributRegel shapeAttribute[] = {{"start", AttributArt::ganz, false, 15},
                                            {"end", AttributArt::ganz, false, 15}};
// Up to opset 10 Pad takes its borders and constant as attributes; from 11 on both are inputs,
// which leaves mode as the sole attribute in padAttribute.
constexpr AttributRegel padAltAttribute[] = {{"mode", AttributArt::text},
                                             {"pads", AttributArt::ganze, true},
                                             {"value", AttributArt::gleit}};
constexpr AttributRegel padAttribute[] = {{"mode", AttributArt::text}};
constexpr AttributRegel castAttribute[] = {{"to", AttributArt::ganz, true}};

// Pad has two entries with adjoining opset ranges, 2 to 10 and from 11, because attributes and
// input counts differ. Both run the same pad, which branches on the opset itself, so a change to
// the boundary has to be made in both places.
constexpr KernelEintrag tabelle[] = {
    {.typ = "Constant", .vonOpset = 1, .minEin = 0, .maxEin = 0, .attribute = constantAttribute,
     .pruefe = pruefeConstant, .lauf = constant},
    {.typ = "ConstantOfShape", .vonOpset = 9, .attribute = constantOfShapeAttribute,
     .pruefe = pruefeConstantOfShape, .lauf = constantOfShape},
    {.typ = "Shape", .vonOpset = 1, .attribute = shapeAttribute, .lauf = shape},
    {.typ = "Range", .vonOpset = 11, .minEin = 3, .maxEin = 3, .lauf = range},
    {.typ = "Expand", .vonOpset = 8, .minEin = 2, .maxEin = 2, .lauf = expand},
    {.typ = "Tile", .vonOpset = 6, .minEin = 2, .maxEin = 2, .lauf = tile},
    {.typ = "Pad", .vonOpset = 2, .bisOpset = 10, .attribute = padAltAttribute,
     .pruefe = pruefePad, .lauf = pad},
    {.typ = "Pad", .vonOpset = 11, .minEin = 2, .maxEin = 3, .attribute = padAttribute,
     .pruefe = pruefePad, .lauf = pad},
    {.typ = "Cast", .vonOpset = 6, .attribute = castAttribute, .pruefe = pruefeCast,
     .lauf = cast},
};

}  // namespace

// The span points into a table with static storage, so it stays valid for the whole run.
std::span<const KernelEintrag> erzeugungKernels() { return tabelle; }

}  // namespace tessora::onnx
