// A loaded session: the errors of a run's inputs and output, defaults from the file, outputs read
// as raw floats, folding and buffer reuse that leave results as they are, several outputs from
// one run, and runs on several threads at once.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "ModellBau.h"
#include "inference/onnx/FadenPool.h"

namespace tessora::onnx {
namespace {

namespace fs = std::filesystem;
using test::ModellBau;

class SitzungTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_ordner = test::neuerOrdner("onnx-sitzung");
        ASSERT_FALSE(m_ordner.empty());
    }
    void TearDown() override { fs::remove_all(m_ordner); }

    Sitzung lade(const ModellBau& bau, int faeden = 2) {
        auto sitzung = Sitzung::lade(bau.schreibe(m_ordner / "modell.onnx"), faeden);
        EXPECT_TRUE(sitzung) << sitzung.error().text;
        return std::move(sitzung).value();
    }

    fs::path m_ordner;
};

// y = Cast(ids) · mask over [B, L] int64 ids and a [B, 1, L] float mask, as a text encoder has.
ModellBau textModell() {
    ModellBau bau;
    bau.eingabe("text_ids", ::onnx::TensorProto::INT64, {-1, -1});
    bau.eingabe("text_mask", ::onnx::TensorProto::FLOAT, {-1, 1, -1});
    auto& cast = bau.knoten("Cast", {"text_ids"}, {"f"});
    ModellBau::attribut(cast, "to", std::int64_t{1});
    bau.initializer("eins", {1}, std::vector<std::int64_t>{1});
    bau.knoten("Unsqueeze", {"f", "eins"}, {"f3"});
    bau.knoten("Mul", {"f3", "text_mask"}, {"y"});
    bau.ausgabe("y");
    return bau;
}

struct Laufehler {
    const char* name;
    std::function<void(Eingaben&)> aendere;
    std::string ausgabe;
    const char* text;
};

TEST_F(SitzungTest, FehlerDerEingabenNennenDenNamen) {
    const Sitzung sitzung = lade(textModell());
    const Laufehler faelle[] = {
        {"fehlt", [](Eingaben& e) { e.erase("text_mask"); }, "y", "Eingabe „text_mask“ fehlt"},
        {"undeklariert", [](Eingaben& e) { e.emplace("style_dp", Tensor()); }, "y",
         "Eingabe „style_dp“ ist im Graphen nicht deklariert"},
        {"elementtyp", [](Eingaben& e) { e["text_ids"] = Tensor(ElementTyp::float32, {1, 3}); }, "y",
         "Eingabe „text_ids“ hat Elementtyp float32, erwartet int64"},
        {"rang", [](Eingaben& e) { e["text_mask"] = Tensor(ElementTyp::float32, {1, 3}); }, "y",
         "Eingabe „text_mask“ hat Rang 2, erwartet 3"},
        {"ausgabe", [](Eingaben&) {}, "f", "Ausgabe „f“ ist im Graphen nicht deklariert"},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.name);
        Eingaben eingaben{{"text_ids", Tensor::aus<std::int64_t>({1, 3}, {4, 5, 6})},
                          {"text_mask", Tensor::aus<float>({1, 1, 3}, {1, 1, 0})}};
        fall.aendere(eingaben);
        auto y = sitzung.lauf(eingaben, fall.ausgabe);
        ASSERT_FALSE(y);
        EXPECT_EQ(y.error().art, OnnxFehler::Art::eingabe);
        EXPECT_EQ(y.error().text, (m_ordner / "modell.onnx").string() + ": " + fall.text);
    }
    auto y = sitzung.lauf({{"text_ids", Tensor::aus<std::int64_t>({1, 3}, {4, 5, 6})},
                           {"text_mask", Tensor::aus<float>({1, 1, 3}, {1, 1, 0})}},
                          "y");
    ASSERT_TRUE(y) << y.error().text;
    EXPECT_EQ(y->form(), (Form{1, 1, 3}));
    EXPECT_EQ(y->alsFloats(), (std::vector<float>{4, 5, 0}));
    EXPECT_EQ(sitzung.eingabeNamen(), (std::vector<std::string>{"text_ids", "text_mask"}));
    EXPECT_EQ(sitzung.ausgabeNamen(), (std::vector<std::string>{"y"}));
}

