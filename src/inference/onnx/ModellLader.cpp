/*
 * Turns an ONNX file into a shared, read-only Modell or an OnnxFehler. ladeModell builds a
 * temporary Lader whose steps fill one common state: names become dense value indices, constants
 * sit under those indices, and nodes refer to values by index alone. Nodes first gather in
 * m_knoten, are sorted there, and move to the Modell during folding; fusing, 8-bit conversion and
 * planning then work on the Modell's list. A failing step throws Abbruch, which ladeModell turns
 * into the returned error. planeFuer stands outside the Lader because it needs only a finished
 * node list.
 */
#include "inference/onnx/ModellLader.h"

#include <fstream>
#include <map>
#include <new>
#include <onnx/onnx_pb.h>
#include <queue>
#include <set>

#include "base/Log.h"
#include "inference/onnx/Ganzzahl8.h"
#include "inference/onnx/Kernel.h"
#include "inference/onnx/Rechenkontext.h"
#include "inference/onnx/TensorLeser.h"

namespace tessora::onnx {

namespace fs = std::filesystem;

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "onnx"};

// Carries the first problem out of the nested steps to ladeModell.
struct Abbruch {
    OnnxFehler fehler;
};

class Lader {
public:
    Lader(const fs::path& pfad, int faeden, Produktpraezision praezision)
        : m_pfad(pfad), m_praezision(praezision) {
        m_modell = std::make_shared<Modell>();
        m_modell->datei = pfad;
        m_modell->dateiText = pfad.string();
        m_modell->faeden = faeden;
    }

    // The order of the steps is binding. Initializers come before inputs, because an input looks
    // for its default among the constants; all names must be known before nodes refer to them.
    // falte relies on ordne, alsGanzzahl8 recognises the kernel that verschmelze sets, and plane
    // comes last because its plans hold positions in the final node list.
    std::shared_ptr<const Modell> lade() {
        const ::onnx::ModelProto proto = lies();
        m_modell->opset = standardOpset(proto);
        const auto& graph = proto.graph();
        if (graph.sparse_initializer_size() > 0)
            abbruch(OnnxFehler::Art::nichtUnterstuetzt,
                    "dünn besetzte Initializer werden nicht unterstützt");
        leseInitializer(graph);
        leseEingaben(graph);
        leseKnoten(graph);
        leseAusgaben(graph);
        ordne();
        falte();
        verschmelze();
        if (m_praezision == Produktpraezision::ganzzahl8) alsGanzzahl8();
        plane();
        return m_modell;
    }

private:
    [[noreturn]] void abbruch(OnnxFehler::Art art, const std::string& text) const {
        throw Abbruch{{art, m_modell->dateiText + ": " + text}};
    }

    ::onnx::ModelProto lies() {
        std::error_code ec;
        // The error_code overloads report trouble through the return value instead of throwing, so
        // a path that cannot be queried ends in an Abbruch too.
        if (!fs::exists(m_pfad, ec)) abbruch(OnnxFehler::Art::datei, "Datei fehlt");
        if (!fs::is_regular_file(m_pfad, ec))
            abbruch(OnnxFehler::Art::datei, "ist keine Datei");
        std::ifstream ein(m_pfad, std::ios::binary);
        if (!ein) abbruch(OnnxFehler::Art::datei, "Datei ist nicht lesbar");
        ::onnx::ModelProto proto;
        if (!proto.ParseFromIstream(&ein))
            abbruch(OnnxFehler::Art::modell, "keine gültige ONNX-Datei");
        // The path is made absolute first because a bare file name such as "a.onnx" has an empty
        // parent path, which canonical could not resolve.
        m_ordner = fs::canonical(fs::absolute(m_pfad).parent_path(), ec);
        if (ec) abbruch(OnnxFehler::Art::datei, "Modellordner ist nicht lesbar");
        return proto;
    }

