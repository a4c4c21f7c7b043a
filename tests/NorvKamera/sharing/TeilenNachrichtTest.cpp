// The application messages: their bytes, strict reading, the plaintext list and batching.

#include "NorvKamera/sharing/TeilenNachricht.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/Crypto.h"

namespace tessora {
namespace {

using N = TeilenNachricht;
using TeilenProtokoll::Fehler;

// Pins the byte format of the messages that travel inside the encrypted channel. A message is
// encoded to a type byte and its fields, several messages are joined into one length-prefixed
// plaintext, and batching splits a long sequence so that each plaintext stays within a limit. The
// tests go from single messages through malformed and tolerated input, text shortening and size
// limits to lists and batches. Expected bytes are written as hex, grouped by field.
std::string hexOf(const std::optional<base::Bytes>& b) { return b ? base::toHex(*b) : "none"; }
base::Bytes hex(std::string_view t) { return base::fromHex(t).value(); }

// name appears only in the failure trace; bytes is the expected encoding in hex.
struct Bytefall {
    const char* name;
    TeilenNachricht nachricht;
    std::string bytes;
};

TEST(TeilenNachrichtTest, EveryCaseHasItsBytesAndReadsBack) {
    // Numbers are big-endian, doubles are their eight IEEE 754 bytes, and texts and packets carry
    // a two-byte length. The wire order can differ from the member order: Text puts its flag (01)
    // before the characters. The second packet of ton is empty and still takes its length 0000.
    const std::vector<Bytefall> faelle{
        {"hallo", N::Hallo{"A", "de", "en", true, N::Codec::opus, 48000},
         "01010101" "0000bb80" "000141" "00026465" "0002656e"},
        {"satzSteht", N::SatzSteht{0x01020304}, "0201020304"},
        {"text", N::Text{7, "Hi", true}, "0300000007" "01" "00024869"},
        {"ton", N::Ton{1, 2, 0, 1, 960, {{0xAA}, {}}}, "04" "00000001" "0002" "0000" "0001" "000003c0" "0002" "0001aa" "0000"},
        {"stueckBeginn", N::StueckBeginn{1, 2, 1.5}, "05" "00000001" "0002" "3ff8000000000000"},
        {"sprache", N::Sprache{"de", "en"}, "06" "00026465" "0002656e"},
        {"ende", N::EndeNachricht{N::Ende::beendet}, "0700"},
        {"ende entfernt", N::EndeNachricht{N::Ende::entfernt}, "0701"},
        {"ping", N::Ping{1, 2.0}, "08" "00000001" "4000000000000000"},
        {"pong", N::Pong{1, 2.0, 3.0}, "09" "00000001" "4000000000000000" "4008000000000000"},
        {"bereit", N::Bereit{}, "0a01"},
        {"raum", N::Raum{"482"}, "0b" "0003343832"},
        {"wiederkehr", N::Wiederkehr{base::SecretBytes(base::Bytes{1, 2}), base::SecretBytes(base::Bytes{3})},
         "0c" "00020102" "000103"},
    };
    for (const Bytefall& f : faelle) {
        SCOPED_TRACE(f.name);
        const auto b = N::encode(f.nachricht);
        EXPECT_EQ(hexOf(b), f.bytes);
        ASSERT_TRUE(b);
        const auto back = N::decode(*b);
        ASSERT_TRUE(back);
        // Comparing the decoded message as well catches a reader and writer that differ in a field
        // the hex alone would not reveal.
        EXPECT_EQ(*back, f.nachricht);
    }
    // Default-built messages have a fixed size: 1 + 4 + 8 = 13, 1 + 4 + 8 + 8 = 21 and 1 + 4 + 2 +
    // 8 = 15 bytes.
    EXPECT_EQ(N::encode(N::Ping{}).value().size(), 13u);
    EXPECT_EQ(N::encode(N::Pong{}).value().size(), 21u);
    EXPECT_EQ(N::encode(N::StueckBeginn{}).value().size(), 15u);
}

struct Lesefall {
    const char* name;
    std::string bytes;
    Fehler fehler;
};

TEST(TeilenNachrichtTest, ReadingNamesWhatIsWrong) {
    // Unknown types, codecs and versions report the offending number. kurz covers any length that
    // does not add up, including bytes left over after the last field. Broken UTF-8 is an error of
    // its own, even when the length is right.
    const std::vector<Lesefall> faelle{
        {"hallo codec 3", "01010103" "0000bb80" "000141" "00026465" "0002656e", Fehler::unbekannt(3)},
        {"hallo version 2", "01020101" "0000bb80" "000141" "00026465" "0002656e", Fehler::version(2)},
        {"bereit alone", "0a", Fehler::kurz()},
        {"bereit version 0", "0a00", Fehler::version(0)},
        {"type 0", "00", Fehler::unbekannt(0)},
        {"type 13", "0d", Fehler::unbekannt(13)},
        {"extra byte", "070000", Fehler::kurz()},
        {"text too long", "0300000007" "01" "00054869", Fehler::kurz()},
        {"text bad utf8", "0b" "0002c0af", Fehler::text()},
        {"text surrogate", "0b" "0003eda080", Fehler::text()},
        {"text above U+10FFFF", "0b" "0004f4908080", Fehler::text()},
        {"text cut sequence", "0b" "0001e2", Fehler::text()},
        {"ton count beyond data", "04" "00000001" "0002" "0000" "0001" "000003c0" "ffff", Fehler::kurz()},
        {"ton packet beyond data", "04" "00000001" "0002" "0000" "0001" "000003c0" "0001" "0005aa", Fehler::kurz()},
        {"wiederkehr short", "0c" "0010", Fehler::kurz()},
    };
    for (const Lesefall& f : faelle) {
        SCOPED_TRACE(f.name);
        const auto m = N::decode(hex(f.bytes));
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error(), f.fehler);
    }
    // A type byte alone is short for every type that has fields.
    for (std::uint8_t typ = 1; typ <= 12; ++typ) {
        SCOPED_TRACE(int(typ));
        // The braces make a list holding one byte of value typ, not typ zero bytes.
        const auto m = N::decode(base::Bytes{typ});
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error(), Fehler::kurz());
    }
}