TEST_F(SitzungTest, DeklarationenDerEingabenUndAusgaben) {
    ModellBau bau = textModell();
    bau.eingabe("ohne_form", ::onnx::TensorProto::FLOAT, {}, false);
    bau.knoten("Identity", {"ohne_form"}, {"z"});
    bau.ausgabe("z", ::onnx::TensorProto::INT8);  // a type the interpreter lacks
    const Sitzung sitzung = lade(bau);
    using Dim = std::optional<std::int64_t>;
    const auto eingaben = sitzung.eingaben();
    ASSERT_EQ(eingaben.size(), 3u);
    EXPECT_EQ(eingaben[0].name, "text_ids");
    EXPECT_EQ(eingaben[0].typ, ElementTyp::int64);
    EXPECT_EQ(eingaben[0].form, (std::vector<Dim>{std::nullopt, std::nullopt}));
    EXPECT_EQ(eingaben[1].form, (std::vector<Dim>{std::nullopt, 1, std::nullopt}));
    EXPECT_EQ(eingaben[2].typ, ElementTyp::float32);
    EXPECT_FALSE(eingaben[2].form);
    const auto ausgaben = sitzung.ausgaben();
    ASSERT_EQ(ausgaben.size(), 2u);
    EXPECT_EQ(ausgaben[0].name, "y");
    EXPECT_EQ(ausgaben[0].typ, ElementTyp::float32);
    EXPECT_FALSE(ausgaben[0].form);
    EXPECT_EQ(ausgaben[1].name, "z");
    EXPECT_FALSE(ausgaben[1].typ);
}

TEST_F(SitzungTest, AusgabeAlsRoheFloatsOhneRest) {
    // five bools are five bytes: one float, one byte dropped
    ModellBau bau;
    bau.eingabe("a", ::onnx::TensorProto::FLOAT, {5});
    bau.eingabe("b", ::onnx::TensorProto::FLOAT, {5});
    bau.knoten("Less", {"a", "b"}, {"y"});
    bau.ausgabe("y", ::onnx::TensorProto::BOOL);
    const Sitzung sitzung = lade(bau);
    auto y = sitzung.lauf({{"a", Tensor::aus<float>({5}, {0, 2, 0, 2, 0})},
                           {"b", Tensor::aus<float>({5}, {1, 1, 1, 1, 1})}},
                          "y");
    ASSERT_TRUE(y);
    const auto floats = y->alsFloats();
    ASSERT_EQ(floats.size(), 1u);
    const unsigned char erwartet[4] = {1, 0, 1, 0};
    EXPECT_EQ(std::memcmp(floats.data(), erwartet, 4), 0);
}

TEST_F(SitzungTest, EingabeMitVorgabeDarfFehlen) {
    ModellBau bau;
    bau.eingabe("x", ::onnx::TensorProto::FLOAT, {2});
    bau.eingabe("skala", ::onnx::TensorProto::FLOAT, {1});
    bau.initializer("skala", {1}, std::vector<float>{10});
    bau.knoten("Mul", {"x", "skala"}, {"y"});
    bau.ausgabe("y");
    const Sitzung sitzung = lade(bau);
    auto vorgabe = sitzung.lauf({{"x", Tensor::aus<float>({2}, {1, 2})}}, "y");
    ASSERT_TRUE(vorgabe) << vorgabe.error().text;
    EXPECT_EQ(vorgabe->alsFloats(), (std::vector<float>{10, 20}));
    auto gegeben = sitzung.lauf(
        {{"x", Tensor::aus<float>({2}, {1, 2})}, {"skala", Tensor::aus<float>({1}, {-1})}}, "y");
    ASSERT_TRUE(gegeben);
    EXPECT_EQ(gegeben->alsFloats(), (std::vector<float>{-1, -2}));
}

// y = x · Softmax(Exp(w) + Shape-dependent bias): foldable in the first model, where w is an
// initializer, and not in the second, where w is an input. The results must be bit for bit equal.
ModellBau faltbar(bool alsEingabe, const std::vector<float>& w) {
    ModellBau bau;
    bau.eingabe("x", ::onnx::TensorProto::FLOAT, {4, 8});
    if (alsEingabe) bau.eingabe("w", ::onnx::TensorProto::FLOAT, {8, 8});
    else bau.initializer("w", {8, 8}, w);
    bau.knoten("Exp", {"w"}, {"e"});
    bau.knoten("Shape", {"w"}, {"form"});
    bau.knoten("ConstantOfShape", {"form"}, {"nullen"});
    bau.knoten("Add", {"e", "nullen"}, {"s"});
    bau.knoten("Softmax", {"s"}, {"p"});
    bau.knoten("MatMul", {"x", "p"}, {"y"});
    bau.ausgabe("y");
    return bau;
}