    // The standard domain may be written as an empty string or as "ai.onnx"; if several imports
    // match, the last one decides. The range check precedes the narrowing to int, so the cast
    // cannot lose bits.
    int standardOpset(const ::onnx::ModelProto& proto) {
        std::optional<std::int64_t> opset;
        for (const auto& import : proto.opset_import())
            if (import.domain().empty() || import.domain() == "ai.onnx") opset = import.version();
        if (!opset || *opset < 1 || *opset > 100000)
            abbruch(OnnxFehler::Art::modell, "kein gültiges Opset für die Standarddomäne");
        return static_cast<int>(*opset);
    }

    // Returns the index of a name and creates it on first use. wertNamen and konstanten grow
    // together, so one index fits both; the new constant starts empty. Growing may move the
    // elements of konstanten, so no reference into it may be held across a call.
    int wert(const std::string& name) {
        const auto [it, neu] = m_werte.try_emplace(name, static_cast<int>(m_modell->wertNamen.size()));
        if (neu) {
            m_modell->wertNamen.push_back(name);
            m_modell->konstanten.emplace_back();
        }
        return it->second;
    }

    // Ensures that a name has a single source, be it initializer, input or node output. ordne
    // depends on this, since it stores one producer per value, and so does falte, whose results
    // would otherwise overwrite another constant.
    void definiere(const std::string& name, const std::string& was) {
        if (name.empty()) abbruch(OnnxFehler::Art::modell, was + " ohne Namen");
        if (!m_definiert.insert(name).second)
            abbruch(OnnxFehler::Art::modell, "„" + name + "“ ist mehr als einmal definiert");
    }

    Tensor tensor(const ::onnx::TensorProto& proto, const std::string& wo) {
        auto t = leseTensor(proto, &m_ordner);
        if (!t) abbruch(t.error().art, wo + ": " + t.error().text);
        return std::move(t).value();
    }

    void leseInitializer(const ::onnx::GraphProto& graph) {
        for (const auto& init : graph.initializer()) {
            definiere(init.name(), "Initializer");
            // The index is fetched before the element is accessed, because wert may enlarge
            // konstanten.
            const int v = wert(init.name());
            m_modell->konstanten[v] = tensor(init, "Initializer „" + init.name() + "“");
        }
    }

    // A dimension without a fixed, non-negative size becomes nullopt while its place is kept: 1, a
    // symbolic name, 80 gives {1, nullopt, 80}.
    static DeklarierteForm deklarierteForm(const ::onnx::TensorShapeProto& shape) {
        DeklarierteForm form;
        for (const auto& dim : shape.dim())
            form.push_back(dim.has_dim_value() && dim.dim_value() >= 0
                               ? std::optional<std::int64_t>(dim.dim_value())
                               : std::nullopt);
        return form;
    }

    void leseEingaben(const ::onnx::GraphProto& graph) {
        std::size_t ueberschrieben = 0;
        // Catches an input declared twice. m_definiert cannot serve here, because an input with a
        // default is already in it through its initializer.
        std::set<std::string> namen;
        for (const auto& info : graph.input()) {
            const std::string& name = info.name();
            const std::string wo = "Eingabe „" + name + "“";
            if (name.empty()) abbruch(OnnxFehler::Art::modell, "Eingabe ohne Namen");
            if (!namen.insert(name).second)
                abbruch(OnnxFehler::Art::modell, wo + " ist doppelt deklariert");
            if (!info.type().has_tensor_type())
                abbruch(OnnxFehler::Art::nichtUnterstuetzt, wo + " ist kein Tensor");
            const auto& tt = info.type().tensor_type();
            const auto typ = elementTyp(tt.elem_type());
            if (!typ)
                abbruch(OnnxFehler::Art::nichtUnterstuetzt,
                        wo + ": Elementtyp " + onnxTypName(tt.elem_type()) +
                            " wird nicht unterstützt");
            EingabeDeklaration d{.name = name, .wert = wert(name), .typ = *typ};
            if (tt.has_shape()) {
                const auto rang = static_cast<std::size_t>(tt.shape().dim_size());
                if (rang > hoechsterRang)
                    abbruch(OnnxFehler::Art::modell, wo + ": Rang " + std::to_string(rang) +
                                                         " übersteigt " +
                                                         std::to_string(hoechsterRang));
                for (const auto& dim : tt.shape().dim())
                    if (dim.has_dim_value() && dim.dim_value() < 0)
                        abbruch(OnnxFehler::Art::modell, wo + ": negative Dimension");
                d.rang = rang;
                d.form = deklarierteForm(tt.shape());
            }
            // This reference stays valid because wert has already run for the name and konstanten
            // does not grow again before the end of the pass.
            auto& konstante = m_modell->konstanten[d.wert];
            if (konstante) {
                // an initializer of an input's name is only its default, so it cannot be folded
                if (konstante->typ() != d.typ)
                    abbruch(OnnxFehler::Art::modell, wo + ": die Vorgabe hat einen anderen Elementtyp");
                d.vorgabe = std::move(konstante);
                // A moved-from optional still counts as holding a value, so it must be reset;
                // otherwise falte would take the input for a constant.
                konstante.reset();
                ++ueberschrieben;
            } else {
                // Only for inputs without a default: for the others leseInitializer has already
                // entered the name, and a second entry would be refused as a duplicate.
                definiere(name, "Eingabe");
            }
            m_modell->eingaben.push_back(std::move(d));
        }
        if (ueberschrieben > 0)
            log.notice("%{public}s: %zu Initializer sind zugleich Eingaben und werden nicht gefaltet",
                       m_modell->dateiText, ueberschrieben);
    }