TEST(TeilenNachrichtTest, ReadsTolerantlyWhereTheFormatSays) {
    // An unknown end reason such as 9 reads as beendet instead of failing, and any nonzero flag
    // byte, here 05 and 07, counts as true. Such input does not encode back to the same bytes.
    EXPECT_EQ(N::decode(hex("0709")).value(), TeilenNachricht(N::EndeNachricht{N::Ende::beendet}));
    EXPECT_EQ(N::decode(hex("0702")).value(), TeilenNachricht(N::EndeNachricht{N::Ende::sprache}));
    EXPECT_EQ(N::decode(hex("0300000007" "05" "0000")).value(), TeilenNachricht(N::Text{7, "", true}));
    const auto h = N::decode(hex("01010702" "0000bb80" "0000" "0000" "0000"));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->als<N::Hallo>()->ki, true);
    EXPECT_EQ(h->als<N::Hallo>()->codec, N::Codec::aacELD);
}

TEST(TeilenNachrichtTest, TextsAreShortenedByWholeCharacters) {
    const std::string ascii(4001, 'a');
    const auto b = N::encode(N::Raum{ascii}).value();
    // One type byte, two length bytes and the 4000 bytes that a text may have at most.
    EXPECT_EQ(b.size(), 1u + 2u + 4000u);
    EXPECT_EQ(N::decode(b)->als<N::Raum>()->raum, std::string(4000, 'a'));

    struct Fall {
        const char* name;
        std::string text;
        std::size_t erwartet;
    };
    const std::string ae = "\xC3\xA4";                               // ä, 2 bytes
    const std::string familie = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // 👨‍👩, 11 bytes
    // The cut may not split what a reader sees as one character. With 3995 letters the first emoji
    // alone would still fit, ending at 3999, but the joined pair takes 11 bytes and is dropped
    // whole. Likewise "e" with its accent needs 3 bytes after 3998, so the "e" goes as well
    // instead of losing its accent.
    const std::vector<Fall> faelle{
        {"exactly 4000", std::string(4000, 'a'), 4000},
        {"2-byte char across", std::string(3999, 'a') + ae, 3999},
        {"emoji sequence across", std::string(3995, 'a') + familie, 3995},
        {"emoji sequence fits", std::string(3989, 'a') + familie + "b", 4000},
        {"combining mark stays with its letter", std::string(3998, 'a') + "e\xCC\x81", 3998},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(N::gekuerzt(f.text).size(), f.erwartet);
        base::Bytes feld;
        N::schreibeText(feld, f.text);
        EXPECT_EQ(feld.size(), f.erwartet + 2);
        // The length prefix must count the shortened text, not the original; otherwise the reader
        // would run past the field.
        EXPECT_EQ((std::size_t(feld[0]) << 8) | feld[1], f.erwartet);
    }
}

TEST(TeilenNachrichtTest, RefusesWhatTheFormatCannotHold) {
    N::Ton viele;
    // The packet count has two bytes, so 65535 is the highest; 65536 would be written as 0. The
    // same bound holds for the length of a packet and of the Wiederkehr fields.
    viele.pakete.assign(65536, base::Bytes{1});
    EXPECT_FALSE(N::encode(viele));
    viele.pakete.resize(65535);
    EXPECT_TRUE(N::encode(viele));
    N::Ton gross;
    gross.pakete.push_back(base::Bytes(65536, 1));
    EXPECT_FALSE(N::encode(gross));
    EXPECT_FALSE(N::encode(N::Wiederkehr{base::SecretBytes(base::Bytes(65536, 1)), {}}));
    // One message that cannot be encoded refuses the whole list, even though the first one is
    // fine.
    EXPECT_FALSE(N::klartext({N::Bereit{}, gross}));
}

