// The ONNX node cases Debian ships (libonnx-testdata): every case whose graph uses only operators
// of our kernel table must load and reproduce its outputs within rtol 1e-3, atol 1e-7, unless
// the table below lists it with the element type we do not compute with.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <onnx/onnx_pb.h>
#include <set>

#include "inference/onnx/Kernel.h"
#include "inference/onnx/Sitzung.h"
#include "inference/onnx/TensorLeser.h"

namespace tessora::onnx {
namespace {

namespace fs = std::filesystem;

// Both views point at string literals, so the ones collected in genutzt during the test stay valid
// to its end.
struct Auslassung {
    std::string_view fall;
    std::string_view grund;  // what the load error names
};

// fall must equal the case's directory name exactly, while grund need only occur somewhere in the
// load error. Once an element type becomes supported, its rows have to go, because a listed case
// that loads fails the test.
constexpr Auslassung auslassungen[] = {
    {"test_add_uint8", "Elementtyp uint8"},
    {"test_sub_uint8", "Elementtyp uint8"},
    {"test_mul_uint8", "Elementtyp uint8"},
    {"test_div_uint8", "Elementtyp uint8"},
    {"test_cast_BFLOAT16_to_FLOAT", "Elementtyp bfloat16"},
    {"test_cast_DOUBLE_to_FLOAT", "Elementtyp double"},
    {"test_cast_DOUBLE_to_FLOAT16", "Elementtyp double"},
    {"test_cast_FLOAT16_to_DOUBLE", "Elementtyp float16"},
    {"test_cast_FLOAT16_to_FLOAT", "Elementtyp float16"},
    {"test_cast_FLOAT_to_BFLOAT16", "Elementtyp bfloat16"},
    {"test_cast_FLOAT_to_DOUBLE", "Elementtyp double"},
    {"test_cast_FLOAT_to_FLOAT16", "Elementtyp float16"},
    {"test_cast_FLOAT_to_STRING", "Elementtyp string"},
    {"test_cast_STRING_to_FLOAT", "Elementtyp string"},
    {"test_castlike_BFLOAT16_to_FLOAT_expanded", "Elementtyp bfloat16"},
    {"test_castlike_DOUBLE_to_FLOAT16_expanded", "Elementtyp double"},
    {"test_castlike_DOUBLE_to_FLOAT_expanded", "Elementtyp double"},
    {"test_castlike_FLOAT16_to_DOUBLE_expanded", "Elementtyp float16"},
    {"test_castlike_FLOAT16_to_FLOAT_expanded", "Elementtyp float16"},
    {"test_castlike_FLOAT_to_BFLOAT16_expanded", "Elementtyp bfloat16"},
    {"test_castlike_FLOAT_to_DOUBLE_expanded", "Elementtyp double"},
    {"test_castlike_FLOAT_to_FLOAT16_expanded", "Elementtyp float16"},
    {"test_castlike_FLOAT_to_STRING_expanded", "Elementtyp string"},
    {"test_castlike_STRING_to_FLOAT_expanded", "Elementtyp string"},
    {"test_clip_default_int8_inbounds", "Elementtyp int8"},
    {"test_clip_default_int8_max", "Elementtyp int8"},
    {"test_clip_default_int8_min", "Elementtyp int8"},
    {"test_cumsum_1d", "Elementtyp double"},
    {"test_cumsum_1d_exclusive", "Elementtyp double"},
    {"test_cumsum_1d_reverse", "Elementtyp double"},
    {"test_cumsum_1d_reverse_exclusive", "Elementtyp double"},
    {"test_cumsum_2d_axis_0", "Elementtyp double"},
    {"test_cumsum_2d_axis_1", "Elementtyp double"},
    {"test_cumsum_2d_negative_axis", "Elementtyp double"},
    {"test_identity_opt", "kein Tensor"},       // an optional value
    {"test_identity_sequence", "kein Tensor"},  // a sequence of tensors
    {"test_max_float16", "Elementtyp float16"},
    {"test_max_float64", "Elementtyp double"},
    {"test_max_int16", "Elementtyp int16"},
    {"test_max_int8", "Elementtyp int8"},
    {"test_max_uint16", "Elementtyp uint16"},
    {"test_max_uint32", "Elementtyp uint32"},
    {"test_max_uint64", "Elementtyp uint64"},
    {"test_max_uint8", "Elementtyp uint8"},
    {"test_min_float16", "Elementtyp float16"},
    {"test_min_float64", "Elementtyp double"},
    {"test_min_int16", "Elementtyp int16"},
    {"test_min_int8", "Elementtyp int8"},
    {"test_min_uint16", "Elementtyp uint16"},
    {"test_min_uint32", "Elementtyp uint32"},
    {"test_min_uint64", "Elementtyp uint64"},
    {"test_min_uint8", "Elementtyp uint8"},
    {"test_pow_types_float32_uint32", "Elementtyp uint32"},
    {"test_pow_types_float32_uint64", "Elementtyp uint64"},
};

// Gives false both for a file that cannot be opened and for one that does not parse. Binary mode
// matters on platforms that would otherwise translate line ends in the protobuf data.
template <class M>
bool leseProto(const fs::path& pfad, M& proto) {
    std::ifstream ein(pfad, std::ios::binary);
    return ein && proto.ParseFromIstream(&ein);
}

// Reads one tensor of a data set. An unreadable file and a tensor that leseTensor rejects both end
// as nullopt; the test checks separately whether an input file exists, so nullopt counts as a
// failure there.
std::optional<Tensor> lesePb(const fs::path& pfad) {
    ::onnx::TensorProto proto;
    if (!leseProto(pfad, proto)) return std::nullopt;
    auto t = leseTensor(proto, nullptr);
    if (!t) return std::nullopt;
    return std::move(t).value();
}

// numpy's allclose: |ist - soll| <= atol + rtol·|soll|, NaN where NaN is expected.
std::string vergleiche(const Tensor& ist, const Tensor& soll) {
    // Returns an empty string on a match, otherwise the first difference as text. The element type
    // comes first because the code below picks one way of comparing for both tensors from the type
    // of ist alone.
    if (ist.typ() != soll.typ())
        return "Elementtyp " + std::string(typName(ist.typ())) + " statt " +
               std::string(typName(soll.typ()));
    // Equal shapes also mean equal element counts, on which the loop over a and b relies.
    if (ist.form() != soll.form()) return "andere Form";
    // Types other than float32 get no tolerance and must agree byte for byte.
    if (ist.typ() != ElementTyp::float32) {
        const auto a = ist.roheBytes();
        const auto b = soll.roheBytes();
        return std::equal(a.begin(), a.end(), b.begin(), b.end()) ? "" : "andere Werte";
    }
    const auto a = ist.werte<float>();
    const auto b = soll.werte<float>();
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The test for equality is needed for infinities: inf - inf is NaN, and no comparison with
        // NaN holds. For an expected 2.0 the margin is about 0.002, so 2.001 passes and 2.003 does
        // not. A NaN where a number is expected fails both conditions.
        if (std::isnan(b[i]) ? std::isnan(a[i])
                             : (a[i] == b[i] || std::fabs(a[i] - b[i]) <= 1e-7 + 1e-3 * std::fabs(b[i])))
            continue;
        return "Element " + std::to_string(i) + ": " + std::to_string(a[i]) + " statt " +
               std::to_string(b[i]);
    }
    return "";
}

fs::path knotenfaelle() { return ONNX_KNOTENFAELLE; }

// Takes each case directory through the same steps: parse the model, pass over it if it needs
// other operators, load it, then either confirm the listed load error or run its data sets. A
// failing ASSERT ends the whole test, so later cases are not reached; a failing EXPECT lets them
// go on.
TEST(Knotenfaelle, JederFallUnsererOperatorenLaeuftOderStehtMitGrundInDerTabelle) {
    ASSERT_TRUE(fs::is_directory(knotenfaelle()))
        << knotenfaelle() << " fehlt: scripts/setup installiert libonnx-testdata";
    const auto typen = kernelTypen();
    const std::set<std::string> unsere(typen.begin(), typen.end());
    std::vector<fs::path> faelle;
    for (const auto& eintrag : fs::directory_iterator(knotenfaelle())) faelle.push_back(eintrag.path());
    // directory_iterator promises no order; sorting makes the cases run, and fail, in the same
    // sequence each time.
    std::sort(faelle.begin(), faelle.end());

    int gelaufen = 0;
    int ausgelassen = 0;
    int fremd = 0;
    // Collects the table rows that were met, for the check in the other direction after the loop.
    std::set<std::string_view> genutzt;
    for (const auto& fall : faelle) {
        const std::string name = fall.filename().string();
        SCOPED_TRACE(name);
        ::onnx::ModelProto proto;
        ASSERT_TRUE(leseProto(fall / "model.onnx", proto));
        // The model is parsed here apart from Sitzung, so the decision rests on the operator names
        // in the graph alone and a load error cannot pass for a foreign operator.
        const bool nurUnsere = std::all_of(proto.graph().node().begin(), proto.graph().node().end(),
                                           [&](const auto& k) { return unsere.contains(k.op_type()); });
        if (!nurUnsere) {
            ++fremd;
            continue;
        }
        // Loaded before the table is consulted because the outcome matters either way: a listed
        // case has to fail here, an unlisted one has to succeed.
        auto sitzung = Sitzung::lade(fall / "model.onnx", 2);
        const auto* auslassung = std::find_if(std::begin(auslassungen), std::end(auslassungen),
                                              [&](const auto& a) { return a.fall == name; });
        if (auslassung != std::end(auslassungen)) {
            // listed cases must fail for the reason given, so the table cannot hide a regression
            genutzt.insert(auslassung->fall);
            ++ausgelassen;
            ASSERT_FALSE(sitzung) << "steht in der Tabelle, lädt aber";
            // The kind is checked along with the text, so a listed case that fails for another
            // reason, such as a damaged file, does not count as a known omission.
            EXPECT_EQ(sitzung.error().art, OnnxFehler::Art::nichtUnterstuetzt);
            EXPECT_NE(sitzung.error().text.find(auslassung->grund), std::string::npos)
                << sitzung.error().text;
            continue;
        }
        ASSERT_TRUE(sitzung) << sitzung.error().text;
        std::vector<std::string> eingabeNamen;
        std::set<std::string> initializer;
        // A graph may list its initializers among its inputs as well. They carry their value in
        // the model and get no input file, so they must not take part in the numbering: with
        // inputs x, w, b and an initializer w, input_0 belongs to x and input_1 to b.
        for (const auto& init : proto.graph().initializer()) initializer.insert(init.name());
        for (const auto& e : proto.graph().input())
            if (!initializer.contains(e.name())) eingabeNamen.push_back(e.name());
        int saetze = 0;
        // Data sets are numbered from 0 without gaps; the first missing directory ends the loop.
        for (int n = 0; fs::exists(fall / ("test_data_set_" + std::to_string(n))); ++n, ++saetze) {
            const fs::path satz = fall / ("test_data_set_" + std::to_string(n));
            Eingaben eingaben;
            for (std::size_t i = 0; i < eingabeNamen.size(); ++i) {
                const fs::path pb = satz / ("input_" + std::to_string(i) + ".pb");
                // i still moves on, so the inputs after the gap keep their own file numbers and
                // names.
                if (!fs::exists(pb)) continue;  // an optional input the case leaves out
                auto t = lesePb(pb);
                ASSERT_TRUE(t) << pb;
                eingaben.emplace(eingabeNamen[i], std::move(*t));
            }
            for (int j = 0; j < proto.graph().output_size(); ++j) {
                const auto& ausgabe = proto.graph().output(j).name();
                auto soll = lesePb(satz / ("output_" + std::to_string(j) + ".pb"));
                ASSERT_TRUE(soll);
                // Outputs are requested one at a time, each with a run of its own on the same
                // inputs, so eingaben must remain usable after the call.
                auto ist = sitzung->lauf(eingaben, ausgabe);
                ASSERT_TRUE(ist) << ist.error().text;
                EXPECT_EQ(vergleiche(*ist, *soll), "") << "Ausgabe " << ausgabe << ", Satz " << n;
            }
        }
        // Without this a case whose data sets were not found would count as run although nothing
        // was compared.
        EXPECT_GT(saetze, 0);
        ++gelaufen;
    }
    // Catches stale rows: a name that no longer exists among the cases, is misspelt, or belongs to
    // a graph that needs operators outside the kernel table.
    for (const auto& a : auslassungen)
        EXPECT_TRUE(genutzt.contains(a.fall)) << a.fall << " steht in der Tabelle, fehlt aber";
    std::cout << "ONNX-Knotenfälle: " << gelaufen << " gelaufen, " << ausgelassen
              << " ausgelassen (Tabelle), " << fremd << " brauchen Operatoren außerhalb der Tabelle\n";
    // Fails if there were only omitted and foreign cases, when no output would have been compared
    // at all.
    EXPECT_GT(gelaufen, 0);
}

}  // namespace
}  // namespace tessora::onnx