    // Copies the one field that the declared type selects and reports its kind through art as
    // well, so that knoten can compare it with the kernel's rule. A reference to a function's
    // attribute has no value of its own here and is refused.
    Attribut attribut(const ::onnx::AttributeProto& proto, const Knoten& k, AttributArt& art) {
        using A = ::onnx::AttributeProto;
        Attribut a;
        const std::string wo = k.bezeichnung() + ": Attribut „" + proto.name() + "“";
        if (!proto.ref_attr_name().empty())
            abbruch(OnnxFehler::Art::nichtUnterstuetzt, wo + " verweist auf eine Funktion");
        switch (proto.type()) {
        case A::INT: art = AttributArt::ganz; a.ganz = proto.i(); break;
        case A::FLOAT: art = AttributArt::gleit; a.gleit = proto.f(); break;
        case A::STRING: art = AttributArt::text; a.text = proto.s(); break;
        case A::TENSOR: art = AttributArt::tensor; a.tensor = tensor(proto.t(), wo); break;
        case A::INTS: art = AttributArt::ganze; a.ganze.assign(proto.ints().begin(), proto.ints().end()); break;
        case A::FLOATS: art = AttributArt::gleite; a.gleite.assign(proto.floats().begin(), proto.floats().end()); break;
        case A::STRINGS: art = AttributArt::texte; a.texte.assign(proto.strings().begin(), proto.strings().end()); break;
        default:
            abbruch(OnnxFehler::Art::nichtUnterstuetzt, wo + " hat eine Art, die nicht unterstützt wird");
        }
        a.art = art;
        return a;
    }

