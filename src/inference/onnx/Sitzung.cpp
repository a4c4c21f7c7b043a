/*
 * Loads a model and computes the outputs a caller names. lade prepares the thread pool and the
 * matrix library before it reads the model; both forms of lauf check the given names, turn outputs
 * into indices and choose a plan, and rechne then runs the plan's nodes in order. The model is
 * read but not changed by a run: intermediate tensors and the Rechenkontext are local to rechne.
 * Wrong input comes back as an OnnxFehler, and so do a KernelFehler or a failed allocation while
 * nodes run.
 */
#include "inference/onnx/Sitzung.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "inference/onnx/Blas.h"
#include "inference/onnx/FadenPool.h"
#include "inference/onnx/Kernel.h"
#include "inference/onnx/Modell.h"
#include "inference/onnx/ModellLader.h"
#include "inference/onnx/Rechenkontext.h"

namespace tessora::onnx {

namespace {

// The pool is the process's and follows the largest count asked. The library's products run
// one thread each, in the parts a kernel hands to the pool (MatrixKernels.cpp), so a session's
// products use its own thread count and no idle library threads spin beside the pool.
void richteUmgebungEin(int faeden) {
    FadenPool::prozess().mindestens(faeden);
    setzeBlasFaeden(1);
}

// Where runs started on this thread add up their node times; null means no measuring. It is per
// thread, so measuring on one thread leaves runs on others alone.
thread_local Knotenzeiten* gemessen = nullptr;

// The entry of `ausgabe` among the model's outputs.
base::Expected<std::size_t, OnnxFehler> ausgabeNummer(const Modell& m, std::string_view ausgabe) {
    // The index found here also selects the entry in `plaene` and `ausgabeDeklarationen`. If a
    // name occurred twice, the first would win.
    for (std::size_t w = 0; w < m.ausgaben.size(); ++w)
        if (m.ausgaben[w].first == ausgabe) return w;
    return base::unexpected(OnnxFehler{OnnxFehler::Art::eingabe,
                                       m.dateiText + ": Ausgabe „" + std::string(ausgabe) +
                                           "“ ist im Graphen nicht deklariert"});
}

// A given input the graph does not declare; checked before the outputs' names.
base::Expected<void, OnnxFehler> pruefeEingabeNamen(const Modell& m, const Eingaben& eingaben) {
    // An undeclared name is an error rather than ignored; otherwise a misspelt input that has a
    // default would silently run with that default. The opposite case, a declared input that was
    // not given, is handled in rechne.
    for (const auto& [name, tensor] : eingaben) {
        const bool deklariert = std::any_of(m.eingaben.begin(), m.eingaben.end(),
                                            [&](const auto& e) { return e.name == name; });
        if (!deklariert)
            return base::unexpected(OnnxFehler{
                OnnxFehler::Art::eingabe,
                m.dateiText + ": Eingabe „" + name + "“ ist im Graphen nicht deklariert"});
    }
    return {};
}

}  // namespace

// The pointer is kept, not owned: the object must outlive the runs measured on this thread, or be
// replaced here by null first.
void messeKnotenzeiten(Knotenzeiten* zeiten) { gemessen = zeiten; }

Sitzung::Sitzung(std::shared_ptr<const Modell> modell) : m_modell(std::move(modell)) {}
// A moved-from session no longer holds a model, and the methods below dereference it unchecked, so
// it may just be assigned to or destroyed.
Sitzung::Sitzung(Sitzung&&) noexcept = default;
Sitzung& Sitzung::operator=(Sitzung&&) noexcept = default;
Sitzung::~Sitzung() = default;

base::Expected<Sitzung, OnnxFehler> Sitzung::lade(const std::filesystem::path& pfad, int faeden,
                                                  Produktpraezision praezision) {
    // Checked before anything else, so a refused count neither enlarges the process's pool nor
    // touches the file. Both limits are themselves allowed.
    if (faeden < 1 || faeden > hoechsteFaeden)
        return base::unexpected(OnnxFehler{
            OnnxFehler::Art::eingabe, pfad.string() + ": Fadenzahl " + std::to_string(faeden) +
                                          " liegt nicht zwischen 1 und " +
                                          std::to_string(hoechsteFaeden)});
    // Stands before ladeModell because loading already folds constants with kernels, and these use
    // the pool.
    richteUmgebungEin(faeden);
    auto modell = ladeModell(pfad, faeden, praezision);
    if (!modell) return base::unexpected(modell.error());
    return Sitzung(std::move(modell).value());
}

std::vector<std::string> Sitzung::eingabeNamen() const {
    std::vector<std::string> namen;
    for (const auto& e : m_modell->eingaben) namen.push_back(e.name);
    return namen;
}

std::vector<std::string> Sitzung::ausgabeNamen() const {
    std::vector<std::string> namen;
    for (const auto& [name, wert] : m_modell->ausgaben) namen.push_back(name);
    return namen;
}

std::vector<Sitzung::Merkmal> Sitzung::eingaben() const {
    std::vector<Merkmal> merkmale;
    for (const auto& e : m_modell->eingaben) merkmale.push_back({e.name, e.typ, e.form});
    return merkmale;
}

std::vector<Sitzung::Merkmal> Sitzung::ausgaben() const {
    std::vector<Merkmal> merkmale;
    for (std::size_t i = 0; i < m_modell->ausgaben.size(); ++i) {
        // Declarations and outputs are matched by position; at() throws should the lists differ in
        // length instead of reading past the end.
        const AusgabeDeklaration& d = m_modell->ausgabeDeklarationen.at(i);
        merkmale.push_back({m_modell->ausgaben[i].first, d.typ, d.form});
    }
    return merkmale;
}

base::Expected<Tensor, OnnxFehler> Sitzung::lauf(const Eingaben& eingaben,
                                                 std::string_view ausgabe) const {
    const Modell& m = *m_modell;
    if (auto namen = pruefeEingabeNamen(m, eingaben); !namen) return base::unexpected(namen.error());
    const auto gefunden = ausgabeNummer(m, ausgabe);
    if (!gefunden) return base::unexpected(gefunden.error());
    const std::size_t welche = *gefunden;
    // A single output uses the plan made at loading. rechne gets a span of length one over the
    // local index and returns one tensor per index, which is why front() below is valid.
    auto tensoren = rechne(eingaben, {&welche, 1}, m.plaene[welche]);
    if (!tensoren) return base::unexpected(tensoren.error());
    return std::move(tensoren->front());
}

base::Expected<std::vector<Tensor>, OnnxFehler> Sitzung::lauf(
    const Eingaben& eingaben, std::span<const std::string_view> ausgaben) const {
    const Modell& m = *m_modell;
    if (auto namen = pruefeEingabeNamen(m, eingaben); !namen) return base::unexpected(namen.error());
    // Two numberings run side by side: `welche` holds positions among the model's outputs, `ziele`
    // the numbers of the values behind them, which planeFuer works with.
    std::vector<std::size_t> welche;
    std::vector<int> ziele;
    for (const std::string_view ausgabe : ausgaben) {
        const auto w = ausgabeNummer(m, ausgabe);
        if (!w) return base::unexpected(w.error());
        welche.push_back(*w);
        ziele.push_back(m.ausgaben[*w].second);
    }
    // An empty request succeeds with an empty list, once the input names have been checked. It
    // must return before the next lines, which call welche.front().
    if (welche.empty()) return std::vector<Tensor>{};
    // one output (or one asked several times) has its plan from loading; a set is planned here,
    // which costs a walk over the node list, little beside running the nodes
    const bool eine = std::all_of(welche.begin(), welche.end(),
                                  [&](std::size_t w) { return w == welche.front(); });
    if (eine) return rechne(eingaben, welche, m.plaene[welche.front()]);
    const Plan plan = planeFuer(m, ziele);
    return rechne(eingaben, welche, plan);
}

// Runs the plan's nodes one after the other and returns one tensor per entry of `welche`, in that
// order and with repeats. The plan must cover the requested outputs, because its last uses decide
// when a block is given away.
base::Expected<std::vector<Tensor>, OnnxFehler> Sitzung::rechne(
    const Eingaben& eingaben, std::span<const std::size_t> welche, const Plan& plan) const {
    const Modell& m = *m_modell;
    const auto fehler = [&](OnnxFehler::Art art, const std::string& text) {
        return base::unexpected(OnnxFehler{art, m.dateiText + ": " + text});
    };
    // Indexed by value number. Requested values are exempt from both releases below, even if a
    // node reads them for the last time.
    std::vector<bool> istZiel(m.wertNamen.size(), false);
    for (std::size_t w : welche) istZiel[m.ausgaben[w].second] = true;

    // Where the tensor of each value lies: in the model's constants, in the caller's inputs, in an
    // input's default or in `werte`. Null means not computed yet. Given inputs are pointed to
    // rather than copied, so `eingaben` must stay unchanged during the run.
    std::vector<const Tensor*> zeiger(m.wertNamen.size(), nullptr);
    for (std::size_t v = 0; v < m.konstanten.size(); ++v)
        if (m.konstanten[v]) zeiger[v] = &*m.konstanten[v];
    for (const auto& e : m.eingaben) {
        const auto gegeben = eingaben.find(e.name);
        if (gegeben == eingaben.end()) {
            // An input that was left out falls back to its default; without one the run ends
            // before any node has started.
            if (!e.vorgabe) return fehler(OnnxFehler::Art::eingabe, "Eingabe „" + e.name + "“ fehlt");
            zeiger[e.wert] = &*e.vorgabe;
            continue;
        }
        const Tensor& t = gegeben->second;
        if (t.typ() != e.typ)
            return fehler(OnnxFehler::Art::eingabe,
                          "Eingabe „" + e.name + "“ hat Elementtyp " + std::string(typName(t.typ())) +
                              ", erwartet " + std::string(typName(e.typ)));
        // The rank is compared only if the model declares one. Sizes along the axes are not
        // compared here.
        if (e.rang && t.rang() != *e.rang)
            return fehler(OnnxFehler::Art::eingabe,
                          "Eingabe „" + e.name + "“ hat Rang " + std::to_string(t.rang()) +
                              ", erwartet " + std::to_string(*e.rang));
        zeiger[e.wert] = &t;
    }

    Rechenkontext kontext(m.faeden);
    // Sized once for all values and not grown afterwards, because `zeiger` keeps addresses of its
    // elements. Constants and given inputs have no tensor in here, so the release after a last use
    // does not give away their blocks.
    std::vector<Tensor> werte(m.wertNamen.size());
    // The node being run, so that the handlers below can name it in the message.
    const Knoten* aktuell = nullptr;
    try {
        std::vector<const Tensor*> ein;
        std::vector<Tensor> aus;
        for (std::size_t pos = 0; pos < plan.knoten.size(); ++pos) {
            const Knoten& k = m.knoten[plan.knoten[pos]];
            aktuell = &k;
            ein.clear();
            // An omitted optional input becomes a null pointer and keeps its place, so later
            // inputs do not move up: for (x, none, z) the kernel still finds z at position 2.
            for (int v : k.eingaben) ein.push_back(v == keinWert ? nullptr : zeiger[v]);
            aus.assign(k.ausgaben.size(), Tensor());
            // The time covers the kernel call alone and is summed by operator type, so a hundred
            // Softmax nodes share one entry with `laeufe` 100.
            if (gemessen) {
                const auto anfang = std::chrono::steady_clock::now();
                k.kernel->lauf({k, ein, aus, kontext});
                auto& summe = gemessen->jeOperator[k.typ];
                summe.sekunden +=
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - anfang).count();
                ++summe.laeufe;
            } else {
                k.kernel->lauf({k, ein, aus, kontext});
            }
            for (std::size_t j = 0; j < k.ausgaben.size(); ++j) {
                const int v = k.ausgaben[j];
                // An output without a value number, or one the plan never reads and nobody asked
                // for, is handed back at once, so its block can serve the very next node.
                if (v == keinWert || (!istZiel[v] && plan.letzteNutzung[v] == keinWert)) {
                    kontext.freigeben(std::move(aus[j]));
                    continue;
                }
                // The tensor is moved into its fixed slot first and the address taken from there;
                // `aus` is refilled for the next node.
                werte[v] = std::move(aus[j]);
                zeiger[v] = &werte[v];
            }
            // a value read for the last time gives its block to the nodes after this one
            for (int v : k.eingaben)
                if (v != keinWert && !istZiel[v] && plan.letzteNutzung[v] == static_cast<int>(pos))
                    kontext.freigeben(std::move(werte[v]));
        }
    } catch (const KernelFehler& f) {
        // A kernel that meets something it does not support is reported under its own kind, so a
        // caller can tell that from a run that failed on its data.
        return fehler(f.nichtUnterstuetzt() ? OnnxFehler::Art::nichtUnterstuetzt
                                            : OnnxFehler::Art::lauf,
                      (aktuell ? aktuell->bezeichnung() + ": " : std::string()) + f.what());
    } catch (const std::bad_alloc&) {
        return fehler(OnnxFehler::Art::lauf,
                      (aktuell ? aktuell->bezeichnung() + ": " : std::string()) +
                          "Speicher reicht nicht");
    }
    std::vector<Tensor> ergebnis;
    ergebnis.reserve(welche.size());
    for (std::size_t w : welche) {
        const auto& [name, ziel] = m.ausgaben[w];
        // Catches a requested value that is neither a constant nor an input and that no node in
        // the plan produced; dereferencing its null pointer below would be undefined.
        if (!zeiger[ziel]) return fehler(OnnxFehler::Art::lauf, "Ausgabe „" + name + "“ blieb leer");
        // `werte` goes with this run, so the copy owns the block alone unless the output was
        // asked twice, and then a write through either copies first
        ergebnis.push_back(*zeiger[ziel]);
    }
    return ergebnis;
}

}  // namespace tessora::onnx
