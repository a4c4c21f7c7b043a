/*
 * Checks the reader of model.bin against files built in memory: valid ones in several layout
 * versions, then cut, malformed and hand-patched ones. The valid files are inspected through the
 * ModellDatei that lies() returns. The others go through fehlerText(), which turns the outcome
 * into a string, so a test compares only the message. Most start from einfach(), whose entry order
 * the tests rely on when they change a variable by index.
 */
#include "inference/seq2seq/ModellDatei.h"

#include <functional>

#include <gtest/gtest.h>

#include "inference/seq2seq/Uebersetzer.h"
#include "inference/seq2seq/ModellBauer.h"

namespace tessora::seq2seq {
namespace {

using test::ModellBauer;

// Also checks the kind of error, so each caller covers that without asking. A file that is
// accepted gives "(gelesen)", which matches no expected message.
std::string fehlerText(const std::vector<std::uint8_t>& bytes) {
    try {
        ModellDatei::lies(bytes);
    } catch (const Fehler& fehler) {
        EXPECT_EQ(fehler.art(), FehlerArt::format);
        return fehler.what();
    }
    return "(gelesen)";
}

// Entry 0 is the 2 x 3 float32 matrix "a", entry 1 the int8 scalar "b"; the tests below address
// them by these positions.
ModellBauer einfach() {
    ModellBauer m;
    m.f32("a", {2, 3}, {1, 2, 3, 4, 5, 6});
    m.flagge("b", 1);
    m.alias("c", "a");
    return m;
}

TEST(ModellDateiTest, ReadsVariablesAndAliasesOfEveryLayoutVersion) {
    for (const std::uint32_t version : {1u, 2u, 3u, 4u, 6u}) {
        SCOPED_TRACE(version);
        ModellBauer m = einfach();
        m.version = version;
        if (version < 3) m.aliase.clear();
        const auto bytes = m.bytes();
        const ModellDatei datei = ModellDatei::lies(bytes);
        EXPECT_EQ(datei.version(), version);
        // Holds for version 1 too, although its file carries no spec name; the reader has to
        // supply it.
        EXPECT_EQ(datei.modellTyp(), "TransformerSpec");
        ASSERT_EQ(datei.variablen().size(), 2u);
        const RohVariable& a = datei.variablen()[0];
        EXPECT_EQ(a.name, "a");
        EXPECT_EQ(a.form, (std::vector<std::uint32_t>{2, 3}));
        // Before version 4 the file gives only the item size, so 4 must be read as float32 and,
        // for "b", 1 as int8.
        EXPECT_EQ(a.typ, Datentyp::float32);
        EXPECT_EQ(a.elemente(), 6u);
        float letzter = 0;
        // The sixth float starts at byte 5 * 4 = 20. memcpy reads it without asking for any
        // alignment of the raw bytes.
        std::memcpy(&letzter, a.daten.data() + 20, 4);
        EXPECT_EQ(letzter, 6.0f);
        EXPECT_EQ(datei.variablen()[1].typ, Datentyp::int8);
        EXPECT_TRUE(datei.variablen()[1].form.empty());
        EXPECT_EQ(datei.aliase().size(), version >= 3 ? 1u : 0u);
    }
}

// A file cut anywhere must fail cleanly, never read past its end.
TEST(ModellDateiTest, EveryTruncationIsReportedAsIncomplete) {
    // klein() ends with an alias, so even a cut of one byte takes away something required, the NUL
    // of the alias target.
    const auto voll = ModellBauer::klein().bytes();
    for (std::size_t laenge = 0; laenge < voll.size(); ++laenge) {
        const std::vector<std::uint8_t> kurz(voll.begin(), voll.begin() + static_cast<long>(laenge));
        const std::string text = fehlerText(kurz);
        // rfind with position 0 tests for a prefix. ASSERT stops at the first bad length instead
        // of reporting thousands.
        ASSERT_EQ(text.rfind("model.bin unvollständig", 0), 0u) << laenge << ": " << text;
    }
}

TEST(ModellDateiTest, RefusesMalformedFieldsNamingWhatIsWrong) {
    struct Fall {
        const char* was;
        // Gets a fresh einfach() for each case, so the changes never add up.
        std::function<void(ModellBauer&)> aendern;
        const char* erwartet;
    };
    // Each case breaks one thing and keeps the rest consistent: the rank 9 form still multiplies
    // to 6 elements, and 20 bytes stand against 6 * 4 = 24. In both overflow cases two factors of
    // 2^32 - 1 still fit into 64 bits and the third goes past them. The two "old" cases set
    // version 3, where the header holds an item size and an element count.
    const Fall faelle[] = {
        {"version 7", [](ModellBauer& m) { m.version = 7; }, "Binärversion 7 wird nicht unterstützt"},
        {"version 0", [](ModellBauer& m) { m.version = 0; }, "Binärversion 0 wird nicht unterstützt"},
        {"other spec", [](ModellBauer& m) { m.modellTyp = "TransformerDecoderSpec"; },
         "Modelltyp „TransformerDecoderSpec“ wird nicht unterstützt"},
        {"rank 9", [](ModellBauer& m) { m.eintraege[0].form = {1, 1, 1, 1, 1, 1, 1, 1, 6}; },
         "Variable „a“ hat Rang 9, höchstens 8"},
        {"byte count", [](ModellBauer& m) { m.eintraege[0].bytezahl = 20; },
         "Variable „a“ hat 20 Bytes, die Form [2, 3] in float32 verlangt 24"},
        {"overflowing form",
         [](ModellBauer& m) { m.eintraege[0].form = std::vector<std::uint32_t>(8, 0xffffffffu); },
         "läuft über"},
        {"bytes overflow",
         [](ModellBauer& m) { m.eintraege[0].form = {0xffffffffu, 0xffffffffu, 0x40000000u}; },
         "läuft über"},
        {"unknown type", [](ModellBauer& m) { m.eintraege[1].typ = 9; }, "Variable „b“ hat den unbekannten Typ 9"},
        {"old item size",
         [](ModellBauer& m) { m.version = 3; m.eintraege[1].altGroesse = 3; },
         "Variable „b“ hat die unbekannte Elementgröße 3"},
        {"old element count",
         [](ModellBauer& m) { m.version = 3; m.eintraege[0].bytezahl = 5; },
         "Variable „a“ hat 5 Elemente, die Form [2, 3] verlangt 6"},
        {"twice", [](ModellBauer& m) { m.flagge("b", 0); }, "Variable „b“ steht doppelt"},
        {"alias to nothing", [](ModellBauer& m) { m.alias("d", "x"); },
         "Alias „d“ zeigt auf keine Variable („x“)"},
        {"alias named like a variable", [](ModellBauer& m) { m.alias("a", "b"); }, "Alias „a“ steht doppelt"},
    };
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.was);
        ModellBauer m = einfach();
        fall.aendern(m);
        // Searches for a part of the message, so text around it may change. The second call runs
        // only when the check fails, to print the whole message.
        EXPECT_NE(fehlerText(m.bytes()).find(fall.erwartet), std::string::npos) << fehlerText(m.bytes());
    }
}

TEST(ModellDateiTest, StringsMustCarryTheirClosingNul) {
    auto bytes = einfach().bytes();
    // version (4), then the spec name: u16 length 16, "TransformerSpec", NUL
    ASSERT_EQ(bytes[4], 16);
    // 4 + 2 + 15 = 21 is the index of the NUL that closes the 15 letters.
    bytes[4 + 2 + 15] = 'x';
    EXPECT_NE(fehlerText(bytes).find("endet nicht mit einem Nullbyte"), std::string::npos);
    // Both bytes of the u16 become 0. A valid length is at least 1, since it counts the NUL even
    // for an empty string.
    bytes[4] = 0;
    bytes[5] = 0;
    EXPECT_NE(fehlerText(bytes).find("hat die Länge 0"), std::string::npos);
}

}  // namespace
}  // namespace tessora::seq2seq
