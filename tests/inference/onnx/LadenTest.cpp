// Loading: sizes checked before use, external data only from inside the model's folder, weights
// of many megabytes read whole and kept by the session, nodes of other domains and unknown
// operators refused with their texts.

#include <gtest/gtest.h>

#include <functional>

#include "ModellBau.h"

namespace tessora::onnx {
namespace {

namespace fs = std::filesystem;
using test::ModellBau;

// y = x + w with x [2, 3] and the initializer w [3].
ModellBau grundmodell() {
    ModellBau bau;
    bau.eingabe("x", ::onnx::TensorProto::FLOAT, {2, 3});
    bau.initializer("w", {3}, std::vector<float>{1, 2, 3});
    bau.knoten("Add", {"x", "w"}, {"y"});
    bau.ausgabe("y");
    return bau;
}

class LadenTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_ordner = test::neuerOrdner("onnx-laden");
        ASSERT_FALSE(m_ordner.empty());
    }
    void TearDown() override { fs::remove_all(m_ordner); }

    base::Expected<Sitzung, OnnxFehler> lade(const ModellBau& bau) {
        return Sitzung::lade(bau.schreibe(m_ordner / "modell.onnx"), 2);
    }

    fs::path m_ordner;
};

struct Verweigerung {
    const char* name;
    std::function<void(ModellBau&)> aendere;
    OnnxFehler::Art art;
    const char* text;
};

::onnx::TensorProto& gewicht(ModellBau& b) { return *b.graph().mutable_initializer(0); }

const Verweigerung verweigerungen[] = {
    {"zu_wenige_bytes", [](ModellBau& b) { gewicht(b).set_raw_data(std::string(8, '\0')); },
     OnnxFehler::Art::modell, "Initializer „w“: 8 Bytes statt der 12"},
    {"negative_dimension", [](ModellBau& b) { gewicht(b).set_dims(0, -3); },
     OnnxFehler::Art::modell, "negative Dimension -3"},
    {"ueberlauf_der_elementzahl",
     [](ModellBau& b) {
         gewicht(b).set_dims(0, std::int64_t{1} << 40);
         gewicht(b).add_dims(std::int64_t{1} << 40);
     },
     OnnxFehler::Art::modell, "die Form ist zu groß"},
    {"initializer_rang_9",
     [](ModellBau& b) {
         for (int i = 0; i < 8; ++i) gewicht(b).add_dims(1);
     },
     OnnxFehler::Art::modell, "Rang 9 übersteigt 8"},
    {"eingabe_rang_9",
     [](ModellBau& b) {
         auto* shape = b.graph().mutable_input(0)->mutable_type()->mutable_tensor_type()->mutable_shape();
         for (int i = 0; i < 7; ++i) shape->add_dim()->set_dim_value(1);
     },
     OnnxFehler::Art::modell, "Eingabe „x“: Rang 9 übersteigt 8"},
    {"zu_wenige_werte",
     [](ModellBau& b) {
         gewicht(b).clear_raw_data();
         gewicht(b).add_float_data(1);
     },
     OnnxFehler::Art::modell, "1 Werte statt der 3"},
    {"werte_doppelt", [](ModellBau& b) { gewicht(b).add_float_data(1); },
     OnnxFehler::Art::modell, "Werte an mehr als einer Stelle"},
    {"fremdes_feld", [](ModellBau& b) { gewicht(b).add_int64_data(1); }, OnnxFehler::Art::modell,
     "nicht zum Elementtyp passt"},
    {"fremde_domaene", [](ModellBau& b) { b.graph().mutable_node(0)->set_domain("com.example"); },
     OnnxFehler::Art::nichtUnterstuetzt, "Operator „Add“ der Domäne „com.example“"},
    {"zu_neues_opset", [](ModellBau& b) { b.proto().mutable_opset_import(0)->set_version(18); },
     OnnxFehler::Art::nichtUnterstuetzt, "Operator „Add“ (Opset 18) wird nicht unterstützt"},
    {"kein_opset", [](ModellBau& b) { b.proto().mutable_opset_import(0)->set_domain("ai.onnx.ml"); },
     OnnxFehler::Art::modell, "kein gültiges Opset für die Standarddomäne"},
    {"unbekanntes_attribut", [](ModellBau& b) { ModellBau::attribut(*b.graph().mutable_node(0), "foo", std::int64_t{1}); },
     OnnxFehler::Art::modell, "Knoten „Add1“ (Add): Attribut „foo“ ist unbekannt"},
    {"attribut_falscher_art",
     [](ModellBau& b) {
         b.graph().mutable_node(0)->set_op_type("Gemm");
         ModellBau::attribut(*b.graph().mutable_node(0), "alpha", std::int64_t{2});
     },
     OnnxFehler::Art::modell, "Attribut „alpha“ hat die falsche Art"},
    {"zu_wenige_eingaben", [](ModellBau& b) { b.graph().mutable_node(0)->mutable_input()->RemoveLast(); },
     OnnxFehler::Art::modell, "1 Eingaben und 1 Ausgaben passen nicht zum Operator"},
    {"undefinierte_eingabe", [](ModellBau& b) { b.graph().mutable_node(0)->set_input(1, "nirgends"); },
     OnnxFehler::Art::modell, "Eingabe „nirgends“ ist nirgends definiert"},
    {"zyklus",
     [](ModellBau& b) {
         b.graph().mutable_node(0)->set_input(1, "z");
         b.knoten("Neg", {"y"}, {"z"});
     },
     OnnxFehler::Art::modell, "der Graph enthält einen Zyklus"},
    {"doppelte_definition", [](ModellBau& b) { b.knoten("Neg", {"x"}, {"y"}); },
     OnnxFehler::Art::modell, "„y“ ist mehr als einmal definiert"},
    {"eingabetyp_double",
     [](ModellBau& b) { b.graph().mutable_input(0)->mutable_type()->mutable_tensor_type()->set_elem_type(::onnx::TensorProto::DOUBLE); },
     OnnxFehler::Art::nichtUnterstuetzt, "Eingabe „x“: Elementtyp double wird nicht unterstützt"},
};