    // Checks a node against its kernel's table entry and fills everything except eingaben and
    // ausgaben, which leseKnoten adds afterwards. Kernel lookup comes first because the counts,
    // attribute rules and the extra check all hang on the entry.
    Knoten knoten(const ::onnx::NodeProto& proto, std::size_t position) {
        Knoten k;
        k.name = proto.name();
        k.typ = proto.op_type();
        k.position = position;
        k.opset = m_modell->opset;
        if (!proto.domain().empty() && proto.domain() != "ai.onnx")
            abbruch(OnnxFehler::Art::nichtUnterstuetzt,
                    "Operator „" + k.typ + "“ der Domäne „" + proto.domain() +
                        "“ wird nicht unterstützt");
        k.kernel = findeKernel(k.typ, k.opset);
        if (!k.kernel)
            abbruch(OnnxFehler::Art::nichtUnterstuetzt,
                    "Operator „" + k.typ + "“ (Opset " + std::to_string(k.opset) +
                        ") wird nicht unterstützt");
        const KernelEintrag& e = *k.kernel;
        const auto zahlPasst = [](int n, int min, int max) {
            // With min 1 and max beliebigViele, 7 inputs pass; with max 3 they do not.
            return n >= min && (max == beliebigViele || n <= max);
        };
        if (!zahlPasst(proto.input_size(), e.minEin, e.maxEin) ||
            !zahlPasst(proto.output_size(), e.minAus, e.maxAus))
            abbruch(OnnxFehler::Art::modell, k.bezeichnung() + ": " +
                                                 std::to_string(proto.input_size()) +
                                                 " Eingaben und " +
                                                 std::to_string(proto.output_size()) +
                                                 " Ausgaben passen nicht zum Operator");
        for (const auto& attr : proto.attribute()) {
            // The opset range is part of the match, so an attribute that the table knows only for
            // another opset counts as unknown, and one name may have different rules in different
            // opsets.
            const auto regel = std::find_if(e.attribute.begin(), e.attribute.end(), [&](const auto& r) {
                return r.name == attr.name() && r.vonOpset <= k.opset && k.opset <= r.bisOpset;
            });
            if (regel == e.attribute.end())
                abbruch(OnnxFehler::Art::modell,
                        k.bezeichnung() + ": Attribut „" + attr.name() + "“ ist unbekannt");
            // Has to happen before the attribute is appended, or each one would find itself.
            if (k.hat(attr.name()))
                abbruch(OnnxFehler::Art::modell,
                        k.bezeichnung() + ": Attribut „" + attr.name() + "“ ist doppelt");
            AttributArt art{};
            Attribut a = attribut(attr, k, art);
            if (art != regel->art)
                abbruch(OnnxFehler::Art::modell,
                        k.bezeichnung() + ": Attribut „" + attr.name() + "“ hat die falsche Art");
            k.attribute.emplace_back(attr.name(), std::move(a));
        }
        // The loop above sees only attributes that are present; this one goes from the rules to
        // the node and finds the required ones that are missing in this opset.
        for (const auto& regel : e.attribute)
            if (regel.pflicht && regel.vonOpset <= k.opset && k.opset <= regel.bisOpset &&
                !k.hat(regel.name))
                abbruch(OnnxFehler::Art::modell, k.bezeichnung() + ": Attribut „" +
                                                     std::string(regel.name) + "“ fehlt");
        // The kernel's own check sees complete attributes of the right kinds, but eingaben and
        // ausgaben are still empty at this point, so it can judge attributes only.
        if (e.pruefe) {
            try {
                e.pruefe(k);
            } catch (const KernelFehler& f) {
                abbruch(f.nichtUnterstuetzt() ? OnnxFehler::Art::nichtUnterstuetzt
                                              : OnnxFehler::Art::modell,
                        k.bezeichnung() + ": " + f.what());
            }
        }
        return k;
    }

    void leseKnoten(const ::onnx::GraphProto& graph) {
        // every name a node produces first, so inputs may refer to nodes further down the file
        for (const auto& proto : graph.node())
            for (const auto& name : proto.output())
                if (!name.empty()) definiere(name, "Knotenausgabe");
        for (int i = 0; i < graph.node_size(); ++i) {
            const auto& proto = graph.node(i);
            Knoten k = knoten(proto, static_cast<std::size_t>(i));
            for (int j = 0; j < proto.input_size(); ++j) {
                const std::string& name = proto.input(j);
                if (name.empty()) {
                    // An empty name marks an omitted input. It is allowed only from position
                    // minEin on: with minEin 2, an empty third input (j = 2) passes and an empty
                    // second one (j = 1) is refused.
                    if (j < k.kernel->minEin)
                        abbruch(OnnxFehler::Art::modell,
                                k.bezeichnung() + ": Eingabe " + std::to_string(j + 1) + " fehlt");
                    // The placeholder keeps later inputs at their positions, which kernels go by.
                    k.eingaben.push_back(keinWert);
                    continue;
                }
                // Must precede wert, which would silently create an index for an unknown name.
                if (!m_definiert.contains(name))
                    abbruch(OnnxFehler::Art::modell,
                            k.bezeichnung() + ": Eingabe „" + name + "“ ist nirgends definiert");
                k.eingaben.push_back(wert(name));
            }
            for (const auto& name : proto.output())
                k.ausgaben.push_back(name.empty() ? keinWert : wert(name));
            m_knoten.push_back(std::move(k));
        }
    }

