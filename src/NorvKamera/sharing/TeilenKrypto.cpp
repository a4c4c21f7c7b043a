/*
 * Computes a password-based key exchange and the channel keys that follow from it. The shared
 * secret, channel identifier and session id are hashed and mapped to a curve point, the generator;
 * skalarMal multiplies points by a secret scalar, and isk hashes the product with the transcript
 * into the session key, from which schluessel draws one key per label. Both ends must feed
 * identical bytes into every step, or their keys differ. The field arithmetic serves only the map
 * onto the curve and works on unreduced values until toBytes or sub needs a canonical one.
 */
#include "NorvKamera/sharing/TeilenKrypto.h"

#include <cstdlib>

#include "base/Crypto.h"
#include "base/Digest.h"
#include "base/KeyExchange.h"

namespace tessora {

std::string CPace::describe(Fehler fehler) {
    switch (fehler) {
        case Fehler::neutral: return "Schlüsseltausch ergibt das neutrale Element";
        case Fehler::laenge: return "Schlüssel oder Punkt hat nicht 32 Bytes";
    }
    return "Unbekannter Fehler";
}

namespace TeilenKrypto {
namespace {

// Wide enough for a 64 by 64 bit product plus two further 64-bit terms, which mul relies on.
__extension__ typedef unsigned __int128 u128;
using Limbs = std::array<std::uint64_t, 4>;

constexpr std::string_view dsi = "CPace255";
constexpr std::string_view dsiIsk = "CPace255_ISK";
constexpr std::size_t hashBlockPad = 127;  // SHA-512's block of 128 bytes, less one

// 2p = 2^256 - 38.
constexpr Limbs zweiP{0xFFFFFFFFFFFFFFDAull, ~0ull, ~0ull, ~0ull};
// p - 2 and (p - 1) / 2.
constexpr Feld pMinus2{{0xFFFFFFFFFFFFFFEBull, ~0ull, ~0ull, 0x7FFFFFFFFFFFFFFFull}};
// The exponent of Euler's criterion: a nonzero x raised to it gives 1 for a square and p - 1 for a
// non-square.
constexpr Feld pHalbe{{0xFFFFFFFFFFFFFFF6ull, ~0ull, ~0ull, 0x3FFFFFFFFFFFFFFFull}};
constexpr std::uint64_t kurveA = 486662;

// value + 38·c, and once more 38 if that carries out of 256 bits again.
Limbs fold(Limbs v, std::uint64_t c) {
    // Uses 2^256 ≡ 38 modulo p, so a carry c out of the top is worth 38·c at the bottom.
    u128 t = static_cast<u128>(c) * 38;
    for (auto& limb : v) {
        t += limb;
        limb = static_cast<std::uint64_t>(t);
        t >>= 64;
    }
    // If the first pass carried out, what remains in v is below 2^70, so these last 38 cannot
    // carry out again.
    std::uint64_t noch = static_cast<std::uint64_t>(t) * 38;
    for (auto& limb : v) {
        const u128 s = static_cast<u128>(limb) + noch;
        limb = static_cast<std::uint64_t>(s);
        noch = static_cast<std::uint64_t>(s >> 64);
    }
    return v;
}

Limbs summe(const Limbs& a, const Limbs& b, std::uint64_t& carry) {
    Limbs r{};
    u128 t = 0;
    for (int i = 0; i < 4; ++i) {
        t += static_cast<u128>(a[i]) + b[i];
        r[i] = static_cast<std::uint64_t>(t);
        t >>= 64;
    }
    carry = static_cast<std::uint64_t>(t);
    return r;
}

// maske must be all ones for ja or all zeros for nein; callers get it as 0 - bit, which keeps the
// choice free of branches.
Limbs waehle(std::uint64_t maske, const Limbs& ja, const Limbs& nein) {
    Limbs r{};
    for (int i = 0; i < 4; ++i) r[i] = (ja[i] & maske) | (nein[i] & ~maske);
    return r;
}

// Clears bit 255 and adds 19 in its place.
Limbs faltenOben(Limbs v) {
    // 2^255 ≡ 19 modulo p. The result can still reach 2^255 + 18, which is why reduce folds twice.
    const std::uint64_t top = v[3] >> 63;
    v[3] &= 0x7FFFFFFFFFFFFFFFull;
    u128 t = static_cast<u128>(top) * 19;
    for (auto& limb : v) {
        t += limb;
        limb = static_cast<std::uint64_t>(t);
        t >>= 64;
    }
    return v;
}

}  // namespace

Feld Feld::fromBytes(base::ByteView b) {
    Feld f;
    for (int i = 0; i < 4; ++i) {
        std::uint64_t v = 0;
        for (int k = 7; k >= 0; --k) {
            const std::size_t at = static_cast<std::size_t>(i * 8 + k);
            // Bytes missing from a short input count as zero, and those past the 32nd are ignored.
            v = (v << 8) | (at < b.size() ? b[at] : 0);
        }
        f.l[static_cast<std::size_t>(i)] = v;
    }
    f.l[3] &= 0x7FFFFFFFFFFFFFFFull;
    return f;
}

std::array<std::uint8_t, 32> Feld::toBytes() const {
    const Feld r = reduce(*this);
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(r.l[i / 8] >> (8 * (i % 8)));
    return out;
}

Feld Feld::add(const Feld& a, const Feld& b) {
    std::uint64_t c = 0;
    const Limbs s = summe(a.l, b.l, c);
    return Feld{fold(s, c)};
}

Feld Feld::sub(const Feld& a, const Feld& b) {
    // A raw b may be as large as 2^256 - 1 and exceed 2p, so it has to be reduced before the
    // subtraction.
    const Feld rb = reduce(b);
    // 2p - reduce(b) never borrows, since reduce(b) < p.
    Limbs neg{};
    u128 borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 d = static_cast<u128>(zweiP[i]) - rb.l[i] - borrow;
        neg[i] = static_cast<std::uint64_t>(d);
        // A negative difference wraps around in 128 bits, so bit 64 is set exactly when this limb
        // borrowed.
        borrow = (d >> 64) & 1;
    }
    std::uint64_t c = 0;
    const Limbs s = summe(a.l, neg, c);
    return Feld{fold(s, c)};
}

Feld Feld::mul(const Feld& a, const Feld& b) {
    std::array<std::uint64_t, 8> p{};
    for (int i = 0; i < 4; ++i) {
        u128 carry = 0;
        for (int j = 0; j < 4; ++j) {
            // Cannot overflow: (2^64 - 1)^2 + 2·(2^64 - 1) is exactly 2^128 - 1.
            const u128 t = static_cast<u128>(a.l[i]) * b.l[j] + p[i + j] + carry;
            p[i + j] = static_cast<std::uint64_t>(t);
            carry = t >> 64;
        }
        p[i + 4] = static_cast<std::uint64_t>(carry);
    }
    // 2^256 ≡ 38: fold the upper half onto the lower.
    Limbs lo{};
    u128 t = 0;
    for (int i = 0; i < 4; ++i) {
        t += static_cast<u128>(p[i + 4]) * 38 + p[i];
        lo[i] = static_cast<std::uint64_t>(t);
        t >>= 64;
    }
    return Feld{fold(lo, static_cast<std::uint64_t>(t))};
}

Feld Feld::pow(const Feld& x, const Feld& k) {
    Feld r = zahl(1);
    // From the top bit down, leading zeros of k leave r at 1. For k = 5, binary 101, r becomes x,
    // then x^2, then x^5. With pMinus2 as exponent this is the inverse, and 0 stays 0.
    for (int bit = 255; bit >= 0; --bit) {
        const Feld s = mul(r, r);
        const Feld m = mul(x, s);
        const std::uint64_t b = (k.l[static_cast<std::size_t>(bit / 64)] >> (bit % 64)) & 1;
        r.l = waehle(0 - b, m.l, s.l);
    }
    return r;
}

Feld Feld::reduce(const Feld& x) {
    Limbs v = faltenOben(faltenOben(x.l));
    // v + 19 reaches 2^255 exactly when v >= p; then v - p = v + 19 - 2^255.
    std::uint64_t c = 0;
    // For v = p the sum is 2^255, so bit 255 is set and 0 results; for v = p - 1 it stays clear
    // and v is kept.
    Limbs plus = summe(v, Limbs{19, 0, 0, 0}, c);
    const std::uint64_t ueber = plus[3] >> 63;
    plus[3] &= 0x7FFFFFFFFFFFFFFFull;
    return Feld{waehle(0 - ueber, plus, v)};
}

base::SecretBytes zufall32() { return base::SecretBytes(base::randomBytes(32)); }

base::Bytes lv(base::ByteView bytes) {
    base::Bytes out;
    std::size_t n = bytes.size();
    // Seven bits per byte, lowest first, with the high bit set while more follow: length 200
    // becomes C8 01. The loop runs at least once, so an empty input still yields a 00.
    do {
        std::uint8_t b = n & 0x7F;
        n >>= 7;
        if (n != 0) b |= 0x80;
        out.push_back(b);
    } while (n != 0);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

base::Bytes lvCat(const std::vector<base::ByteView>& teile) {
    base::Bytes out;
    for (base::ByteView t : teile) {
        const base::Bytes p = lv(t);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

base::Bytes kanalKennung(std::string_view text) {
    return lvCat({base::asBytes(protokoll), base::asBytes(text)});
}

base::Bytes generatorString(base::ByteView prs, base::ByteView ci, base::ByteView sid) {
    const std::size_t belegt = lv(prs).size() + lv(base::asBytes(dsi)).size();
    // The zeros fill the first hash block, so ci starts in the next one. An 8-byte prs takes 9
    // bytes with its length and dsi another 9, leaving n = 109; with the padding's own length byte
    // that makes 9 + 9 + 1 + 109 = 128. A long prs gets n = 0, yet the empty field still adds its
    // length byte.
    const std::size_t n = belegt < hashBlockPad ? hashBlockPad - belegt : 0;
    const base::Bytes nullen(n, 0);
    return lvCat({base::asBytes(dsi), prs, nullen, ci, sid});
}

// With x1 = -A / (1 + 2u²), either x1 or -x1 - A is the u-coordinate of a curve point. e tells
// which: if x1³ + A·x1² + x1 is a square, e is 1 and the last line gives x1; otherwise e is -1 and
// it gives -x1 - A. One formula covers both cases, so no branch depends on the secret input. The
// divisor is never zero, because -1/2 is not a square modulo p.
Feld elligator2(const Feld& u) {
    const Feld eins = Feld::zahl(1);
    const Feld a = Feld::zahl(kurveA);
    const Feld minusA = Feld::sub(Feld::zahl(0), a);
    const Feld t = Feld::pow(Feld::add(eins, Feld::mul(Feld::zahl(2), Feld::mul(u, u))), pMinus2);
    const Feld x1 = Feld::mul(minusA, t);
    const Feld x1q = Feld::mul(x1, x1);
    const Feld x1k = Feld::mul(x1, x1q);
    const Feld gx1 = Feld::add(Feld::add(x1k, Feld::mul(a, x1q)), x1);
    const Feld e = Feld::pow(gx1, pHalbe);
    const Feld aHalbe = Feld::mul(a, Feld::pow(Feld::zahl(2), pMinus2));
    return Feld::sub(Feld::mul(e, x1), Feld::mul(Feld::sub(eins, e), aHalbe));
}

base::Bytes generator(base::ByteView prs, base::ByteView ci, base::ByteView sid) {
    const base::Bytes gs = generatorString(prs, ci, sid);
    const auto h = base::sha512(gs);
    // SHA-512 fails only without memory or a working OpenSSL; no generator can exist then.
    if (!h) std::abort();
    // Only the first half of the 64-byte hash is used, and fromBytes drops its top bit.
    const auto x = elligator2(Feld::fromBytes(base::ByteView(h->data(), 32))).toBytes();
    return base::Bytes(x.begin(), x.end());
}

base::Expected<base::Bytes, CPace::Fehler> skalarMal(base::ByteView skalar, base::ByteView punkt) {
    if (skalar.size() != 32 || punkt.size() != 32) return base::unexpected(CPace::Fehler::laenge);
    auto k = base::x25519::sharedSecret(skalar, punkt);
    if (!k) return base::unexpected(CPace::Fehler::neutral);
    return std::move(*k);
}

// The initiator's share comes first on both ends; ordering by own and peer's share instead would
// give each side a different session key.
base::Bytes transkript(base::ByteView ya, base::ByteView ada, base::ByteView yb, base::ByteView adb) {
    base::Bytes out = lvCat({ya, ada});
    const base::Bytes b = lvCat({yb, adb});
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

base::SecretBytes isk(base::ByteView sid, base::ByteView k, base::ByteView transkript) {
    base::Bytes eingabe = lvCat({base::asBytes(dsiIsk), sid, k});
    // Appended without a length of its own, since transkript has already prefixed each of its
    // parts.
    eingabe.insert(eingabe.end(), transkript.begin(), transkript.end());
    base::SecretBytes geheim(std::move(eingabe));
    const auto h = base::sha512(geheim);
    if (!h) std::abort();
    base::SecretBytes out(base::ByteView(h->data(), h->size()));
    return out;
}

base::SecretBytes schluessel(base::ByteView isk, base::ByteView sid, std::string_view label) {
    // The label is the only input that differs between the two directions, so it alone keeps their
    // keys apart.
    std::string info(protokoll);
    info += ' ';
    info += label;
    auto k = base::hkdfSha256(isk, sid, base::asBytes(info), 32);
    if (!k) std::abort();
    return base::SecretBytes(std::move(*k));
}

}  // namespace TeilenKrypto
}  // namespace tessora