class VerweigerungTest : public LadenTest, public ::testing::WithParamInterface<Verweigerung> {};

TEST_P(VerweigerungTest, NenntDateiUndGrund) {
    ModellBau bau = grundmodell();
    GetParam().aendere(bau);
    auto sitzung = lade(bau);
    ASSERT_FALSE(sitzung);
    EXPECT_EQ(sitzung.error().art, GetParam().art);
    EXPECT_EQ(sitzung.error().text.rfind((m_ordner / "modell.onnx").string() + ": ", 0), 0u)
        << sitzung.error().text;
    EXPECT_NE(sitzung.error().text.find(GetParam().text), std::string::npos) << sitzung.error().text;
}

INSTANTIATE_TEST_SUITE_P(Faelle, VerweigerungTest, ::testing::ValuesIn(verweigerungen),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LadenTest, UnbekannterOperatorNenntSichMitOpset) {
    ModellBau bau;
    bau.eingabe("x", ::onnx::TensorProto::FLOAT, {2, 2});
    bau.knoten("Det", {"x"}, {"y"});
    bau.ausgabe("y");
    auto sitzung = lade(bau);
    ASSERT_FALSE(sitzung);
    EXPECT_EQ(sitzung.error().art, OnnxFehler::Art::nichtUnterstuetzt);
    EXPECT_EQ(sitzung.error().text,
              (m_ordner / "modell.onnx").string() + ": Operator „Det“ (Opset 17) wird nicht unterstützt");
}

TEST_F(LadenTest, DateiFehltOderIstKeinModell) {
    auto fehlt = Sitzung::lade(m_ordner / "nichts.onnx", 1);
    ASSERT_FALSE(fehlt);
    EXPECT_EQ(fehlt.error().art, OnnxFehler::Art::datei);
    std::ofstream(m_ordner / "muell.onnx") << "kein protobuf \xff\xff\xff";
    auto muell = Sitzung::lade(m_ordner / "muell.onnx", 1);
    ASSERT_FALSE(muell);
    EXPECT_EQ(muell.error().text, (m_ordner / "muell.onnx").string() + ": keine gültige ONNX-Datei");
}