    void leseAusgaben(const ::onnx::GraphProto& graph) {
        std::set<std::string> namen;
        for (const auto& info : graph.output()) {
            if (!m_definiert.contains(info.name()))
                abbruch(OnnxFehler::Art::modell,
                        "Ausgabe „" + info.name() + "“ ist nirgends definiert");
            if (!namen.insert(info.name()).second)
                abbruch(OnnxFehler::Art::modell, "Ausgabe „" + info.name() + "“ ist doppelt");
            m_modell->ausgaben.emplace_back(info.name(), wert(info.name()));
            AusgabeDeklaration d;
            if (info.type().has_tensor_type()) {
                const auto& tt = info.type().tensor_type();
                d.typ = elementTyp(tt.elem_type());
                // Unlike an input, an output with too high a rank is not refused; its declared
                // form is just left out.
                if (tt.has_shape() && static_cast<std::size_t>(tt.shape().dim_size()) <= hoechsterRang)
                    d.form = deklarierteForm(tt.shape());
            }
            m_modell->ausgabeDeklarationen.push_back(std::move(d));
        }
    }

    // Kahn's order, taking the earliest node of the file whenever several are ready, so a file
    // already in order keeps it.
    void ordne() {
        // Producer of each value as a node index; keinWert means that the value is an input or an
        // initializer and nothing has to be waited for.
        std::vector<int> erzeuger(m_modell->wertNamen.size(), keinWert);
        for (std::size_t i = 0; i < m_knoten.size(); ++i)
            for (int v : m_knoten[i].ausgaben)
                if (v != keinWert) erzeuger[v] = static_cast<int>(i);
        // Counts input slots rather than distinct producers. A node that reads the same value
        // twice gets offen 2 and stands twice in folgen, so both decrements arrive and it becomes
        // ready once.
        std::vector<int> offen(m_knoten.size(), 0);
        std::vector<std::vector<int>> folgen(m_knoten.size());
        for (std::size_t i = 0; i < m_knoten.size(); ++i)
            for (int v : m_knoten[i].eingaben)
                if (v != keinWert && erzeuger[v] != keinWert) {
                    ++offen[i];
                    folgen[erzeuger[v]].push_back(static_cast<int>(i));
                }
        std::priority_queue<int, std::vector<int>, std::greater<>> bereit;
        for (std::size_t i = 0; i < m_knoten.size(); ++i)
            if (offen[i] == 0) bereit.push(static_cast<int>(i));
        std::vector<Knoten> geordnet;
        while (!bereit.empty()) {
            const int i = bereit.top();
            bereit.pop();
            for (int f : folgen[i])
                if (--offen[f] == 0) bereit.push(f);
            geordnet.push_back(std::move(m_knoten[i]));
        }
        // Nodes on a cycle, or behind one, never reach zero. Two nodes that read each other both
        // stay at offen 1, so geordnet ends with 0 of 2. The comparison works although nodes were
        // moved out, because m_knoten keeps its size.
        if (geordnet.size() != m_knoten.size())
            abbruch(OnnxFehler::Art::modell, "der Graph enthält einen Zyklus");
        m_knoten = std::move(geordnet);
    }

