// The encrypted channel: frame layout, counters, replay and forgery, and our vector.

#include "NorvKamera/sharing/TeilenKanal.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "NorvKamera/sharing/TeilenKrypto.h"
#include "NorvKamera/sharing/TeilenNachricht.h"
#include "base/Crypto.h"

namespace tessora {
namespace {

// Checks the sealed frames that pass between the two ends of a listening session. Each test builds
// its ends from the same session key and session id, lets one end seal and the other open, and
// watches the sender's count and the receiver's last accepted count. Opening moves the receiver's
// count forward, so the order of the open calls matters within a test.
base::Bytes hex(std::string_view t) { return base::fromHex(t).value(); }

const base::Bytes isk = hex(
    "6e19b875f7a561d6b3ca3dbb9ef42ac55de3e717881018204b8922b4d5e53bb2aa82c300bea7b65d2b671da7"
    "1922ddf6472301b79bc270adfa8bf413285f2263");
const base::Bytes sid = hex("7e4b4791d6a8ef019b936c79fb7f2c57");

TEST(TeilenKanalTest, TheListenersFirstFrameMatchesOurVector) {
    TeilenKanal mithoerer = TeilenKanal::fuerMithoerer(isk, sid);
    const auto k = TeilenNachricht::klartext({TeilenNachricht::Bereit{}}).value();
    // Two length bytes (0002), then the message itself: type 0a and version 01.
    EXPECT_EQ(base::toHex(k), "00020a01");
    const auto r = mithoerer.seal(k);
    ASSERT_TRUE(r);
    // The 29 bytes are one kind byte (03), an eight-byte counter (1), four bytes of ciphertext and
    // a 16-byte tag.
    EXPECT_EQ(base::toHex(*r), "030000000000000001caa2ef30bdbe7864838c66211fe2de9018605665");
    EXPECT_EQ(mithoerer.gesendet(), 1u);

    TeilenKanal anbieter = TeilenKanal::fuerAnbieter(isk, sid);
    const auto offen = anbieter.open(*r);
    ASSERT_TRUE(offen);
    EXPECT_EQ(*offen, k);
    EXPECT_EQ(anbieter.zuletzt(), 1u);
}

TEST(TeilenKanalTest, NoncesAndHeadersCarryDirectionAndCounter) {
    // Twelve bytes: the direction (1 or 2), three zero bytes, then the counter in big-endian
    // order. The third case uses eight different counter bytes, so a swapped byte order would
    // show.
    EXPECT_EQ(base::toHex(TeilenKanal::nonce(TeilenKanal::Richtung::mithoererZuAnbieter, 1)),
              "010000000000000000000001");
    EXPECT_EQ(base::toHex(TeilenKanal::nonce(TeilenKanal::Richtung::anbieterZuMithoerer, 1)),
              "020000000000000000000001");
    EXPECT_EQ(base::toHex(TeilenKanal::nonce(TeilenKanal::Richtung::anbieterZuMithoerer, 0x0102030405060708)),
              "020000000102030405060708");
    TeilenKanal a = TeilenKanal::fuerAnbieter(isk, sid);
    const auto leer = a.seal({});
    ASSERT_TRUE(leer);
    // An empty plaintext still costs 9 header bytes and 16 tag bytes, which makes 25 the smallest
    // valid frame.
    EXPECT_EQ(leer->size(), 25u);
    EXPECT_EQ(base::toHex(base::ByteView(*leer).first(9)), "030000000000000001");
    TeilenKanal m = TeilenKanal::fuerMithoerer(isk, sid);
    EXPECT_TRUE(m.open(*leer).value().empty());
    // The frame is a temporary, but it lives until the end of the full expression, so the view
    // into it stays valid while toHex reads it.
    EXPECT_EQ(base::toHex(base::ByteView(a.seal({}).value()).first(9)), "030000000000000002");
}

TEST(TeilenKanalTest, RefusesReplaysAndOlderFramesButAcceptsGaps) {
    TeilenKanal a = TeilenKanal::fuerAnbieter(isk, sid);
    TeilenKanal m = TeilenKanal::fuerMithoerer(isk, sid);
    const auto eins = a.seal(base::toBytes("1")).value();
    const auto zwei = a.seal(base::toBytes("2")).value();
    const auto drei = a.seal(base::toBytes("3")).value();
    const auto vier = a.seal(base::toBytes("4")).value();
    // Frame 2 is accepted although 1 has not arrived, and the last count becomes 2. From then on 1
    // and 2 are refused, 4 passes, and 3 comes too late.
    EXPECT_TRUE(m.open(zwei));
    EXPECT_EQ(m.open(eins).error(), TeilenKanal::Fehler::wiederholung);
    EXPECT_EQ(m.open(zwei).error(), TeilenKanal::Fehler::wiederholung);
    EXPECT_TRUE(m.open(vier));  // three was lost
    EXPECT_EQ(m.open(drei).error(), TeilenKanal::Fehler::wiederholung);
    EXPECT_EQ(m.zuletzt(), 4u);
}

TEST(TeilenKanalTest, ShortAndForgedFramesLeaveTheChannelAsItWas) {
    TeilenKanal a = TeilenKanal::fuerAnbieter(isk, sid);
    TeilenKanal m = TeilenKanal::fuerMithoerer(isk, sid);
    const auto rahmen = a.seal(base::toBytes("Hallo Welt")).value();

    base::Bytes kind1 = rahmen;
    // A wrong kind byte is reported as kurz too, although the length is fine.
    kind1[0] = 1;
    EXPECT_EQ(m.open(kind1).error(), TeilenKanal::Fehler::kurz);
    // These 24 bytes begin with the right kind byte, so only the length, one below the minimum of
    // 25, can be the reason.
    EXPECT_EQ(m.open(base::Bytes(24, 3)).error(), TeilenKanal::Fehler::kurz);
    EXPECT_EQ(m.open({}).error(), TeilenKanal::Fehler::kurz);
    for (std::size_t i = 1; i < rahmen.size(); ++i) {
        SCOPED_TRACE(i);
        base::Bytes falsch = rahmen;
        // Bytes 1 to 8 hold the counter. Flipping byte 8 turns counter 1 into 0, which is not
        // above the last count of 0 and so reads as a replay; flipping bytes 1 to 7 raises the
        // counter and fails at the tag.
        falsch[i] ^= 0x01;
        const auto r = m.open(falsch);
        ASSERT_FALSE(r);
        // A lower counter is refused before the tag is looked at.
        if (r.error() != TeilenKanal::Fehler::wiederholung) {
            EXPECT_EQ(r.error(), TeilenKanal::Fehler::echtheit);
        }
        // The count may move only after the tag has been checked. Otherwise a changed frame with a
        // huge counter would block the genuine frame 1, which is opened at the end.
        EXPECT_EQ(m.zuletzt(), 0u);
    }
    EXPECT_EQ(m.open(rahmen).value(), base::toBytes("Hallo Welt"));
}

TEST(TeilenKanalTest, AFrameOpensOnlyOnThePeersChannel) {
    TeilenKanal a = TeilenKanal::fuerAnbieter(isk, sid);
    TeilenKanal eigen = TeilenKanal::fuerAnbieter(isk, sid);
    const auto rahmen = a.seal(base::toBytes("x")).value();
    // Both ends here play the same role, so the opener expects the other direction's key and
    // nonce, and the tag does not match.
    EXPECT_EQ(eigen.open(rahmen).error(), TeilenKanal::Fehler::echtheit);
    const auto k1 = TeilenKrypto::schluessel(isk, sid, "m>a");
    const auto k2 = TeilenKrypto::schluessel(isk, sid, "a>m");
    EXPECT_FALSE(k1 == k2);
}

TEST(TeilenKanalTest, TheLastCounterIsNeverReused) {
    TeilenKanal a = TeilenKanal::fuerAnbieter(isk, sid);
    // One step below the maximum, the next seal still gets the last counter. The one after must
    // fail instead of wrapping to 0, because a repeated nonce under the same key breaks the
    // encryption.
    a.setzeGesendet(std::numeric_limits<std::uint64_t>::max() - 1);
    ASSERT_TRUE(a.seal(base::toBytes("x")));
    EXPECT_EQ(a.gesendet(), std::numeric_limits<std::uint64_t>::max());
    const auto r = a.seal(base::toBytes("y"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), TeilenKanal::Fehler::erschoepft);
    EXPECT_EQ(a.gesendet(), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace tessora