TEST_F(SitzungTest, FaltenAendertKeinErgebnis) {
    std::vector<float> w(64), x(32);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = std::sin(float(i)) * 3;
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::cos(float(i));
    const Sitzung gefaltet = lade(faltbar(false, w));
    auto a = gefaltet.lauf({{"x", Tensor::aus<float>({4, 8}, x)}}, "y");
    const Sitzung offen = lade(faltbar(true, w));
    auto b = offen.lauf({{"x", Tensor::aus<float>({4, 8}, x)}, {"w", Tensor::aus<float>({8, 8}, w)}}, "y");
    ASSERT_TRUE(a) << a.error().text;
    ASSERT_TRUE(b) << b.error().text;
    EXPECT_EQ(a->alsFloats(), b->alsFloats());
}

// x · W + b, then swish and a gate: z = y · σ(y), out = σ(z) · g with g broadcast along the rows.
// With `offen` the values between the pairs are outputs too, which keeps every node on its own;
// otherwise the loader fuses MatMul with the bias Add and each Mul with its Sigmoid.
ModellBau paare(bool offen, bool biasVorn, const std::vector<float>& w,
                const std::vector<float>& b) {
    ModellBau bau;
    bau.eingabe("x", ::onnx::TensorProto::FLOAT, {2, 4, 256});
    bau.eingabe("g", ::onnx::TensorProto::FLOAT, {300});
    bau.initializer("w", {256, 300}, w);
    bau.initializer("b", {300}, b);
    bau.knoten("MatMul", {"x", "w"}, {"p"});
    if (biasVorn) bau.knoten("Add", {"b", "p"}, {"y"});
    else bau.knoten("Add", {"p", "b"}, {"y"});
    bau.knoten("Sigmoid", {"y"}, {"s"});
    bau.knoten("Mul", {"y", "s"}, {"z"});
    bau.knoten("Sigmoid", {"z"}, {"t"});
    bau.knoten("Mul", {"t", "g"}, {"aus"});
    bau.ausgabe("aus");
    if (offen) bau.ausgabe("p").ausgabe("s").ausgabe("t");
    return bau;
}

TEST_F(SitzungTest, VerschmolzenePaareRechnenWieEinzeln) {
    std::vector<float> w(256 * 300), b(300), x(2 * 4 * 256), g(300);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = std::sin(float(i) * 0.37f) * 0.1f;
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::cos(float(i)) * 2;
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(float(i) * 1.3f) * 3;
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = std::cos(float(i) * 0.7f);
    const Eingaben eingaben{{"x", Tensor::aus<float>({2, 4, 256}, x)},
                            {"g", Tensor::aus<float>({300}, g)}};
    struct Fall {
        const char* name;
        bool biasVorn;
        int faeden;  // 4: the product is split into column blocks
    };
    const Fall faelle[] = {{"bias hinten", false, 1}, {"bias vorn", true, 1},
                           {"bias hinten, 4 Fäden", false, 4}, {"bias vorn, 4 Fäden", true, 4}};
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.name);
        const Sitzung verschmolzen = lade(paare(false, fall.biasVorn, w, b), fall.faeden);
        const Sitzung einzeln = lade(paare(true, fall.biasVorn, w, b), fall.faeden);
        Knotenzeiten zeiten;
        messeKnotenzeiten(&zeiten);
        auto a = verschmolzen.lauf(eingaben, "aus");
        messeKnotenzeiten(nullptr);
        auto e = einzeln.lauf(eingaben, "aus");
        ASSERT_TRUE(a) << a.error().text;
        ASSERT_TRUE(e) << e.error().text;
        // the Add and both Sigmoids ran inside the MatMul and the Muls
        EXPECT_FALSE(zeiten.jeOperator.contains("Add"));
        EXPECT_FALSE(zeiten.jeOperator.contains("Sigmoid"));
        EXPECT_EQ(zeiten.jeOperator["MatMul"].laeufe, 1);
        EXPECT_EQ(zeiten.jeOperator["Mul"].laeufe, 2);
        EXPECT_EQ(a->form(), (Form{2, 4, 300}));
        EXPECT_EQ(a->alsFloats(), e->alsFloats());
    }
}