    // Runs every node whose inputs are all constant once now; the results replace the node.
    void falte() {
        Rechenkontext kontext(m_modell->faeden);
        auto& konstanten = m_modell->konstanten;
        for (auto& k : m_knoten) {
            // Results are stored as constants at once, so with the nodes in topological order a
            // whole chain folds in one pass. A node without inputs qualifies as well, since all_of
            // is true for an empty list.
            const bool konstant = std::all_of(k.eingaben.begin(), k.eingaben.end(), [&](int v) {
                return v == keinWert || konstanten[v].has_value();
            });
            if (!konstant) {
                m_modell->knoten.push_back(std::move(k));
                continue;
            }
            std::vector<const Tensor*> ein;
            // Omitted inputs reach the kernel as nullptr. The pointers hold during the run because
            // konstanten no longer grows.
            for (int v : k.eingaben) ein.push_back(v == keinWert ? nullptr : &*konstanten[v]);
            std::vector<Tensor> aus(k.ausgaben.size());
            try {
                k.kernel->lauf({k, ein, aus, kontext});
            } catch (const KernelFehler& f) {
                abbruch(f.nichtUnterstuetzt() ? OnnxFehler::Art::nichtUnterstuetzt
                                              : OnnxFehler::Art::modell,
                        k.bezeichnung() + ": " + f.what());
            } catch (const std::bad_alloc&) {
                // Caught here rather than left to ladeModell, so that the message can name the
                // node.
                abbruch(OnnxFehler::Art::modell, k.bezeichnung() + ": Speicher reicht nicht");
            }
            // A folded node is not passed on to the Modell; its unnamed results are discarded with
            // aus.
            for (std::size_t j = 0; j < k.ausgaben.size(); ++j)
                if (k.ausgaben[j] != keinWert) konstanten[k.ausgaben[j]] = std::move(aus[j]);
        }
    }

    // Pairs of nodes that one kernel computes with less memory traffic, on what folding left:
    // a MatMul by a stored matrix [K, N] whose result only an Add of a stored row [N] reads, and
    // a Sigmoid that only a Mul reads. The pair's first node takes the second's place in the
    // order (its other input is a constant, or was ready before the Mul), and the value between
    // the two disappears. A value a graph output names stays as it is.
    void verschmelze() {
        auto& m = *m_modell;
        std::vector<int> leser(m.wertNamen.size(), 0);
        for (const auto& k : m.knoten)
            for (int v : k.eingaben)
                if (v != keinWert) ++leser[v];
        // Two extra readers lift every graph output's value above the single reader that both
        // patterns demand, so its producer is never fused away.
        for (const auto& [name, v] : m.ausgaben) leser[v] += 2;
        std::vector<int> erzeuger(m.wertNamen.size(), keinWert);
        for (std::size_t i = 0; i < m.knoten.size(); ++i)
            for (int v : m.knoten[i].ausgaben)
                if (v != keinWert) erzeuger[v] = static_cast<int>(i);
        // Gives the constant behind a value, or nullptr for an omitted input and for a value known
        // only at run time.
        const auto gespeichert = [&](int v) -> const Tensor* {
            return v != keinWert && m.konstanten[v] ? &*m.konstanten[v] : nullptr;
        };
        std::vector<bool> weg(m.knoten.size(), false);
        for (std::size_t i = 0; i < m.knoten.size(); ++i) {
            Knoten& k = m.knoten[i];
            const bool zwei = k.eingaben.size() == 2;
            if (k.typ == "Add" && zwei && k.kernel == findeKernel("Add", k.opset)) {
                // Add(MatMul(A, B), bias) or Add(bias, MatMul(A, B))
                for (int seite = 0; seite < 2; ++seite) {
                    const int produkt = k.eingaben[seite];
                    const Tensor* bias = gespeichert(k.eingaben[1 - seite]);
                    // The product must have this Add as its only reader, because its value no
                    // longer exists after fusing. The side loop tries the product as the left
                    // operand first, then as the right.
                    if (produkt == keinWert || leser[produkt] != 1 || !bias ||
                        erzeuger[produkt] == keinWert)
                        continue;
                    Knoten& p = m.knoten[erzeuger[produkt]];
                    // The input count and kernel keep out a node that is already fused, which also
                    // carries the type MatMul. In Add(Add(MatMul(A, B), c), d) the inner Add
                    // becomes a three-input MatMul, and the outer one stays an Add.
                    const Tensor* b = p.typ == "MatMul" && p.eingaben.size() == 2 &&
                                              p.kernel == findeKernel("MatMul", p.opset)
                                          ? gespeichert(p.eingaben[1])
                                          : nullptr;
                    // The bias form must be exactly [N]. For B of [512, 80] a bias of [80] is
                    // fused, while [1] or [1, 80] leaves the Add as it is.
                    if (!b || b->typ() != ElementTyp::float32 || b->rang() != 2 ||
                        bias->typ() != ElementTyp::float32 || bias->form() != Form{b->form()[1]})
                        continue;
                    // The inputs become A, B, bias in that order. The outputs remain those of the
                    // Add, so readers of the sum need no change, while name, type and position
                    // come from the MatMul.
                    k.eingaben = {p.eingaben[0], p.eingaben[1], k.eingaben[1 - seite]};
                    k.kernel = &matmulMitBiasKernel();
                    k.typ = p.typ;
                    k.name = p.name;
                    k.position = p.position;
                    // Only marked here: erzeuger holds indices into m.knoten, which would shift if
                    // the node were erased inside the loop.
                    weg[static_cast<std::size_t>(erzeuger[produkt])] = true;
                    break;
                }
            } else if (k.typ == "Mul" && zwei && k.kernel == findeKernel("Mul", k.opset)) {
                // Mul(y, Sigmoid(x)) or Mul(Sigmoid(x), y)
                for (int seite = 0; seite < 2; ++seite) {
                    const int sig = k.eingaben[seite];
                    if (sig == keinWert || leser[sig] != 1 || erzeuger[sig] == keinWert) continue;
                    const Knoten& s = m.knoten[erzeuger[sig]];
                    if (s.typ != "Sigmoid" || s.kernel != findeKernel("Sigmoid", s.opset) ||
                        s.eingaben.size() != 1 || s.eingaben[0] == keinWert)
                        continue;
                    // The plain factor comes first, then the Sigmoid's argument, whichever side
                    // the Sigmoid stood on. Type and name stay those of the Mul.
                    k.eingaben = {k.eingaben[1 - seite], s.eingaben[0]};
                    k.kernel = &malSigmoidKernel();
                    weg[static_cast<std::size_t>(erzeuger[sig])] = true;
                    break;
                }
            }
        }
        std::vector<Knoten> bleiben;
        bleiben.reserve(m.knoten.size());
        for (std::size_t i = 0; i < m.knoten.size(); ++i)
            if (!weg[i]) bleiben.push_back(std::move(m.knoten[i]));
        m.knoten = std::move(bleiben);
    }