TEST_F(LadenTest, FadenzahlAusserhalbDesBereichs) {
    const auto pfad = grundmodell().schreibe(m_ordner / "modell.onnx");
    for (int faeden : {0, -1, hoechsteFaeden + 1}) {
        auto sitzung = Sitzung::lade(pfad, faeden);
        ASSERT_FALSE(sitzung) << faeden;
        EXPECT_NE(sitzung.error().text.find("Fadenzahl"), std::string::npos);
    }
}

// The python fixture: onnx.save_model with all weights in one file at offsets.
TEST(ExterneDatenTest, ModellMitGewichtsdateiRechnet) {
    auto sitzung = Sitzung::lade(fs::path(ONNX_FIXTURES) / "extern" / "modell.onnx", 2);
    ASSERT_TRUE(sitzung) << sitzung.error().text;
    auto y = sitzung->lauf({{"x", Tensor::aus<float>({2, 3}, {1, 0, 0, 0, 1, 1})}}, "y");
    ASSERT_TRUE(y) << y.error().text;
    // w = arange(12).reshape(3, 4) / 4, b = [1, -2, 3, -4]
    EXPECT_EQ(y->alsFloats(), (std::vector<float>{1, -1.75f, 3.5f, -3.25f, 4, 1.5f, 7, 0.5f}));
}

// y = x · w with w [1024, 520] in a file of its own behind 64 bytes of something else: 2 MiB and a
// bit, so one part of the block sits in a large page and the rest in small ones. After loading
// the session no longer needs the file; cut short before loading, it is refused as before.
TEST_F(LadenTest, GrosseExterneGewichte) {
    constexpr std::int64_t zeilen = 1024, spalten = 520;
    std::vector<float> w(static_cast<std::size_t>(zeilen * spalten));
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = float(i % 251) / 64.0f - 1.0f;
    const std::string vorne(64, '\x7f');
    const std::string bytes(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(float));
    const fs::path datei = m_ordner / "gewichte.bin";
    const auto schreibeDatei = [&](std::size_t laenge) {
        std::ofstream(datei, std::ios::binary | std::ios::trunc) << vorne << bytes.substr(0, laenge);
    };
    ModellBau bau;
    bau.eingabe("x", ::onnx::TensorProto::FLOAT, {1, zeilen});
    auto& t = bau.initializer("w", {zeilen, spalten}, std::vector<float>{});
    t.clear_raw_data();
    t.set_data_location(::onnx::TensorProto::EXTERNAL);
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"location", "gewichte.bin"},
                                     {"offset", "64"},
                                     {"length", std::to_string(bytes.size())}}) {
        auto* e = t.add_external_data();
        e->set_key(key);
        e->set_value(value);
    }
    bau.knoten("MatMul", {"x", "w"}, {"y"});
    bau.ausgabe("y");
    const fs::path modell = bau.schreibe(m_ordner / "modell.onnx");

    std::vector<float> x(static_cast<std::size_t>(zeilen), 0.0f);
    x[3] = 1.0f;
    x[1000] = -2.0f;
    const auto pruefe = [&](const Sitzung& sitzung) {
        auto y = sitzung.lauf({{"x", Tensor::aus<float>({1, zeilen}, x)}}, "y");
        ASSERT_TRUE(y) << y.error().text;
        ASSERT_EQ(y->anzahl(), spalten);
        for (std::int64_t j = 0; j < spalten; ++j)
            EXPECT_FLOAT_EQ(y->werte<float>()[j], w[3 * spalten + j] - 2 * w[1000 * spalten + j]) << j;
    };

    schreibeDatei(bytes.size());
    auto sitzung = Sitzung::lade(modell, 2);
    ASSERT_TRUE(sitzung) << sitzung.error().text;
    pruefe(*sitzung);
    schreibeDatei(0);
    pruefe(*sitzung);

    schreibeDatei(bytes.size() - 4096);
    auto gekuerzt = Sitzung::lade(modell, 2);
    ASSERT_FALSE(gekuerzt);
    EXPECT_EQ(gekuerzt.error().art, OnnxFehler::Art::modell);
    EXPECT_NE(gekuerzt.error().text.find("die Länge reicht über das Dateiende"), std::string::npos)
        << gekuerzt.error().text;
}

