/*
 * Checks how stored weights of each numeric type become the matrices and tensors the model
 * computes with. Every test collects variables in a ModellBauer, serialises them and hands the
 * bytes to Geladen, which reads the file and builds a Gewichte from it for the requested
 * Rechentyp. Requests by name then either return converted values or throw a Fehler. Gewichte also
 * records which names were asked for, so the order of requests matters where a test ends by
 * looking at the unused ones.
 */
#include "inference/seq2seq/Gewichte.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "inference/seq2seq/ModellBauer.h"

namespace tessora::seq2seq {
namespace {

using test::ModellBauer;

// Members are initialised in the order they are declared, whatever the initialiser list says:
// datei is read from the member bytes and gewichte is built from datei, so this order must stay.
struct Geladen {
    std::vector<std::uint8_t> bytes;
    ModellDatei datei;
    Gewichte gewichte;

    Geladen(const ModellBauer& m, Rechentyp typ)
        : bytes(m.bytes()), datei(ModellDatei::lies(bytes)), gewichte(datei, typ) {}
};

TEST(GewichteTest, HalfAndBfloatBecomeFloat32) {
    // Covers the edges of the half format: 0x7bff is the largest finite value, 0x0001 the smallest
    // subnormal, 0x0400 the smallest normal, then infinity and negative zero.
    const std::vector<std::uint16_t> halb = {0x3c00, 0xc000, 0x7bff, 0x0001, 0x0400, 0x7c00, 0x8000, 0x3555};
    const std::vector<float> halbErwartet = {1.0f, -2.0f, 65504.0f, std::ldexp(1.0f, -24),
                                             std::ldexp(1.0f, -14), std::numeric_limits<float>::infinity(),
                                             -0.0f, 0.333251953125f};
    // A bfloat16 is the upper half of a float32, so 0x4049 stands for 0x40490000, which is
    // 3.140625.
    const std::vector<std::uint16_t> bf = {0x3f80, 0xc040, 0x0000, 0x4049};
    const std::vector<float> bfErwartet = {1.0f, -3.0f, 0.0f, 3.140625f};
    ModellBauer m;
    m.werte("h", {static_cast<std::uint32_t>(halb.size())}, 4, halb);
    m.werte("b", {static_cast<std::uint32_t>(bf.size())}, 5, bf);
    Geladen g(m, Rechentyp::int8);
    // A 0 in the expected form matches any size, here the 8 elements.
    const auto& h = g.gewichte.tensor("h", {0}).werte;
    for (std::size_t i = 0; i < halb.size(); ++i) {
        EXPECT_EQ(h[i], halbErwartet[i]) << std::hex << halb[i];
        // -0.0f == 0.0f holds, so only the sign bit shows that 0x8000 kept its sign.
        EXPECT_EQ(std::signbit(h[i]), std::signbit(halbErwartet[i]));
    }
    EXPECT_EQ(g.gewichte.tensor("b", {4}).werte, bfErwartet);
}

TEST(GewichteTest, IntegerWeightsUseTheirScales) {
    ModellBauer m;
    // The stored scale is a divisor per row: 2/2 and 4/2 in the first row, 8/4 and -4/4 in the
    // second.
    m.werte("q/weight", {2, 2}, 1, std::vector<std::int8_t>{2, 4, 8, -4});
    m.f32("q/weight_scale", {2}, {2.0f, 4.0f});
    m.werte("s/weight", {1, 2}, 2, std::vector<std::int16_t>{100, -200});
    m.f32("s/weight_scale", {}, {50.0f});
    m.alias("p/weight", "q/weight");
    for (const auto typ : {Rechentyp::int8, Rechentyp::float32}) {
        SCOPED_TRACE(typ == Rechentyp::int8 ? "int8" : "float32");
        Geladen g(m, typ);
        const Matrix& q = g.gewichte.matrix("q/weight", 2, 2);
        ASSERT_EQ(q.int8, typ == Rechentyp::int8);
        std::vector<float> werte;
        for (std::size_t i = 0; i < 4; ++i) {
            // zeilenFaktor holds the reciprocal of the scale, so the third value is 8 * 0.25 = 2.
            werte.push_back(q.int8 ? q.i8[i] * q.zeilenFaktor[i / 2] : q.f32[i]);
        }
        EXPECT_EQ(werte, (std::vector<float>{1, 2, 2, -1}));
        // an alias also stands for its "_scale"; both names give the one matrix
        EXPECT_EQ(&g.gewichte.matrix("p/weight", 0, 2), &q);
        const Matrix& s = g.gewichte.matrix("s/weight", 1, 2);
        // int16 weights are expanded to float32 under both Rechentyp values.
        EXPECT_FALSE(s.int8);
        EXPECT_EQ(s.f32, (std::vector<float>{2, -4}));
        EXPECT_TRUE(g.gewichte.unbenutzt().empty());
    }
}

TEST(GewichteTest, RefusalsNameTheVariable) {
    ModellBauer m;
    m.werte("ohne/weight", {1, 2}, 1, std::vector<std::int8_t>{1, 2});
    m.werte("null/weight", {1, 2}, 1, std::vector<std::int8_t>{1, 2});
    m.f32("null/weight_scale", {1}, {0.0f});
    m.f32("f", {2, 3}, std::vector<float>(6));
    m.werte("i", {2}, 3, std::vector<std::int32_t>{1, 2});
    m.flagge("nie", 1);
    Geladen g(m, Rechentyp::int8);
    // If nothing is thrown, the returned "(geladen)" differs from each expected message and shows
    // up in the failure output.
    const auto text = [&](auto aufruf) -> std::string {
        try {
            aufruf();
        } catch (const Fehler& fehler) {
            return fehler.what();
        }
        return "(geladen)";
    };
    EXPECT_EQ(text([&] { g.gewichte.matrix("ohne/weight", 0, 0); }),
              "Modell: Variable „ohne/weight“ ist int8 ohne „ohne/weight_scale“");
    EXPECT_EQ(text([&] { g.gewichte.matrix("null/weight", 0, 0); }),
              "Modell: Variable „null/weight_scale“ enthält einen Skalenfaktor von 0 oder NaN");
    EXPECT_EQ(text([&] { g.gewichte.matrix("f", 3, 0); }),
              "Modell: Variable „f“ hat die Form [2, 3], erwartet [3, *]");
    EXPECT_EQ(text([&] { g.gewichte.tensor("i", {2}); }),
              "Modell: Variable „i“ ist int32, erwartet Gleitkommawerte");
    EXPECT_EQ(text([&] { g.gewichte.tensor("fehlt", {2}); }), "Modell: Variable „fehlt“ fehlt");
    // Must stay last: the refused requests above count as use too, so only the flag nobody asked
    // for remains.
    EXPECT_EQ(g.gewichte.unbenutzt(), (std::vector<std::string>{"nie"}));
}

}  // namespace
}  // namespace tessora::seq2seq