// More parts than threads: every part runs once, and no more threads take part than the job
// allows (a session's share of a larger pool).
TEST(FadenPoolTest, TeileLaufenEinmalAufHoechstensSovielenFaeden) {
    FadenPool& pool = FadenPool::prozess();
    ASSERT_GE(pool.mindestens(4), 4);
    for (int faeden : {1, 2, 4, 0}) {
        SCOPED_TRACE(faeden);
        std::mutex sperre;
        std::set<std::thread::id> faedenDabei;
        std::vector<int> laeufe(16, 0);
        pool.verteile(16, [&](int teil) {
            std::lock_guard lock(sperre);
            ++laeufe[static_cast<std::size_t>(teil)];
            faedenDabei.insert(std::this_thread::get_id());
        }, faeden);
        EXPECT_EQ(laeufe, std::vector<int>(16, 1));
        EXPECT_LE(faedenDabei.size(), std::size_t(faeden == 0 ? 16 : faeden));
    }
}

// Guards buffer reuse: `a` is read for the last time by Reshape, whose result still shares a's
// block; giving that block to Neg's result would make y = -x - x instead of exp(x) - x.
TEST_F(SitzungTest, GeteilterPufferWirdNichtWiederVergeben) {
    ModellBau bau;
    bau.eingabe("x", ::onnx::TensorProto::FLOAT, {2, 3});
    bau.initializer("form", {1}, std::vector<std::int64_t>{6});
    bau.initializer("zurueck", {2}, std::vector<std::int64_t>{2, 3});
    bau.knoten("Exp", {"x"}, {"a"});
    bau.knoten("Reshape", {"a", "form"}, {"v"});
    bau.knoten("Neg", {"x"}, {"n"});
    bau.knoten("Reshape", {"v", "zurueck"}, {"v2"});
    bau.knoten("Add", {"v2", "n"}, {"y"});
    bau.ausgabe("y");
    const Sitzung sitzung = lade(bau);
    const std::vector<float> x{0, 1, 2, -1, -2, 0.5f};
    auto y = sitzung.lauf({{"x", Tensor::aus<float>({2, 3}, x)}}, "y");
    ASSERT_TRUE(y) << y.error().text;
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_FLOAT_EQ(y->werte<float>()[i], std::exp(x[i]) - x[i]);
}

TEST_F(SitzungTest, ErgebnisAendernLaesstDasModellUnberuehrt) {
    ModellBau bau;
    bau.eingabe("x", ::onnx::TensorProto::FLOAT, {1});
    bau.initializer("w", {2}, std::vector<float>{7, 8});
    bau.knoten("Identity", {"w"}, {"y"});
    bau.ausgabe("y");
    const Sitzung sitzung = lade(bau);
    auto erstes = sitzung.lauf({{"x", Tensor(ElementTyp::float32, {1})}}, "y");
    ASSERT_TRUE(erstes);
    erstes->werte<float>()[0] = -1;
    auto zweites = sitzung.lauf({{"x", Tensor(ElementTyp::float32, {1})}}, "y");
    ASSERT_TRUE(zweites);
    EXPECT_EQ(zweites->alsFloats(), (std::vector<float>{7, 8}));
}

// a = Exp(x) is an output and read again by y = a + Neg(x); "w" is a constant output, "x" the input
// itself. Keeping `a` for the caller must not hand its block to a later node.
ModellBau mehrereAusgaben() {
    ModellBau bau;
    bau.eingabe("x", ::onnx::TensorProto::FLOAT, {2, 3});
    bau.initializer("w", {3}, std::vector<float>{1, 2, 3});
    bau.knoten("Exp", {"x"}, {"a"});
    bau.knoten("Neg", {"x"}, {"n"});
    bau.knoten("Add", {"a", "n"}, {"s"});
    bau.knoten("Mul", {"s", "w"}, {"y"});
    bau.ausgabe("a");
    bau.ausgabe("y");
    bau.ausgabe("n");
    bau.ausgabe("w");
    bau.ausgabe("x");
    return bau;
}

