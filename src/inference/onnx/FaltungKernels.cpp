// Conv and ConvTranspose over any number of spatial axes (pads, strides, dilations, groups):
// the input is unfolded into columns (im2col) and multiplied with the weights by the
// matrix-product backend (Blas.h); Conv spreads many groups (a depthwise convolution) over the
// pool, each part with its own columns, and one group's product by column blocks. The transposed
// convolution multiplies first (by column blocks on the pool) and folds the columns back
// (col2im), one output channel per pool part so no two parts add to one element.

#include <algorithm>
#include <array>
#include <cstring>

#include "inference/onnx/Blas.h"
#include "inference/onnx/Kernel.h"
#include "inference/onnx/KernelHilfen.h"

namespace tessora::onnx {

namespace {

// Sizes along the spatial axes and how input and output positions meet:
// input = output · schritt - anfang + kernindex · dehnung (for ConvTranspose the roles swap).
struct Geometrie {
    // The rank without batch and channels, at least 1 because grundGeometrie refuses ranks below
    // 3. im2col and col2im index axis raum - 1 and rely on it.
    std::size_t raum = 0;
    // ein and kern are filled by grundGeometrie; aus stays empty until conv or convTranspose has
    // settled the padding.
    Form ein, kern, aus;
    // schritt and dehnung are at least 1, so gueltig may divide by a step. anfang and ende are the
    // padding before and after an axis; convTranspose can make them negative when the requested
    // output is larger than the full one.
    std::vector<std::int64_t> schritt, dehnung, anfang, ende;
};

// An empty form gives 1 and a single zero axis gives 0, which the callers use to detect empty
// inputs and outputs.
std::int64_t produkt(const Form& form) {
    std::int64_t p = 1;
    for (std::int64_t d : form) p *= d;
    return p;
}

// Reads one value per axis, or fills in vorgabe when the attribute is absent. The count is checked
// here so that callers can index by axis; "pads" passes 2 · raum because it holds two values per
// axis.
std::vector<std::int64_t> jeAchse(const Knoten& k, std::string_view name, std::size_t raum,
                                  std::int64_t vorgabe, std::int64_t mindestens) {
    if (!k.hat(name)) return std::vector<std::int64_t>(raum, vorgabe);
    auto werte = k.ganze(name);
    if (werte.size() != raum)
        throw KernelFehler(std::string(name) + " hat " + std::to_string(werte.size()) +
                           " Werte für " + std::to_string(raum) + " Achsen");
    for (std::int64_t w : werte)
        if (w < mindestens)
            throw KernelFehler(std::string(name) + " " + std::to_string(w) + " ist zu klein");
    return werte;
}

enum class AutoPad { keins, gueltig, gleichOben, gleichUnten };

// Text it does not know ends up as keins, the same as NOTSET, so explicit pads apply. Refusing
// unknown text is left to pruefeAutoPad, which the kernel table names as the check of both
// operators.
AutoPad autoPad(const Knoten& k) {
    const auto text = k.text("auto_pad", "NOTSET");
    if (text == "VALID") return AutoPad::gueltig;
    if (text == "SAME_UPPER") return AutoPad::gleichOben;
    if (text == "SAME_LOWER") return AutoPad::gleichUnten;
    return AutoPad::keins;
}

void pruefeAutoPad(const Knoten& k) {
    const auto text = k.text("auto_pad", "NOTSET");
    if (text != "NOTSET" && text != "VALID" && text != "SAME_UPPER" && text != "SAME_LOWER")
        throw KernelFehler("auto_pad „" + std::string(text) + "“ ist unbekannt");
}

// Shared checks of both convolutions: rank, kernel_shape, strides, dilations and pads.
Geometrie grundGeometrie(const Knoten& k, const Tensor& x, const Tensor& w) {
    verlangeFloat(x, k.typ);
    verlangeFloat(w, k.typ);
    // Rank 3 is batch, channels and one spatial axis. Equal ranks make the kernel have as many
    // axes as the image.
    if (x.rang() < 3 || w.rang() != x.rang())
        throw KernelFehler(k.typ + ": Formen " + formText(x.form()) + " und " +
                           formText(w.form()) + " passen nicht zusammen");
    Geometrie g;
    g.raum = x.rang() - 2;
    g.ein.assign(x.form().begin() + 2, x.form().end());
    g.kern.assign(w.form().begin() + 2, w.form().end());
    // The kernel size comes from the weights; the attribute is optional and may only confirm it.
    if (k.hat("kernel_shape") && k.ganze("kernel_shape") != g.kern)
        throw KernelFehler("kernel_shape passt nicht zu den Gewichten " + formText(w.form()));
    g.schritt = jeAchse(k, "strides", g.raum, 1, 1);
    g.dehnung = jeAchse(k, "dilations", g.raum, 1, 1);
    // The list holds the begins of the axes first and then the ends: with two axes, pads 1, 2, 3,
    // 4 become anfang {1, 2} and ende {3, 4}.
    const auto pads = jeAchse(k, "pads", 2 * g.raum, 0, 0);
    g.anfang.assign(pads.begin(), pads.begin() + static_cast<std::ptrdiff_t>(g.raum));
    g.ende.assign(pads.begin() + static_cast<std::ptrdiff_t>(g.raum), pads.end());
    return g;
}

// Both channel counts must divide evenly, since the callers cut input and output into equal blocks
// per group. convTranspose passes its input channels twice, as its output count is a multiple of
// the group by construction.
std::int64_t gruppen(const Knoten& k, std::int64_t kanaele, std::int64_t merkmale) {
    const std::int64_t gruppe = k.ganz("group", 1);
    // The test for gruppe < 1 stands first so that the remainders are not taken by zero.
    if (gruppe < 1 || kanaele % gruppe != 0 || merkmale % gruppe != 0)
        throw KernelFehler("group " + std::to_string(gruppe) + " teilt " +
                           std::to_string(kanaele) + " Kanäle nicht");
    return gruppe;
}

// The optional bias, one value per output feature, or null.
const float* biasVon(const KernelAufruf& a, std::int64_t merkmale) {
    if (!a.hatEingabe(2)) return nullptr;
    verlangeFloat(a.e(2), a.knoten.typ);
    // Only the number of elements is compared, because the values are read as a flat list indexed
    // by output feature.
    if (a.e(2).anzahl() != merkmale)
        throw KernelFehler(a.knoten.typ + ": Bias " + formText(a.e(2).form()) + " passt nicht zu " +
                           std::to_string(merkmale) + " Merkmalen");
    return a.e(2).werte<float>().data();
}

// The kernel position of flat index kk, last axis fastest.
std::array<std::int64_t, hoechsterRang> kernIndex(std::int64_t kk, const Geometrie& g) {
    // Peels the digits off from the last axis: for a 2 × 3 kernel, kk = 4 gives 4 % 3 = 1 on the
    // last axis and 4 / 3 = 1 on the first, so position {1, 1}. Axes past raum stay 0.
    std::array<std::int64_t, hoechsterRang> ki{};
    for (std::size_t d = g.raum; d-- > 0;) {
        ki[d] = kk % g.kern[d];
        kk /= g.kern[d];
    }
    return ki;
}

// Gives each output element its starting value, the bias of its channel or 0. It has to run before
// the product in conv and before col2im in convTranspose, because both add to what is already
// there.
void vorbelegen(float* y, std::int64_t kanaele, std::int64_t laenge, const float* bias) {
    for (std::int64_t m = 0; m < kanaele; ++m)
        std::fill(y + m * laenge, y + (m + 1) * laenge, bias ? bias[m] : 0.0f);
}

// The first and one past the last output index o with 0 <= o·s + basis < grenze, within [0, n).
std::pair<std::int64_t, std::int64_t> gueltig(std::int64_t basis, std::int64_t s,
                                              std::int64_t grenze, std::int64_t n) {
    // Both bounds are divisions rounded up. With basis -1, s 2, grenze 5 and n 3, von is (1 + 1) /
    // 2 = 1 and bis is (6 + 1) / 2 = 3, so outputs 1 and 2 read inputs 1 and 3 while output 0
    // falls into the padding.
    const std::int64_t von = basis >= 0 ? 0 : (-basis + s - 1) / s;
    const std::int64_t bis = grenze - basis > 0 ? (grenze - basis + s - 1) / s : 0;
    const std::int64_t b = std::min(bis, n);
    // von is capped at the end, so an empty range comes back as two equal values; im2col tests for
    // exactly that.
    return {std::min(von, b), b};
}

// Columns [kanaele·Π kern][Π aus] of one image's channels.
void im2col(const float* x, std::int64_t kanaele, const Geometrie& g, float* spalten,
            Rechenkontext& kontext) {
    // Each row of the result belongs to one channel and one kernel position and holds, for each
    // output position, the input value that this kernel element meets, or 0 in the padding. The
    // convolution then is a plain product of weights and rows.
    const std::int64_t kernAnzahl = produkt(g.kern);
    const std::int64_t ausAnzahl = produkt(g.aus);
    const std::int64_t einAnzahl = produkt(g.ein);
    const std::size_t letzte = g.raum - 1;
    const std::int64_t innen = g.aus[letzte];
    // Must come before the divisions by innen and ausAnzahl below, which are zero for an empty
    // output.
    if (ausAnzahl == 0) return;
    const std::int64_t aussen = ausAnzahl / innen;
    const auto einSchritte = schritte(g.ein);
    // Rows are independent of each other, so they are split over threads; the grain shrinks as
    // rows get longer, down to a single row.
    kontext.parallel(kanaele * kernAnzahl, std::max<std::int64_t>(1, koernung / ausAnzahl),
                     [&](std::int64_t von, std::int64_t bis) {
        for (std::int64_t zeile = von; zeile < bis; ++zeile) {
            const float* kanal = x + (zeile / kernAnzahl) * einAnzahl;
            const auto ki = kernIndex(zeile % kernAnzahl, g);
            // The input position that output index 0 meets on the last axis; it is negative when
            // it lies in the leading padding.
            const std::int64_t basis = ki[letzte] * g.dehnung[letzte] - g.anfang[letzte];
            const std::int64_t s = g.schritt[letzte];
            // The valid range on the last axis depends only on the kernel position, so it is found
            // once per row and serves each run of innen values. That keeps bounds checks out of
            // the copy loops.
            const auto [lo, hi] = gueltig(basis, s, g.ein[letzte], innen);
            float* z = spalten + zeile * ausAnzahl;
            std::array<std::int64_t, hoechsterRang> oi{};
            for (std::int64_t q = 0; q < aussen; ++q, z += innen) {
                // If one outer axis lies outside the input, the whole run is padding. off is then
                // meaningless, and it is not used.
                bool drin = true;
                std::int64_t off = 0;
                for (std::size_t d = 0; d < letzte; ++d) {
                    const std::int64_t p = oi[d] * g.schritt[d] - g.anfang[d] + ki[d] * g.dehnung[d];
                    if (p < 0 || p >= g.ein[d]) drin = false;
                    off += p * einSchritte[d];
                }
                if (!drin || lo == hi) {
                    std::fill(z, z + innen, 0.0f);
                } else {
                    std::fill(z, z + lo, 0.0f);
                    // Formed only when the range is not empty, since basis alone may point before
                    // the channel. With basis -1, lo 1 and s 2 it starts at element 1 of the input
                    // line.
                    const float* quelle = kanal + off + basis + lo * s;
                    if (s == 1) {
                        // With step 1 the values lie side by side and can be copied as one block;
                        // 4 is the size of a float.
                        std::memcpy(z + lo, quelle, static_cast<std::size_t>(hi - lo) * 4);
                    } else {
                        for (std::int64_t o = 0; o < hi - lo; ++o) z[lo + o] = quelle[o * s];
                    }
                    std::fill(z + hi, z + innen, 0.0f);
                }
                // Counts the outer output position up like an odometer, last outer axis fastest,
                // to match the order in which z advances. With one spatial axis there is nothing
                // to count and aussen is 1.
                for (std::size_t d = letzte; d-- > 0;) {
                    if (++oi[d] < g.aus[d]) break;
                    oi[d] = 0;
                }
            }
        }
    });
}

// Settles padding and output size first, then takes one of two ways: one-axis convolutions with
// one channel in and out per group add up tap by tap, and the others multiply the weights with
// columns from im2col. In both, the unit of work is a pair of image and group.
void conv(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    const Tensor& w = a.e(1);
    Geometrie g = grundGeometrie(a.knoten, x, w);
    const std::int64_t n = x.form()[0];
    const std::int64_t c = x.form()[1];
    const std::int64_t m = w.form()[0];
    const std::int64_t gruppe = gruppen(a.knoten, c, m);
    const std::int64_t cg = c / gruppe;
    const std::int64_t mg = m / gruppe;
    // Weights are laid out as output features, input channels per group, then the kernel axes.
    if (w.form()[1] != cg)
        throw KernelFehler("Conv: Gewichte " + formText(w.form()) + " passen nicht zu " +
                           std::to_string(c) + " Kanälen in " + std::to_string(gruppe) +
                           " Gruppen");
    const AutoPad modus = autoPad(a.knoten);
    g.aus.resize(g.raum);
    for (std::size_t d = 0; d < g.raum; ++d) {
        // The stretch of input that a dilated kernel covers: 3 elements with dilation 2 span (3 -
        // 1) · 2 + 1 = 5.
        const std::int64_t kern = (g.kern[d] - 1) * g.dehnung[d] + 1;
        const std::int64_t s = g.schritt[d];
        if (modus == AutoPad::gleichOben || modus == AutoPad::gleichUnten) {
            // SAME fixes the output at input / step rounded up and derives the padding from it.
            // Length 6, step 2 and span 3 give 3 outputs and a sum of 4 + 3 - 6 = 1; SAME_UPPER
            // puts that odd element at the end, SAME_LOWER at the beginning. The maximum with 0
            // covers steps that skip input.
            const std::int64_t aus = (g.ein[d] + s - 1) / s;
            const std::int64_t summe = std::max<std::int64_t>(0, (aus - 1) * s + kern - g.ein[d]);
            const std::int64_t klein = summe / 2;
            g.anfang[d] = modus == AutoPad::gleichOben ? klein : summe - klein;
            g.ende[d] = summe - g.anfang[d];
        } else if (modus == AutoPad::gueltig) {
            // VALID overrides any pads the node carries.
            g.anfang[d] = g.ende[d] = 0;
        }
        const std::int64_t breite = g.ein[d] + g.anfang[d] + g.ende[d];
        // Needed before the division below, which rounds toward zero: a width of 4, a span of 5
        // and step 2 would give -1 / 2 + 1 = 1 output instead of an error.
        if (breite < kern)
            throw KernelFehler("Conv: Eingabe " + formText(x.form()) + " ist kürzer als der Kern");
        g.aus[d] = (breite - kern) / s + 1;
    }
    const float* bias = biasVon(a, m);
    Form form{n, m};
    form.insert(form.end(), g.aus.begin(), g.aus.end());
    Tensor& y = a.aus[0] = a.kontext.neu(ElementTyp::float32, form);

    const std::int64_t kernAnzahl = produkt(g.kern);
    const std::int64_t ausAnzahl = produkt(g.aus);
    const std::int64_t einAnzahl = produkt(g.ein);
    const std::int64_t zeilen = cg * kernAnzahl;
    // A kernel of one element with step 1 and no padding would make im2col copy the input
    // unchanged, so the product reads the input directly. Dilation does not matter for a single
    // element.
    bool direkt = kernAnzahl == 1;
    for (std::size_t d = 0; d < g.raum; ++d)
        direkt = direkt && g.schritt[d] == 1 && g.anfang[d] == 0 && g.ende[d] == 0;
    // the (image, group) pairs in parts, each with its own column block: many small groups (a
    // depthwise convolution) keep every thread busy, one large group runs its product alone
    const std::int64_t paare = n * gruppe;
    // The multiply-adds of one pair, used only to decide how many parts are worthwhile.
    const std::int64_t jePaar = mg * ausAnzahl * std::max<std::int64_t>(zeilen, 1);
    // No more parts than pairs or threads, and at least one because the split below divides by
    // teile. Eight pairs whose total work is 2.5 times produktKoernung become two parts.
    const std::int64_t teile = std::clamp<std::int64_t>(
        std::min(paare, paare * jePaar / produktKoernung), 1, a.kontext.faeden());
    const std::int64_t block = zeilen * ausAnzahl;

    const float* px = x.werte<float>().data();
    const float* pw = w.werte<float>().data();
    float* py = y.werte<float>().data();
    if (g.raum == 1 && cg == 1 && mg == 1) {
        // one channel per group over one axis (the recogniser's depthwise convolution): each
        // kernel tap adds its weight times the shifted channel to the output row, in the tap
        // order the column product adds them, without a column block and a product per channel
        const std::int64_t kern = g.kern[0];
        const std::int64_t s = g.schritt[0];
        a.kontext.parallel(paare, std::max<std::int64_t>(1, koernung / std::max<std::int64_t>(
                                                                       1, ausAnzahl * kern)),
                           [&](std::int64_t von, std::int64_t bis) {
            for (std::int64_t paar = von; paar < bis; ++paar) {
                // With one channel per group, the pair number also counts channels and output rows
                // through the whole batch, so it addresses both directly. The weights repeat for
                // each image, hence the remainder by gruppe.
                const float* kanal = px + paar * einAnzahl;
                const float* gewichte = pw + (paar % gruppe) * kern;
                float* zeile = py + paar * ausAnzahl;
                std::fill(zeile, zeile + ausAnzahl, bias ? bias[paar % gruppe] : 0.0f);
                for (std::int64_t kk = 0; kk < kern; ++kk) {
                    const std::int64_t basis = kk * g.dehnung[0] - g.anfang[0];
                    const auto [lo, hi] = gueltig(basis, s, g.ein[0], ausAnzahl);
                    // This tap meets nothing but padding and adds nothing.
                    if (lo >= hi) continue;
                    const float wert = gewichte[kk];
                    const float* quelle = kanal + lo * s + basis;
                    if (s == 1) {
                        for (std::int64_t o = lo; o < hi; ++o) zeile[o] += wert * quelle[o - lo];
                    } else {
                        for (std::int64_t o = lo; o < hi; ++o)
                            zeile[o] += wert * quelle[(o - lo) * s];
                    }
                }
            }
        });
        // Leaves before a column block is requested, so there is nothing to release on this path.
        return;
    }
    Tensor spalten;
    // Requested once, before the parts start, with one block per part. A part overwrites its block
    // for each pair, so the product of a pair must be finished before the next im2col.
    if (!direkt) spalten = a.kontext.neu(ElementTyp::float32, {teile, block});
    // The first rest parts take one pair more: 10 pairs in 4 parts give 3, 3, 2 and 2, starting at
    // 0, 3, 6 and 8.
    const std::int64_t stueck = paare / teile, rest = paare % teile;
    a.kontext.parallel(teile, 1, [&](std::int64_t von, std::int64_t bis) {
        for (std::int64_t teil = von; teil < bis; ++teil) {
            float* eigene = direkt ? nullptr : spalten.werte<float>().data() + teil * block;
            const std::int64_t erstes = teil * stueck + std::min(teil, rest);
            const std::int64_t ende = erstes + stueck + (teil < rest ? 1 : 0);
            for (std::int64_t paar = erstes; paar < ende; ++paar) {
                const std::int64_t bild = paar / gruppe, gr = paar % gruppe;
                const float* xg = px + (bild * c + gr * cg) * einAnzahl;
                float* yg = py + (bild * m + gr * mg) * ausAnzahl;
                const float* quelle = xg;
                if (!direkt) {
                    im2col(xg, cg, g, eigene, a.kontext);
                    quelle = eigene;
                }
                // The factor 1.0 before yg in the products below keeps what is in the output, so
                // the bias has to be there first.
                vorbelegen(yg, mg, ausAnzahl, bias ? bias + gr * mg : nullptr);
                // A single part leaves the other threads free, so the product itself is spread.
                // With several parts the threads are already busy with pairs and each one
                // multiplies alone.
                if (teile == 1)
                    produktVerteilt(a.kontext, false, false, mg, ausAnzahl, zeilen, 1.0f,
                                    pw + gr * mg * zeilen, zeilen, quelle, ausAnzahl, 1.0f, yg,
                                    ausAnzahl);
                else
                    sgemm(false, false, mg, ausAnzahl, zeilen, 1.0f, pw + gr * mg * zeilen, zeilen,
                          quelle, ausAnzahl, 1.0f, yg, ausAnzahl);
            }
        }
    });
    if (!direkt) a.kontext.freigeben(std::move(spalten));
}

// Adds the columns [merkmale·Π kern][Π ein] of one image into its output channels.
void col2im(const float* spalten, std::int64_t merkmale, const Geometrie& g, float* y,
            Rechenkontext& kontext) {
    // The reverse of im2col: columns now belong to input positions, and gueltig limits them to the
    // output. Contributions that land in the cut-off padding are dropped.
    const std::int64_t kernAnzahl = produkt(g.kern);
    const std::int64_t einAnzahl = produkt(g.ein);
    const std::int64_t ausAnzahl = produkt(g.aus);
    const std::size_t letzte = g.raum - 1;
    const std::int64_t innen = g.ein[letzte];
    if (einAnzahl == 0 || ausAnzahl == 0) return;
    const std::int64_t aussen = einAnzahl / innen;
    const auto ausSchritte = schritte(g.aus);
    // Split by feature and not by kernel position, because different kernel positions hit the same
    // output element: with step 1, position 0 at input 1 and position 1 at input 0 both land on
    // output 1.
    kontext.parallel(merkmale, std::max<std::int64_t>(1, koernung / (kernAnzahl * einAnzahl)),
                     [&](std::int64_t von, std::int64_t bis) {
        for (std::int64_t merkmal = von; merkmal < bis; ++merkmal) {
            float* kanal = y + merkmal * ausAnzahl;
            for (std::int64_t kk = 0; kk < kernAnzahl; ++kk) {
                const auto ki = kernIndex(kk, g);
                const std::int64_t basis = ki[letzte] * g.dehnung[letzte] - g.anfang[letzte];
                const std::int64_t s = g.schritt[letzte];
                const auto [lo, hi] = gueltig(basis, s, g.aus[letzte], innen);
                const float* z = spalten + (merkmal * kernAnzahl + kk) * einAnzahl;
                std::array<std::int64_t, hoechsterRang> ii{};
                for (std::int64_t q = 0; q < aussen; ++q, z += innen) {
                    bool drin = true;
                    std::int64_t off = 0;
                    for (std::size_t d = 0; d < letzte; ++d) {
                        const std::int64_t p =
                            ii[d] * g.schritt[d] - g.anfang[d] + ki[d] * g.dehnung[d];
                        if (p < 0 || p >= g.aus[d]) drin = false;
                        off += p * ausSchritte[d];
                    }
                    if (drin && lo < hi) {
                        float* ziel = kanal + off + basis + lo * s;
                        // Adds instead of assigning, since columns overlap and the bias is already
                        // in place. With step 2 the neighbours of a run land two elements apart.
                        for (std::int64_t i = 0; i < hi - lo; ++i) ziel[i * s] += z[lo + i];
                    }
                    for (std::size_t d = letzte; d-- > 0;) {
                        if (++ii[d] < g.ein[d]) break;
                        ii[d] = 0;
                    }
                }
            }
        }
    });
}

// Works out the output size, then per image and group multiplies the transposed weights with the
// input and folds the resulting columns into the output with col2im.
void convTranspose(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    const Tensor& w = a.e(1);
    Geometrie g = grundGeometrie(a.knoten, x, w);
    const std::int64_t n = x.form()[0];
    const std::int64_t c = x.form()[1];
    // Here the first weight axis counts input channels and the second output features per group,
    // the reverse of conv.
    if (w.form()[0] != c)
        throw KernelFehler("ConvTranspose: Gewichte " + formText(w.form()) + " passen nicht zu " +
                           std::to_string(c) + " Kanälen");
    const std::int64_t gruppe = gruppen(a.knoten, c, c);
    const std::int64_t cg = c / gruppe;
    const std::int64_t mg = w.form()[1];
    const std::int64_t m = mg * gruppe;
    const auto zusatz = jeAchse(a.knoten, "output_padding", g.raum, 0, 0);
    std::vector<std::int64_t> ziel;
    if (a.knoten.hat("output_shape")) {
        ziel = a.knoten.ganze("output_shape");
        // the full shape is accepted too; its batch and channels are implied anyway
        if (ziel.size() == g.raum + 2) ziel.erase(ziel.begin(), ziel.begin() + 2);
        if (ziel.size() != g.raum)
            throw KernelFehler("output_shape hat " + std::to_string(ziel.size()) + " Werte für " +
                               std::to_string(g.raum) + " Achsen");
    }
    const AutoPad modus = autoPad(a.knoten);
    g.aus.resize(g.raum);
    for (std::size_t d = 0; d < g.raum; ++d) {
        const std::int64_t kern = (g.kern[d] - 1) * g.dehnung[d] + 1;
        // The output length before padding is cut off: input 3, step 2, span 3 and no extra give 2
        // · 2 + 3 = 7, and pads of 1 and 1 leave 5.
        const std::int64_t voll = g.schritt[d] * (g.ein[d] - 1) + zusatz[d] + kern;
        const bool gleich = modus == AutoPad::gleichOben || modus == AutoPad::gleichUnten;
        // A given output_shape takes precedence over the SAME modes, and in either case the pads
        // are recomputed from the size, replacing those of the node.
        if (!ziel.empty() || gleich) {
            g.aus[d] = !ziel.empty() ? ziel[d] : g.ein[d] * g.schritt[d];
            // a larger output than the input gives means negative padding; its half rounds
            // down, so the extra elements go to the end
            const std::int64_t summe = voll - g.aus[d];
            // Plain division would round -3 / 2 to -1; this gives -2. The pads are then -2 and -1
            // for SAME_UPPER, and -1 and -2 otherwise. A sum of 3 gives halb 1, so 1 and 2 or 2
            // and 1.
            const std::int64_t halb = summe >= 0 ? summe / 2 : -((-summe + 1) / 2);
            if (modus == AutoPad::gleichOben) {
                g.anfang[d] = halb;
                g.ende[d] = summe - halb;
            } else {
                g.anfang[d] = summe - halb;
                g.ende[d] = halb;
            }
        } else {
            if (modus == AutoPad::gueltig) g.anfang[d] = g.ende[d] = 0;
            g.aus[d] = voll - g.anfang[d] - g.ende[d];
        }
        // A length of 0 is allowed and yields an empty output; col2im returns early for it.
        if (g.aus[d] < 0)
            throw KernelFehler("ConvTranspose: Ausgabe wäre kleiner als nichts");
    }
    const float* bias = biasVon(a, m);
    Form form{n, m};
    form.insert(form.end(), g.aus.begin(), g.aus.end());
    Tensor& y = a.aus[0] = a.kontext.neu(ElementTyp::float32, form);

    const std::int64_t kernAnzahl = produkt(g.kern);
    const std::int64_t ausAnzahl = produkt(g.aus);
    const std::int64_t einAnzahl = produkt(g.ein);
    const std::int64_t zeilen = mg * kernAnzahl;
    // One block serves all images and groups, as they run one after another; the threads are used
    // inside the product and col2im.
    Tensor spalten = a.kontext.neu(ElementTyp::float32, {zeilen, einAnzahl});
    const float* px = x.werte<float>().data();
    const float* pw = w.werte<float>().data();
    float* py = y.werte<float>().data();
    float* ps = spalten.werte<float>().data();
    for (std::int64_t bild = 0; bild < n; ++bild) {
        for (std::int64_t gr = 0; gr < gruppe; ++gr) {
            const float* xg = px + (bild * c + gr * cg) * einAnzahl;
            float* yg = py + (bild * m + gr * mg) * ausAnzahl;
            vorbelegen(yg, mg, ausAnzahl, bias ? bias + gr * mg : nullptr);
            // The weights of a group are stored as cg rows of zeilen values, so they are
            // transposed to give one row per feature and kernel position. The factor 0.0 before ps
            // discards the columns of the previous group.
            produktVerteilt(a.kontext, true, false, zeilen, einAnzahl, cg, 1.0f,
                            pw + gr * cg * zeilen, zeilen, xg, einAnzahl, 0.0f, ps, einAnzahl);
            col2im(ps, mg, g, yg, a.kontext);
        }
    }
    a.kontext.freigeben(std::move(spalten));
}

constexpr AttributRegel convAttribute[] = {
    {"auto_pad", AttributArt::text}, {"dilations", AttributArt::ganze},
    {"group", AttributArt::ganz},    {"kernel_shape", AttributArt::ganze},
    {"pads", AttributArt::ganze},    {"strides", AttributArt::ganze}};

constexpr AttributRegel convTransposeAttribute[] = {
    {"auto_pad", AttributArt::text},        {"dilations", AttributArt::ganze},
    {"group", AttributArt::ganz},           {"kernel_shape", AttributArt::ganze},
    {"output_padding", AttributArt::ganze}, {"output_shape", AttributArt::ganze},
    {"pads", AttributArt::ganze},           {"strides", AttributArt::ganze}};

// The third input is the optional bias that biasVon reads. Neither entry has an upper opset, so
// one function serves the versions from 1 on.
constexpr KernelEintrag tabelle[] = {
    {.typ = "Conv", .vonOpset = 1, .minEin = 2, .maxEin = 3, .attribute = convAttribute,
     .pruefe = pruefeAutoPad, .lauf = conv},
    {.typ = "ConvTranspose", .vonOpset = 1, .minEin = 2, .maxEin = 3,
     .attribute = convTransposeAttribute, .pruefe = pruefeAutoPad, .lauf = convTranspose},
};

}  // namespace

// The span refers to a constant with static storage, so callers may keep it.
std::span<const KernelEintrag> faltungKernels() { return tabelle; }

}  // namespace tessora::onnx