    // Every MatMul by a stored float matrix [K, N] (with or without its fused bias) multiplies
    // in 8-bit integers; the float matrix is dropped when no other node reads it. A matrix
    // with a value that is not finite, or too many rows, stays in float, and so does every one
    // on a processor without the kernels.
    void alsGanzzahl8() {
        auto& m = *m_modell;
        if (!ganzzahl8Kerne()) {
            log.notice("%{public}s: ohne AVX2 rechnen die Produkte in Gleitkomma", m.dateiText);
            return;
        }
        std::map<int, std::shared_ptr<const Ganzzahl8Gewichte>> gemacht;
        for (Knoten& k : m.knoten) {
            // A fused node has the type MatMul too, so the kernel and the number of inputs tell
            // the two kinds apart.
            const bool schlicht = k.kernel == findeKernel("MatMul", k.opset) && k.eingaben.size() == 2;
            const bool mitBias = k.kernel == &matmulMitBiasKernel() && k.eingaben.size() == 3;
            if (!schlicht && !mitBias) continue;
            const int v = k.eingaben[1];
            if (v == keinWert || !m.konstanten[v]) continue;
            const Tensor& b = *m.konstanten[v];
            if (b.typ() != ElementTyp::float32 || b.rang() != 2) continue;
            // once per matrix, also when it stays in float
            const auto [gewichte, neu] = gemacht.try_emplace(v);
            if (neu) {
                auto q = quantisiereGewichte(b.werte<float>().data(), b.form()[0], b.form()[1],
                                             b.form()[1]);
                if (q) gewichte->second = std::make_shared<const Ganzzahl8Gewichte>(std::move(*q));
            }
            if (!gewichte->second) continue;
            k.ganzzahl8 = gewichte->second;
            // The matrix leaves the input list, because the node now holds the shared 8-bit
            // weights itself: {A, B, bias} becomes {A, bias} and {A, B} becomes {A}. With its last
            // reader gone, plane drops the float matrix.
            k.eingaben = mitBias ? std::vector<int>{k.eingaben[0], k.eingaben[2]}
                                 : std::vector<int>{k.eingaben[0]};
            k.kernel = &matmulGanzzahl8Kernel();
        }
    }