TEST_F(SitzungTest, MehrereAusgabenInEinemLaufWieEinzeln) {
    const Sitzung sitzung = lade(mehrereAusgaben());
    const Eingaben eingaben{{"x", Tensor::aus<float>({2, 3}, {0, 1, 2, -1, -2, 0.5f})}};
    struct Fall {
        const char* name;
        std::vector<std::string_view> ausgaben;
    };
    const Fall faelle[] = {
        {"alle", {"y", "a", "n", "w", "x"}},
        {"umgekehrt", {"x", "w", "n", "a", "y"}},
        {"teil", {"n", "y"}},
        {"eine", {"a"}},
        {"doppelt", {"y", "a", "y"}},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.name);
        auto zusammen = sitzung.lauf(eingaben, fall.ausgaben);
        ASSERT_TRUE(zusammen) << zusammen.error().text;
        ASSERT_EQ(zusammen->size(), fall.ausgaben.size());
        for (std::size_t i = 0; i < fall.ausgaben.size(); ++i) {
            auto einzeln = sitzung.lauf(eingaben, fall.ausgaben[i]);
            ASSERT_TRUE(einzeln) << einzeln.error().text;
            EXPECT_EQ((*zusammen)[i].form(), einzeln->form()) << fall.ausgaben[i];
            EXPECT_EQ((*zusammen)[i].alsFloats(), einzeln->alsFloats()) << fall.ausgaben[i];
        }
    }
    // a name asked twice is two tensors: writing one leaves the other
    const std::string_view zweimal[] = {"a", "a"};
    auto beide = sitzung.lauf(eingaben, zweimal);
    ASSERT_TRUE(beide);
    const std::vector<float> vorher = (*beide)[1].alsFloats();
    (*beide)[0].werte<float>()[0] = -7;
    EXPECT_EQ((*beide)[1].alsFloats(), vorher);
    EXPECT_TRUE(sitzung.lauf(eingaben, std::span<const std::string_view>{})->empty());
}

TEST_F(SitzungTest, MehrereAusgabenFehler) {
    const Sitzung sitzung = lade(mehrereAusgaben());
    const std::string_view unbekannt[] = {"y", "s", "a"};
    auto y = sitzung.lauf({{"x", Tensor(ElementTyp::float32, {2, 3})}}, unbekannt);
    ASSERT_FALSE(y);
    EXPECT_EQ(y.error().art, OnnxFehler::Art::eingabe);
    EXPECT_EQ(y.error().text, (m_ordner / "modell.onnx").string() +
                                  ": Ausgabe „s“ ist im Graphen nicht deklariert");
    const std::string_view bekannt[] = {"y", "a"};
    auto ohne = sitzung.lauf({}, bekannt);
    ASSERT_FALSE(ohne);
    EXPECT_EQ(ohne.error().text, (m_ordner / "modell.onnx").string() + ": Eingabe „x“ fehlt");
}

TEST_F(SitzungTest, LaeufeAufMehrerenFaedenZugleich) {
    ModellBau bau;
    bau.eingabe("x", ::onnx::TensorProto::FLOAT, {64, 256});
    std::vector<float> w(256 * 128);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = float(i % 17) / 17.0f;
    bau.initializer("w", {256, 128}, w);
    bau.knoten("MatMul", {"x", "w"}, {"m"});
    bau.knoten("Tanh", {"m"}, {"t"});
    bau.knoten("ReduceSum", {"t"}, {"y"});
    bau.ausgabe("y");
    const Sitzung sitzung = lade(bau, 3);
    std::vector<float> x(64 * 256);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(i % 13) / 13.0f - 0.5f;
    const Eingaben eingaben{{"x", Tensor::aus<float>({64, 256}, x)}};
    auto einzeln = sitzung.lauf(eingaben, "y");
    ASSERT_TRUE(einzeln);
    std::vector<std::vector<float>> ergebnisse(4);
    std::vector<std::thread> faeden;
    for (auto& ergebnis : ergebnisse)
        faeden.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                auto y = sitzung.lauf(eingaben, "y");
                ergebnis = y ? y->alsFloats() : std::vector<float>{};
            }
        });
    for (auto& f : faeden) f.join();
    for (const auto& ergebnis : ergebnisse) {
        ASSERT_EQ(ergebnis.size(), 1u);
        EXPECT_NEAR(ergebnis[0], einzeln->alsFloats()[0], 1e-3f * std::fabs(einzeln->alsFloats()[0]));
    }
}

}  // namespace
}  // namespace tessora::onnx