TEST(TeilenNachrichtTest, PlaintextIsALengthPrefixedList) {
    EXPECT_EQ(hexOf(N::klartext({N::Bereit{}})), "00020a01");
    // An empty list is an empty plaintext, and reading it gives an empty list again, not an error.
    EXPECT_EQ(hexOf(N::klartext({})), "");
    const std::vector<TeilenNachricht> liste{N::Bereit{}, N::Raum{"123"}, N::EndeNachricht{}};
    const auto k = N::klartext(liste).value();
    EXPECT_EQ(N::liste(k).value(), liste);
    EXPECT_TRUE(N::liste({}).value().empty());

    struct Fall {
        const char* name;
        std::string bytes;
        Fehler fehler;
    };
    // Four of the rows begin with a valid slot, yet none returns a partial list. A slot must be
    // used up exactly: three bytes for a message of two are refused as well.
    for (const Fall& f : {Fall{"second malformed", "00020a01" "00010a", Fehler::kurz()},
                          Fall{"second unknown", "00020a01" "00010e", Fehler::unbekannt(14)},
                          Fall{"one length byte", "00020a01" "00", Fehler::kurz()},
                          Fall{"slot beyond end", "00050a01", Fehler::kurz()},
                          Fall{"extra inside slot", "00030a0100", Fehler::kurz()}}) {
        SCOPED_TRACE(f.name);
        const auto r = N::liste(hex(f.bytes));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), f.fehler);
    }
}

// A ton message of n encoded bytes: 17 bytes of header and one packet of n - 19 bytes.
TeilenNachricht vonGroesse(std::size_t n) {
    N::Ton t;
    // n must be at least 19, because the unsigned subtraction would otherwise wrap to a huge size.
    t.pakete.push_back(base::Bytes(n - 19, 0x55));
    return t;
}

TEST(TeilenNachrichtTest, BatchesStayWithinTheLimit) {
    struct Fall {
        const char* name;
        std::vector<std::size_t> groessen;
        std::size_t grenze;
        std::vector<std::size_t> buendel;
    };
    // Each message costs its size plus two length bytes, so two of 100 bytes need exactly 204; at
    // 203 each travels alone. A message that exceeds the limit by itself is not dropped but gets a
    // batch of its own, and its neighbours do not join it.
    const std::vector<Fall> faelle{
        {"204", {100, 100, 100}, 204, {2, 1}},
        {"203", {100, 100, 100}, 203, {1, 1, 1}},
        {"alone above", {20000}, 16320, {1}},
        {"big between", {100, 20000, 100}, 16320, {1, 1, 1}},
        {"empty", {}, 16320, {}},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        std::vector<TeilenNachricht> in;
        for (std::size_t g : f.groessen) in.push_back(vonGroesse(g));
        const auto out = N::buendeln(in, f.grenze);
        std::vector<std::size_t> anzahl;
        for (const auto& b : out) anzahl.push_back(b.size());
        EXPECT_EQ(anzahl, f.buendel);
        std::vector<TeilenNachricht> zusammen;
        for (const auto& b : out) zusammen.insert(zusammen.end(), b.begin(), b.end());
        // Joined again, the batches must equal the input, so nothing is lost, doubled or
        // reordered.
        EXPECT_EQ(zusammen, in);
    }
    const auto zwei = N::buendeln({vonGroesse(100), vonGroesse(100), vonGroesse(100)}, 204);
    EXPECT_EQ(N::klartext(zwei[0]).value().size(), 204u);
    EXPECT_EQ(N::klartext(zwei[1]).value().size(), 102u);
}

TEST(Utf8Test, AcceptsOnlyWellFormedText) {
    struct Fall {
        std::string bytes;
        bool gut;
    };
    // The accepted rows reach up to f48fbfbf, U+10FFFF, the highest code point. Refused are
    // overlong forms of zero (c080, e08080, f0808080), both ends of the surrogate range (eda080,
    // edbfbf), the first value beyond Unicode (f4908080), a stray continuation byte, ff, and
    // sequences that end too early.
    for (const Fall& f : {Fall{"", true}, Fall{"41", true}, Fall{"c3a4", true}, Fall{"e282ac", true},
                          Fall{"f09f9880", true}, Fall{"f48fbfbf", true}, Fall{"c080", false},
                          Fall{"e08080", false}, Fall{"f0808080", false}, Fall{"eda080", false},
                          Fall{"edbfbf", false}, Fall{"f4908080", false}, Fall{"80", false},
                          Fall{"ff", false}, Fall{"c3", false}, Fall{"e282", false}}) {
        SCOPED_TRACE(f.bytes);
        EXPECT_EQ(gueltigesUtf8(hex(f.bytes)), f.gut);
    }
}

}  // namespace
}  // namespace tessora
