// Operators that reshape or rearrange elements without computing with them: Reshape, Squeeze,
// Unsqueeze, Flatten and Identity share the input's buffer; Transpose, Slice, Concat, Split and
// Gather copy by element width, whatever the element type.

#include <cstring>
#include <set>

#include "inference/onnx/Kernel.h"
#include "inference/onnx/KernelHilfen.h"

namespace tessora::onnx {

namespace {

// Covers the axes from von up to but not including bis. An empty range gives 1, which is what
// concat, split and gather need when their axis is the first or the last.
std::int64_t produkt(const Form& form, std::size_t von, std::size_t bis) {
    std::int64_t p = 1;
    for (std::size_t d = von; d < bis; ++d) p *= form[d];
    return p;
}

// The input's data under `form`, which must hold as many elements.
Tensor umgeformt(const Tensor& x, Form form, std::string_view wofuer) {
    // An element count that cannot be given is refused like one that differs, so a new shape
    // cannot reach past the existing data.
    const auto anzahl = elementAnzahl(form);
    if (!anzahl || *anzahl != x.anzahl())
        throw KernelFehler(std::string(wofuer) + ": " + formText(x.form()) + " lässt sich nicht zu " +
                           formText(form) + " umformen");
    return x.mitForm(std::move(form));
}

// Resolves the special values 0 and -1 into real lengths and leaves the final comparison of
// element counts to umgeformt.
void reshape(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    const auto ziel = ganzzahlen(a.e(1), "Reshape-Form");
    // Before opset 14 a 0 copies the input length, whatever the attribute says; from 14 on,
    // allowzero makes it a real length of 0.
    const bool nullBleibt = a.knoten.opset >= 14 && a.knoten.ganz("allowzero", 0) != 0;
    Form form(ziel.size());
    std::optional<std::size_t> frei;
    // Product of the lengths known so far. For input {2, 3, 4} and target {0, -1}, the 0 becomes
    // 2, bekannt ends at 2 and the free axis gets 24 / 2 = 12.
    std::int64_t bekannt = 1;
    for (std::size_t i = 0; i < ziel.size(); ++i) {
        std::int64_t v = ziel[i];
        if (v == 0 && !nullBleibt) {
            if (i >= x.rang()) throw KernelFehler("Reshape: 0 an Stelle " + std::to_string(i) +
                                                  " hat keine Eingabeachse");
            v = x.form()[i];
        } else if (v == -1) {
            if (frei) throw KernelFehler("Reshape: mehr als ein -1");
            frei = i;
            // Stands in as 1 so that the open axis leaves the product unchanged; the real length
            // is filled in after the loop.
            v = 1;
        } else if (v < 0) {
            throw KernelFehler("Reshape: Länge " + std::to_string(v) + " ist ungültig");
        }
        form[i] = v;
        // Tested before multiplying, because signed overflow is undefined. v is not negative here,
        // and the test for 0 protects the division.
        if (v != 0 && bekannt > std::numeric_limits<std::int64_t>::max() / v)
            throw KernelFehler("Reshape: Form zu groß");
        bekannt *= v;
    }
    if (frei) {
        // With a known length of 0 the open axis has no unique answer; testing this first also
        // keeps the remainder from dividing by zero.
        if (bekannt == 0 || x.anzahl() % bekannt != 0)
            throw KernelFehler("Reshape: " + formText(x.form()) + " lässt sich nicht auf " +
                               formText(Form(ziel.begin(), ziel.end())) + " verteilen");
        form[*frei] = x.anzahl() / bekannt;
    }
    a.aus[0] = umgeformt(x, std::move(form), "Reshape");
}

// Moves nothing itself: it gives each output axis the stride of the input axis it comes from and
// lets kopiereGeschritten walk the input. For {2, 3} with perm 1, 0 the strides {3, 1} become {1,
// 3} under the shape {3, 2}.
void transpose(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    const std::size_t r = x.rang();
    std::vector<std::int64_t> perm = a.knoten.ganze("perm");
    // Without perm the axes are reversed: rank 3 gives 2, 1, 0.
    if (!a.knoten.hat("perm"))
        for (std::size_t i = 0; i < r; ++i) perm.push_back(static_cast<std::int64_t>(r - 1 - i));
    if (perm.size() != r) throw KernelFehler("Transpose: perm passt nicht zum Rang");
    std::vector<bool> gesehen(r, false);
    const auto eigene = schritte(x.form());
    Form form(r);
    std::vector<std::int64_t> s(r);
    for (std::size_t i = 0; i < r; ++i) {
        const std::int64_t p = perm[i];
        // The range is checked before gesehen is indexed. Since perm has r entries, no repeats
        // means that each axis appears exactly once.
        if (p < 0 || p >= static_cast<std::int64_t>(r) || gesehen[p])
            throw KernelFehler("Transpose: perm ist keine Permutation");
        gesehen[p] = true;
        form[i] = x.form()[p];
        s[i] = eigene[p];
    }
    Tensor& y = a.aus[0] = a.kontext.neu(x.typ(), form);
    kopiereGeschritten(x, gitter<1>(form, {s}), y, a.kontext);
}

// From opset 13 on the axes are an input, before that an attribute. An absent input gives an empty
// list, which squeeze takes as a request to drop the axes of length 1.
std::vector<std::int64_t> achsenListe(const KernelAufruf& a, std::size_t eingabe) {
    if (a.knoten.opset >= 13)
        return a.hatEingabe(eingabe) ? ganzzahlen(a.e(eingabe), a.knoten.typ + "-Achsen")
                                     : std::vector<std::int64_t>{};
    return a.knoten.ganze("axes");
}

void unsqueeze(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    const auto achsen = achsenListe(a, 1);
    // The axes refer to positions in the output, so they are checked against the larger rank.
    // Input {3, 4} with axes 0 and 3 gives {1, 3, 4, 1}.
    const std::size_t r = x.rang() + achsen.size();
    std::vector<bool> neu(r, false);
    for (std::int64_t w : achsen) {
        const auto d = achse(w, r, "Unsqueeze-Achse");
        // A repeated axis would leave more than x.rang() places to fill, and quelle would run past
        // the input shape below.
        if (neu[d]) throw KernelFehler("Unsqueeze: Achse " + std::to_string(w) + " doppelt");
        neu[d] = true;
    }
    Form form;
    std::size_t quelle = 0;
    for (std::size_t d = 0; d < r; ++d) form.push_back(neu[d] ? 1 : x.form()[quelle++]);
    a.aus[0] = umgeformt(x, std::move(form), "Unsqueeze");
}

void squeeze(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    const auto achsen = achsenListe(a, 1);
    std::vector<bool> weg(x.rang(), false);
    // With no axes named, the axes of length 1 are dropped: {1, 3, 1, 4} becomes {3, 4}.
    if (achsen.empty())
        for (std::size_t d = 0; d < x.rang(); ++d) weg[d] = x.form()[d] == 1;
    for (std::int64_t w : achsen) {
        const auto d = achse(w, x.rang(), "Squeeze-Achse");
        // Dropping a longer axis would change the number of elements. A repeated axis does no
        // harm, as it sets the same mark twice.
        if (x.form()[d] != 1)
            throw KernelFehler("Squeeze: Achse " + std::to_string(w) + " hat Länge " +
                               std::to_string(x.form()[d]));
        weg[d] = true;
    }
    Form form;
    for (std::size_t d = 0; d < x.rang(); ++d)
        if (!weg[d]) form.push_back(x.form()[d]);
    a.aus[0] = umgeformt(x, std::move(form), "Squeeze");
}

void flatten(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    const auto d = static_cast<std::size_t>(
        achse(a.knoten.ganz("axis", 1), x.rang(), "Flatten-Achse", true));
    // Folds the axes before d into one length and the rest into another: {2, 3, 4} gives {2, 12}
    // for axis 1 and {1, 24} for axis 0, where the empty product is 1.
    a.aus[0] = umgeformt(x, {produkt(x.form(), 0, d), produkt(x.form(), d, x.rang())}, "Flatten");
}

void identity(const KernelAufruf& a) { a.aus[0] = a.e(0); }

// Checks the inputs while adding up the joined axis, then builds the output row by row, where a
// row holds one block from each input in order.
void concat(const KernelAufruf& a) {
    const Tensor& erstes = a.e(0);
    if (erstes.rang() == 0) throw KernelFehler("Concat verlangt mindestens Rang 1");
    const auto ax = static_cast<std::size_t>(
        achse(a.knoten.ganz("axis", 0), erstes.rang(), "Concat-Achse"));
    Form form = erstes.form();
    // Starts at 0 because the loop counts the first input too.
    form[ax] = 0;
    for (std::size_t i = 0; i < a.ein.size(); ++i) {
        const Tensor& t = a.e(i);
        // The copy below uses the element width of the first input for the others as well, so the
        // types must agree.
        verlangeGleichenTyp(erstes, t, "Concat");
        bool passt = t.rang() == erstes.rang();
        // passt leads the loop condition, so shapes of different rank are not indexed. The joined
        // axis itself may differ.
        for (std::size_t d = 0; passt && d < t.rang(); ++d)
            passt = d == ax || t.form()[d] == erstes.form()[d];
        if (!passt)
            throw KernelFehler("Concat: Formen " + formText(erstes.form()) + " und " +
                               formText(t.form()) + " passen nicht zusammen");
        form[ax] += t.form()[ax];
    }
    Tensor& y = a.aus[0] = a.kontext.neu(erstes.typ(), form);
    // Joining {2, 3} and {2, 5} along axis 1 gives the shape {2, 8}, with aussen 2 and innen 1:
    // two rows of 8 elements, each made of a block of 3 and a block of 5.
    const std::int64_t aussen = produkt(form, 0, ax);
    const std::int64_t innen = produkt(form, ax + 1, form.size());
    const std::size_t breite = elementGroesse(erstes.typ());
    const std::size_t zeile = static_cast<std::size_t>(form[ax] * innen) * breite;
    std::byte* py = y.roheBytes().data();
    // Each outer index writes its own row at a position computed from o, so threads do not touch
    // each other's bytes. The grain is a number of rows, at least one.
    a.kontext.parallel(aussen, std::max<std::int64_t>(1, koernung / std::max<std::int64_t>(
                                                             1, form[ax] * innen)),
                       [&](std::int64_t von, std::int64_t bis) {
        for (std::int64_t o = von; o < bis; ++o) {
            std::byte* ziel = py + static_cast<std::size_t>(o) * zeile;
            for (std::size_t i = 0; i < a.ein.size(); ++i) {
                const Tensor& t = a.e(i);
                const std::size_t block = static_cast<std::size_t>(t.form()[ax] * innen) * breite;
                // An input of length 0 on the axis takes part in the checks but adds no bytes.
                if (block == 0) continue;
                std::memcpy(ziel, t.roheBytes().data() + static_cast<std::size_t>(o) * block, block);
                ziel += block;
            }
        }
    });
}

// The reverse of concat: the outputs are filled one after another, each taking its slice out of
// every input row. The number of outputs of the node decides the number of parts.
void split(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    if (x.rang() == 0) throw KernelFehler("Split verlangt mindestens Rang 1");
    const auto ax =
        static_cast<std::size_t>(achse(a.knoten.ganz("axis", 0), x.rang(), "Split-Achse"));
    const std::size_t teile = a.aus.size();
    std::vector<std::int64_t> laengen;
    if (a.knoten.opset >= 13) {
        if (a.hatEingabe(1)) laengen = ganzzahlen(a.e(1), "Split-Längen");
    } else {
        laengen = a.knoten.ganze("split");
    }
    const std::int64_t dim = x.form()[ax];
    // Without lengths the axis is cut into equal parts, and a remainder is an error: 7 does not
    // split into 2 outputs.
    if (laengen.empty()) {
        if (dim % static_cast<std::int64_t>(teile) != 0)
            throw KernelFehler("Split: " + std::to_string(dim) + " lässt sich nicht in " +
                               std::to_string(teile) + " gleiche Teile teilen");
        laengen.assign(teile, dim / static_cast<std::int64_t>(teile));
    }
    std::int64_t summe = 0;
    for (std::int64_t l : laengen) {
        // Negative lengths have to go before the sum is compared, since 5 and -1 would pass for an
        // axis of 4.
        if (l < 0) throw KernelFehler("Split: negative Länge");
        summe += l;
    }
    // One length per output and a matching sum make the slices cover each input row exactly, which
    // keeps the copy below inside the row.
    if (laengen.size() != teile || summe != dim)
        throw KernelFehler("Split: Längen passen nicht zu " + formText(x.form()));
    const std::int64_t aussen = produkt(x.form(), 0, ax);
    const std::int64_t innen = produkt(x.form(), ax + 1, x.rang());
    const std::size_t breite = elementGroesse(x.typ());
    const std::size_t zeile = static_cast<std::size_t>(dim * innen) * breite;
    // Byte offset of the current output's slice within an input row. For {2, 5} floats cut into 2
    // and 3, a row has 20 bytes and the slices start at 0 and 8.
    std::size_t versatz = 0;
    for (std::size_t i = 0; i < teile; ++i) {
        Form form = x.form();
        form[ax] = laengen[i];
        Tensor& y = a.aus[i] = a.kontext.neu(x.typ(), form);
        const std::size_t block = static_cast<std::size_t>(laengen[i] * innen) * breite;
        if (block > 0) {
            for (std::int64_t o = 0; o < aussen; ++o)
                std::memcpy(y.roheBytes().data() + static_cast<std::size_t>(o) * block,
                            x.roheBytes().data() + static_cast<std::size_t>(o) * zeile + versatz,
                            block);
        }
        versatz += block;
    }
}

// Turns starts, ends and steps into a shape, a stride per axis and one starting element, and
// leaves the copying to kopiereGeschritten. Reversing an axis of 4 gives basis 3 and stride -1.
void slice(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    std::vector<std::int64_t> anfaenge, enden, achsen, schrittweiten;
    // From opset 10 on the bounds arrive as inputs, with axes and steps optional; before that they
    // are attributes and there is no step.
    if (a.knoten.opset >= 10) {
        anfaenge = ganzzahlen(a.e(1), "Slice-Anfänge");
        enden = ganzzahlen(a.e(2), "Slice-Enden");
        if (a.hatEingabe(3)) achsen = ganzzahlen(a.e(3), "Slice-Achsen");
        if (a.hatEingabe(4)) schrittweiten = ganzzahlen(a.e(4), "Slice-Schritte");
    } else {
        anfaenge = a.knoten.ganze("starts");
        enden = a.knoten.ganze("ends");
        achsen = a.knoten.ganze("axes");
    }
    // Without axes, the bounds apply to the leading axes in order.
    if (achsen.empty())
        for (std::size_t i = 0; i < anfaenge.size(); ++i) achsen.push_back(static_cast<std::int64_t>(i));
    if (schrittweiten.empty()) schrittweiten.assign(anfaenge.size(), 1);
    if (enden.size() != anfaenge.size() || achsen.size() != anfaenge.size() ||
        schrittweiten.size() != anfaenge.size())
        throw KernelFehler("Slice: Anfänge, Enden, Achsen und Schritte sind verschieden lang");

    const std::size_t r = x.rang();
    const auto eigene = schritte(x.form());
    Form form = x.form();
    // Axes that no bound names keep their full length and their own stride.
    std::vector<std::int64_t> s = eigene;
    std::int64_t basis = 0;
    std::vector<bool> gesehen(r, false);
    for (std::size_t i = 0; i < anfaenge.size(); ++i) {
        const auto d = static_cast<std::size_t>(achse(achsen[i], r, "Slice-Achse"));
        if (gesehen[d]) throw KernelFehler("Slice: Achse " + std::to_string(achsen[i]) + " doppelt");
        gesehen[d] = true;
        std::int64_t schritt = schrittweiten[i];
        if (schritt == 0) throw KernelFehler("Slice: Schritt 0");
        // any step beyond the dimension takes one element; this keeps the negation in range
        schritt = std::max(schritt, -std::numeric_limits<std::int64_t>::max());
        const std::int64_t dim = x.form()[d];
        std::int64_t von = anfaenge[i];
        std::int64_t bis = enden[i];
        // A negative bound counts from the end. The length is added just once; whatever is still
        // out of range is clamped below.
        if (von < 0) von += dim;
        if (bis < 0) bis += dim;
        std::int64_t anzahl = 0;
        if (schritt > 0) {
            von = std::clamp<std::int64_t>(von, 0, dim);
            bis = std::clamp<std::int64_t>(bis, 0, dim);
            // Rounds up the number of steps that fit: from 1 to 8 with step 3 gives (8 - 1 - 1) /
            // 3 + 1 = 3 elements, at 1, 4 and 7.
            anzahl = bis > von ? (bis - von - 1) / schritt + 1 : 0;
        } else {
            von = std::clamp<std::int64_t>(von, 0, dim - 1);
            // Going backwards, -1 stands for the place before element 0, so element 0 can be
            // included. On an axis of 5 with start 4, end -6 and step -2, the end becomes -1 and
            // the count (4 + 1 - 1) / 2 + 1 = 3: elements 4, 2 and 0. An end given as -1 has
            // already become 4 by now and selects nothing.
            bis = std::clamp<std::int64_t>(bis, -1, dim - 1);
            anzahl = von > bis ? (von - bis - 1) / -schritt + 1 : 0;
        }
        form[d] = anzahl;
        // When nothing is taken, von may stand one past the end, so it must not move the start.
        if (anzahl > 0) basis += von * eigene[d];
        s[d] = schritt * eigene[d];
    }
    Tensor& y = a.aus[0] = a.kontext.neu(x.typ(), form);
    // The output is already assigned, so an empty result still carries its shape.
    if (y.anzahl() == 0) return;
    kopiereGeschritten(x, gitter<1>(form, {s}, {basis}), y, a.kontext);
}

// Replaces one axis of the data by the whole shape of the index tensor and copies one block of the
// trailing axes per index.
void gather(const KernelAufruf& a) {
    const Tensor& x = a.e(0);
    const Tensor& index = a.e(1);
    if (x.rang() == 0) throw KernelFehler("Gather verlangt mindestens Rang 1");
    if (index.typ() != ElementTyp::int32 && index.typ() != ElementTyp::int64)
        throw KernelFehler("Gather-Indizes müssen int32 oder int64 sein");
    const auto ax =
        static_cast<std::size_t>(achse(a.knoten.ganz("axis", 0), x.rang(), "Gather-Achse"));
    const std::int64_t dim = x.form()[ax];
    // The index tensor is read as a flat list whatever its rank; its real shape only matters for
    // the output form.
    std::vector<std::int64_t> indizes = ganzzahlen(index.mitForm({index.anzahl()}), "Gather-Indizes");
    for (auto& i : indizes) {
        // Bounds are settled here for the whole list, so the parallel copy can use the values
        // without testing. With a length of 4, -1 becomes 3 and -5 is refused.
        if (i < -dim || i >= dim)
            throw KernelFehler("Gather: Index " + std::to_string(i) + " außerhalb von " +
                               std::to_string(dim));
        if (i < 0) i += dim;
    }
    // Data {5, 4, 3} with axis 1 and an index of shape {2, 2} gives {5, 2, 2, 3}. A scalar index
    // adds no axis, so the result is {5, 3}.
    Form form(x.form().begin(), x.form().begin() + static_cast<std::ptrdiff_t>(ax));
    form.insert(form.end(), index.form().begin(), index.form().end());
    form.insert(form.end(), x.form().begin() + static_cast<std::ptrdiff_t>(ax) + 1, x.form().end());
    Tensor& y = a.aus[0] = a.kontext.neu(x.typ(), form);
    const std::int64_t aussen = produkt(x.form(), 0, ax);
    const std::int64_t innen = produkt(x.form(), ax + 1, x.rang());
    const auto n = static_cast<std::int64_t>(indizes.size());
    const std::size_t block = static_cast<std::size_t>(innen) * elementGroesse(x.typ());
    if (block == 0) return;
    std::byte* py = y.roheBytes().data();
    const std::byte* px = x.roheBytes().data();
    // Outer positions and indices form one range, so the work spreads even when one of them is
    // small.
    a.kontext.parallel(aussen * n, std::max<std::int64_t>(1, koernung / std::max<std::int64_t>(1, innen)),
                       [&](std::int64_t von, std::int64_t bis) {
        for (std::int64_t q = von; q < bis; ++q) {
            // Undoes that numbering: with 4 indices, q = 6 is outer position 1 and index 2. The
            // output block lies at q itself, because the results are in the same order.
            const std::int64_t o = q / n;
            const std::int64_t j = q % n;
            std::memcpy(py + static_cast<std::size_t>(q) * block,
                        px + static_cast<std::size_t>(o * dim + indizes[j]) * block, block);
        }
    });
}

// The 14 matches the opset from which reshape reads allowzero.
constexpr AttributRegel reshapeAttribute[] = {{"allowzero", AttributArt::ganz, false, 14}};
constexpr AttributRegel permAttribute[] = {{"perm", AttributArt::ganze}};
constexpr AttributRegel achsenPflicht[] = {{"axes", AttributArt::ganze, true}};
constexpr AttributRegel achsenFrei[] = {{"axes", AttributArt::ganze}};
constexpr AttributRegel achseAttribut[] = {{"axis", AttributArt::ganz}};
constexpr AttributRegel achsePflicht[] = {{"axis", AttributArt::ganz, true}};
// Until opset 12 the lengths come as the attribute "split"; the later entry omits it because split
// then reads them from input 1.
constexpr AttributRegel splitAltAttribute[] = {{"axis", AttributArt::ganz},
                                               {"split", AttributArt::ganze}};
constexpr AttributRegel sliceAltAttribute[] = {{"starts", AttributArt::ganze, true},
                                               {"ends", AttributArt::ganze, true},
                                               {"axes", AttributArt::ganze}};

// The opset limits must agree with the tests inside the functions: achsenListe and split switch at
// 13, slice at 10. Moving a limit in only one place would make a function look for axes, lengths
// or bounds where the node does not carry them.
constexpr KernelEintrag tabelle[] = {
    {.typ = "Reshape", .vonOpset = 5, .minEin = 2, .maxEin = 2, .attribute = reshapeAttribute,
     .lauf = reshape},
    {.typ = "Transpose", .vonOpset = 1, .attribute = permAttribute, .lauf = transpose},
    {.typ = "Unsqueeze", .vonOpset = 1, .bisOpset = 12, .attribute = achsenPflicht,
     .lauf = unsqueeze},
    {.typ = "Unsqueeze", .vonOpset = 13, .minEin = 2, .maxEin = 2, .lauf = unsqueeze},
    {.typ = "Squeeze", .vonOpset = 1, .bisOpset = 12, .attribute = achsenFrei, .lauf = squeeze},
    {.typ = "Squeeze", .vonOpset = 13, .minEin = 1, .maxEin = 2, .lauf = squeeze},
    {.typ = "Flatten", .vonOpset = 1, .attribute = achseAttribut, .lauf = flatten},
    {.typ = "Identity", .vonOpset = 1, .lauf = identity},
    {.typ = "Concat", .vonOpset = 4, .minEin = 1, .maxEin = beliebigViele,
     .attribute = achsePflicht, .lauf = concat},
    {.typ = "Split", .vonOpset = 2, .bisOpset = 12, .minAus = 1, .maxAus = beliebigViele,
     .attribute = splitAltAttribute, .lauf = split},
    {.typ = "Split", .vonOpset = 13, .minEin = 1, .maxEin = 2, .minAus = 1,
     .maxAus = beliebigViele, .attribute = achseAttribut, .lauf = split},
    {.typ = "Slice", .vonOpset = 1, .bisOpset = 9, .attribute = sliceAltAttribute, .lauf = slice},
    {.typ = "Slice", .vonOpset = 10, .minEin = 3, .maxEin = 5, .lauf = slice},
    {.typ = "Gather", .vonOpset = 1, .minEin = 2, .maxEin = 2, .attribute = achseAttribut,
     .lauf = gather},
};

}  // namespace

std::span<const KernelEintrag> formKernels() { return tabelle; }

}  // namespace tessora::onnx