    // Per output the nodes it needs and the last reader of every value; constants that no node
    // left reads are dropped.
    void plane() {
        auto& m = *m_modell;
        const std::size_t werte = m.wertNamen.size();
        std::vector<bool> gelesen(werte, false);
        for (const auto& k : m.knoten)
            for (int v : k.eingaben)
                if (v != keinWert) gelesen[v] = true;
        // plaene gets one entry per output in the order of ausgaben, so both share an index.
        // Marking the output as read keeps a constant that is itself a graph output.
        for (const auto& [name, v] : m.ausgaben) {
            gelesen[v] = true;
            m.plaene.push_back(planeFuer(m, {&v, 1}));
        }
        for (std::size_t v = 0; v < werte; ++v)
            if (!gelesen[v]) m.konstanten[v].reset();
    }

    fs::path m_pfad;
    Produktpraezision m_praezision;
    // Set by lies, and therefore valid before the first tensor is read.
    fs::path m_ordner;
    // Writable only during loading; lade hands it out as a pointer to const.
    std::shared_ptr<Modell> m_modell;
    std::map<std::string, int> m_werte;
    std::set<std::string> m_definiert;
    // The nodes in file order, then sorted; falte moves out those that remain for run time.
    std::vector<Knoten> m_knoten;
};

}  // namespace

// Works backwards from the targets. As m.knoten is in topological order, every reader of a value
// has been visited before its producer, so one pass finds all nodes needed. A target that is an
// input or a constant gives an empty plan.
Plan planeFuer(const Modell& m, std::span<const int> ziele) {
    const std::size_t werte = m.wertNamen.size();
    Plan plan;
    plan.letzteNutzung.assign(werte, keinWert);
    std::vector<bool> gebraucht(werte, false);
    for (int v : ziele) gebraucht[v] = true;
    std::vector<int> knoten;
    // The decrement inside the condition lets the unsigned index count down to 0 without wrapping:
    // for 3 nodes it visits 2, 1, 0, and for none the body never runs.
    for (std::size_t i = m.knoten.size(); i-- > 0;) {
        const auto& k = m.knoten[i];
        const bool noetig = std::any_of(k.ausgaben.begin(), k.ausgaben.end(),
                                        [&](int a) { return a != keinWert && gebraucht[a]; });
        if (!noetig) continue;
        knoten.push_back(static_cast<int>(i));
        for (int e : k.eingaben)
            if (e != keinWert) gebraucht[e] = true;
    }
    plan.knoten.assign(knoten.rbegin(), knoten.rend());
    // Stores positions within plan.knoten, not node indices, and later readers overwrite earlier
    // ones. With plan.knoten {4, 7, 9}, a value read by nodes 4 and 9 ends at 2. Values that no
    // planned node reads stay at keinWert; targets get no special mark.
    for (std::size_t p = 0; p < plan.knoten.size(); ++p)
        for (int e : m.knoten[plan.knoten[p]].eingaben)
            if (e != keinWert) plan.letzteNutzung[e] = static_cast<int>(p);
    return plan;
}

base::Expected<std::shared_ptr<const Modell>, OnnxFehler> ladeModell(
    const fs::path& pfad, int faeden, Produktpraezision praezision) {
    // The Lader is built inside the try, so running out of memory in its constructor is reported
    // as well. On failure the half-built Modell goes away with it.
    try {
        return Lader(pfad, faeden, praezision).lade();
    } catch (const Abbruch& a) {
        return base::unexpected(a.fehler);
    } catch (const std::bad_alloc&) {
        return base::unexpected(
            OnnxFehler{OnnxFehler::Art::modell, pfad.string() + ": Speicher reicht nicht"});
    }
}

}  // namespace tessora::onnx
