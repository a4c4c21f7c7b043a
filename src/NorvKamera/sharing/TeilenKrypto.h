#pragma once
// The key exchange of sharing: CPace over X25519 with SHA-512 in initiator-responder mode (the
// listener initiates), the field arithmetic of Curve25519 for the map onto the curve, and the
// channel keys derived from its session key. Thread: any; pure functions, no shared state.
// Secret values live in SecretBytes. skalarMal fails with CPace::Fehler; nothing else fails.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "base/Expected.h"
#include "base/SecretBytes.h"

namespace tessora {

namespace CPace {
enum class Fehler : std::uint8_t {
    neutral,  // the product is the neutral element, or the inputs were refused
    laenge,   // scalar or point not exactly 32 bytes
};
std::string describe(Fehler fehler);
}  // namespace CPace

namespace TeilenKrypto {

inline constexpr std::string_view protokoll = "tessora-teilen-1";
inline constexpr std::string_view wiederkehrText = "wiederkehr";

// An element of GF(2^255 - 19): four 64-bit limbs, least significant first, any value below
// 2^256; canonical only after reduce. No branch or table index depends on the value.
struct Feld {
    std::array<std::uint64_t, 4> l{};

    static Feld zahl(std::uint64_t v) { return Feld{{v, 0, 0, 0}}; }
    // Little-endian, bit 255 cleared.
    static Feld fromBytes(base::ByteView bytes32);
    // Canonical little-endian bytes.
    std::array<std::uint8_t, 32> toBytes() const;

    static Feld add(const Feld& a, const Feld& b);
    static Feld sub(const Feld& a, const Feld& b);
    static Feld mul(const Feld& a, const Feld& b);
    // All 256 bits of k, one squaring and one multiplication each, chosen by mask.
    static Feld pow(const Feld& x, const Feld& k);
    static Feld reduce(const Feld& x);

    bool operator==(const Feld&) const = default;
};

// One exchange of the listener, from pake1 until pake2.
struct Lauf {
    base::SecretBytes prs;
    base::Bytes ci;
    base::Bytes sid;
    base::SecretBytes y;
    base::Bytes g;
};

base::SecretBytes zufall32();

// CPace prepend_len and lv_cat.
base::Bytes lv(base::ByteView bytes);
base::Bytes lvCat(const std::vector<base::ByteView>& teile);

// CI = lvCat(label, text); text is the room number or wiederkehrText.
base::Bytes kanalKennung(std::string_view text);
base::Bytes generatorString(base::ByteView prs, base::ByteView ci, base::ByteView sid);
// The Elligator 2 map of Curve25519 (non-square 2): u to the u-coordinate of a point.
Feld elligator2(const Feld& u);
// CPace calculate_generator: 32 bytes, little-endian.
base::Bytes generator(base::ByteView prs, base::ByteView ci, base::ByteView sid);
// CPace scalar_mult_vfy through X25519.
base::Expected<base::Bytes, CPace::Fehler> skalarMal(base::ByteView skalar, base::ByteView punkt);
// transcript_ir: lvCat(Ya, ADa) ‖ lvCat(Yb, ADb).
base::Bytes transkript(base::ByteView ya, base::ByteView ada, base::ByteView yb, base::ByteView adb);
// SHA-512(lvCat("CPace255_ISK", sid, K) ‖ transcript), 64 bytes.
base::SecretBytes isk(base::ByteView sid, base::ByteView k, base::ByteView transkript);

// HKDF-SHA256(ISK, salt sid, info "tessora-teilen-1 <label>"), 32 bytes.
base::SecretBytes schluessel(base::ByteView isk, base::ByteView sid, std::string_view label);

}  // namespace TeilenKrypto
}  // namespace tessora