struct Extern {
    const char* name;
    std::string ort;
    std::vector<std::pair<std::string, std::string>> mehr;  // offset, length
    OnnxFehler::Art art;  // datei or modell; nothing expected for a good case
    const char* text;     // empty: loads
};

class ExternTest : public LadenTest, public ::testing::WithParamInterface<Extern> {
protected:
    void SetUp() override {
        LadenTest::SetUp();
        // 12 bytes for w, behind 4 bytes of something else
        const std::vector<float> inhalt{9, 1, 2, 3};
        const std::string bytes(reinterpret_cast<const char*>(inhalt.data()), 16);
        fs::create_directories(m_ordner / "modell" / "teile");
        std::ofstream(m_ordner / "modell" / "teile" / "w.bin", std::ios::binary) << bytes;
        std::ofstream(m_ordner / "draussen.bin", std::ios::binary) << bytes;
        fs::create_symlink(m_ordner / "draussen.bin", m_ordner / "modell" / "verweis.bin");
    }
};

TEST_P(ExternTest, NurAusDemModellordner) {
    const auto& p = GetParam();
    ModellBau bau = grundmodell();
    auto& w = gewicht(bau);
    w.clear_raw_data();
    w.set_data_location(::onnx::TensorProto::EXTERNAL);
    auto* ort = w.add_external_data();
    ort->set_key("location");
    ort->set_value(p.ort);
    for (const auto& [key, value] : p.mehr) {
        auto* e = w.add_external_data();
        e->set_key(key);
        e->set_value(value);
    }
    auto sitzung = Sitzung::lade(bau.schreibe(m_ordner / "modell" / "modell.onnx"), 1);
    if (std::string(p.text).empty()) {
        ASSERT_TRUE(sitzung) << sitzung.error().text;
        auto y = sitzung->lauf({{"x", Tensor(ElementTyp::float32, {2, 3})}}, "y");
        ASSERT_TRUE(y);
        EXPECT_EQ(y->alsFloats(), (std::vector<float>{1, 2, 3, 1, 2, 3}));
        return;
    }
    ASSERT_FALSE(sitzung);
    EXPECT_EQ(sitzung.error().art, p.art);
    EXPECT_NE(sitzung.error().text.find(p.text), std::string::npos) << sitzung.error().text;
}

INSTANTIATE_TEST_SUITE_P(
    Faelle, ExternTest,
    ::testing::Values(
        Extern{"im_unterordner", "teile/w.bin", {{"offset", "4"}, {"length", "12"}}, {}, ""},
        Extern{"umweg_bleibt_drin", "teile/../teile/w.bin", {{"offset", "4"}}, {}, ""},
        Extern{"nach_oben_hinaus", "../draussen.bin", {{"offset", "4"}}, OnnxFehler::Art::modell,
               "liegen außerhalb des Modellordners"},
        Extern{"verweis_hinaus", "verweis.bin", {{"offset", "4"}}, OnnxFehler::Art::modell,
               "liegen außerhalb des Modellordners"},
        Extern{"absolut", "/etc/hostname", {}, OnnxFehler::Art::modell, "der Ort muss relativ"},
        Extern{"fehlt", "teile/nichts.bin", {}, OnnxFehler::Art::datei, "„teile/nichts.bin“ fehlen"},
        Extern{"falsche_laenge", "teile/w.bin", {{"length", "16"}}, OnnxFehler::Art::modell,
               "16 Bytes statt der 12"},
        Extern{"versatz_hinter_dem_ende", "teile/w.bin", {{"offset", "17"}}, OnnxFehler::Art::modell,
               "Versatz hinter dem Dateiende"},
        Extern{"laenge_ueber_das_ende", "teile/w.bin", {{"offset", "8"}, {"length", "12"}},
               OnnxFehler::Art::modell, "die Länge reicht über das Dateiende"},
        Extern{"versatz_keine_zahl", "teile/w.bin", {{"offset", "-4"}}, OnnxFehler::Art::modell,
               "offset „-4“ ist keine Zahl"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessora::onnx
