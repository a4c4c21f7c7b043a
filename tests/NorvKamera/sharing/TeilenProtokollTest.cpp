// Frames outside the channel, session requests and their outcomes, and the relay's control
// messages.

#include "NorvKamera/sharing/TeilenProtokoll.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/HttpRequest.h"
#include "base/HttpResponse.h"

namespace tessora {
namespace {

using namespace TeilenProtokoll;

// The size is the head plus rest filler bytes, so rahmen({1, 1}, 48) is 50 bytes long. The cases
// vary rest to land exactly on a length limit or one byte under it.
base::Bytes rahmen(std::initializer_list<std::uint8_t> kopf, std::size_t rest, std::uint8_t fuell = 0xAB) {
    base::Bytes b(kopf);
    b.insert(b.end(), rest, fuell);
    return b;
}

// Kinds 1 to 3 are known; 0 and 4 are the neighbours just outside the range. Byte 9 in the second
// place shows that later bytes do not influence the kind, and an empty frame yields no kind
// instead of being read.
TEST(RahmenTest, KindComesFromTheFirstByte) {
    EXPECT_EQ(rahmenArt({}), std::nullopt);
    EXPECT_EQ(rahmenArt(base::Bytes{0}), std::nullopt);
    EXPECT_EQ(rahmenArt(base::Bytes{1}), Rahmen::pake1);
    EXPECT_EQ(rahmenArt(base::Bytes{2, 9}), Rahmen::pake2);
    EXPECT_EQ(rahmenArt(base::Bytes{3}), Rahmen::verschluesselt);
    EXPECT_EQ(rahmenArt(base::Bytes{4}), std::nullopt);
}

// The first byte is split off as the number and the remainder is the frame, so {3, 1, 2} gives
// number 3 and frame {1, 2}. A number alone is still accepted: its frame is empty, and it is
// rahmenArt that then finds no kind in it.
TEST(RahmenTest, TheListenerNumberLeadsTheHostsFrames) {
    EXPECT_FALSE(nummerUndRahmen({}));
    const base::Bytes eins{7};
    const auto nur = nummerUndRahmen(eins);
    ASSERT_TRUE(nur);
    EXPECT_EQ(nur->nummer, 7);
    EXPECT_TRUE(nur->rahmen.empty());
    EXPECT_EQ(rahmenArt(nur->rahmen), std::nullopt);
    const base::Bytes mehr{3, 1, 2};
    const auto m = nummerUndRahmen(mehr);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->nummer, 3);
    EXPECT_EQ(base::Bytes(m->rahmen.begin(), m->rahmen.end()), (base::Bytes{1, 2}));
}

// An empty fehler means decode must succeed; otherwise it holds the exact error expected.
struct Pake1Fall {
    const char* name;
    base::Bytes daten;
    std::optional<Fehler> fehler;
};

TEST(Pake1Test, DecodesOrNamesWhatIsWrong) {
    // The smallest frame is 2 head bytes + 16 + 32 = 50 bytes, so a rest of 48 passes and 47 is
    // short. Length is judged before the head: 12 bytes with a wrong kind and a wrong version
    // still report kurz. The errors for kind and version carry the byte that was found.
    const std::vector<Pake1Fall> faelle{
        {"50 bytes", rahmen({1, 1}, 48), std::nullopt},
        {"49 bytes", rahmen({1, 1}, 47), Fehler::kurz()},
        {"kind 2", rahmen({2, 1}, 48), Fehler::unbekannt(2)},
        {"version 2", rahmen({1, 2}, 48), Fehler::version(2)},
        {"short wins over kind", rahmen({2, 2}, 10), Fehler::kurz()},
        {"empty", {}, Fehler::kurz()},
    };
    for (const Pake1Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        const auto p = Pake1::decode(f.daten);
        // This has to be an ASSERT: the lines below read either the error or the value, and
        // reading the one that is not there would be invalid.
        ASSERT_EQ(p.hasValue(), !f.fehler);
        if (f.fehler) {
            EXPECT_EQ(p.error(), *f.fehler);
        } else {
            // Exactly 50 bytes leave nothing over for ada, and without ada there is no token to
            // find.
            EXPECT_TRUE(p->ada.empty());
            EXPECT_FALSE(p->wiederkehrKennung());
        }
    }
}

// The token counts only when ada is a 1 followed by exactly 16 bytes, 17 in all. Any other ada
// still decodes and comes back unchanged, so an unfamiliar form is no error; it just yields no
// token.
TEST(Pake1Test, RoundTripsAndReadsTheReentryTokenOnlyInItsOneForm) {
    Pake1 p{base::Bytes(16, 0x11), base::Bytes(32, 0x22), {}};
    const base::Bytes kennung(16, 0x5A);
    struct Fall {
        base::Bytes ada;
        bool kennungDa;
    };
    // Builds an ada of one leading byte and n bytes of 0x5A, the same filler as kennung, so a
    // token read back can be compared with it directly.
    auto mit = [&](std::uint8_t kopf, std::size_t n) {
        base::Bytes a{kopf};
        a.insert(a.end(), n, 0x5A);
        return a;
    };
    // One good form, then each condition broken by itself: leading byte 2, one byte too few, one
    // too many, and no ada at all.
    for (const Fall& f : {Fall{mit(1, 16), true}, Fall{mit(2, 16), false}, Fall{mit(1, 15), false},
                          Fall{mit(1, 17), false}, Fall{{}, false}}) {
        p.ada = f.ada;
        const base::Bytes b = p.encode();
        // The fixed part is 2 + 16 + 32 = 50 bytes and ada follows without a length of its own, so
        // the token form makes a frame of 67 bytes.
        EXPECT_EQ(b.size(), 50 + f.ada.size());
        EXPECT_EQ(b[0], 1);
        EXPECT_EQ(b[1], 1);
        const auto back = Pake1::decode(b);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, p);
        EXPECT_EQ(back->wiederkehrKennung().has_value(), f.kennungDa);
        if (f.kennungDa) {
            EXPECT_EQ(*back->wiederkehrKennung(), kennung);
        }
    }
}

// The fixed part here is 2 head bytes + 32 for yb = 34 bytes. Whatever follows becomes adb in its
// order, and nothing following is valid and gives an empty adb.
TEST(Pake2Test, ReadsYbAndTheRestAsAdb) {
    const auto leer = pake2Lesen(rahmen({2, 1}, 32, 0x33));
    ASSERT_TRUE(leer);
    EXPECT_EQ(leer->yb, base::Bytes(32, 0x33));
    EXPECT_TRUE(leer->adb.empty());
    auto mit = rahmen({2, 1}, 32, 0x33);
    mit.push_back(0x44);
    mit.push_back(0x45);
    const auto extra = pake2Lesen(mit);
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->adb, (base::Bytes{0x44, 0x45}));
    // 33 bytes are one short of the minimum. The other two have the full length, so it is the kind
    // and then the version byte that is refused, each named in the error.
    EXPECT_EQ(pake2Lesen(rahmen({2, 1}, 31)).error(), Fehler::kurz());
    EXPECT_EQ(pake2Lesen(rahmen({1, 1}, 32)).error(), Fehler::unbekannt(1));
    EXPECT_EQ(pake2Lesen(rahmen({2, 0}, 32)).error(), Fehler::version(0));
}

// The exact text is compared, so key order matters: ersetzen sorts before geraet. When the flag is
// false the member is left out, not written as false.
TEST(SitzungTest, TheRequestBodyCarriesReplaceOnlyWhenSet) {
    EXPECT_EQ((SitzungAnfrage{"abc"}.json()), R"({"geraet":"abc","produkt":"tessora"})");
    SitzungAnfrage ersetzen{"abc"};
    ersetzen.ersetzen = true;
    EXPECT_EQ(ersetzen.json(), R"({"ersetzen":true,"geraet":"abc","produkt":"tessora"})");
}

// One base address comes without a trailing slash and one with it; both must give a single slash
// before sitzung.
TEST(SitzungTest, BothRequestsAreBuiltForTheHostToSend) {
    const base::HttpRequest s = sitzungAnfrage("https://x.invalid/tessora/teilen", SitzungAnfrage{"g"});
    EXPECT_EQ(s.method, base::HttpMethod::post);
    EXPECT_EQ(s.url, "https://x.invalid/tessora/teilen/sitzung");
    // The whole header set is compared, so an additional header would fail the test as well.
    EXPECT_EQ(s.headers, (base::HttpHeaders{{"Content-Type", "application/json"}}));
    EXPECT_EQ(base::toString(s.body), R"({"geraet":"g","produkt":"tessora"})");
    EXPECT_EQ(s.timeout, std::chrono::milliseconds(15000));
    EXPECT_TRUE(s.caFile.empty());

    const base::HttpRequest n = neuerCodeAnfrage("https://x.invalid/tessora/teilen/", "tok");
    EXPECT_EQ(n.method, base::HttpMethod::post);
    EXPECT_EQ(n.url, "https://x.invalid/tessora/teilen/sitzung/neuer-code");
    // The token goes into the Authorization header; the URL and the empty body do not contain it.
    EXPECT_EQ(n.headers, (base::HttpHeaders{{"Authorization", "Bearer tok"}}));
    EXPECT_TRUE(n.body.empty());
    EXPECT_EQ(n.timeout, std::chrono::milliseconds(15000));
}

base::HttpResult antwort(int status, std::string body) {
    base::HttpResponse r;
    r.status = status;
    r.body = base::toBytes(body);
    return r;
}

base::HttpResult versagt(base::HttpError e) { return base::unexpected(base::HttpFailure{e, 0, "x"}); }

// As in Pake1Fall, an empty fehler stands for success.
struct ErgebnisFall {
    const char* name;
    base::HttpResult ergebnis;
    std::optional<SitzungFehler> fehler;
};

// Success needs both a 2xx status and a usable body. A 500 fails even with a good body, while a
// 2xx with an unusable one becomes dienst(0), as no status is to blame. 409 and 429 have outcomes
// of their own, other refusals keep their number, and the transport failures tried here all become
// netz.
TEST(SitzungTest, OneClassificationOfEveryOutcome) {
    // The member mehr is unknown to the reader and must not disturb it.
    const std::string gut = R"({"raum":"482","token":"t0k","ablauf_s":600,"mehr":[1]})";
    const std::vector<ErgebnisFall> faelle{
        {"200 with answer", antwort(200, gut), std::nullopt},
        {"201 with answer", antwort(201, gut), std::nullopt},
        {"600.0 is whole", antwort(200, R"({"raum":"482","token":"t","ablauf_s":600.0})"), std::nullopt},
        {"204 empty", antwort(204, ""), SitzungFehler::dienst(0)},
        {"500", antwort(500, gut), SitzungFehler::dienst(500)},
        {"409", antwort(409, ""), SitzungFehler::belegt()},
        {"429", antwort(429, ""), SitzungFehler::drossel()},
        {"404", antwort(404, ""), SitzungFehler::dienst(404)},
        {"ablauf as text", antwort(200, R"({"raum":"482","token":"t","ablauf_s":"600"})"),
         SitzungFehler::dienst(0)},
        {"ablauf fraction", antwort(200, R"({"raum":"482","token":"t","ablauf_s":1.5})"),
         SitzungFehler::dienst(0)},
        {"no token", antwort(200, R"({"raum":"482","ablauf_s":600})"), SitzungFehler::dienst(0)},
        {"raum a number", antwort(200, R"({"raum":482,"token":"t","ablauf_s":600})"),
         SitzungFehler::dienst(0)},
        {"no json", antwort(200, "<html>"), SitzungFehler::dienst(0)},
        {"refused", versagt(base::HttpError::offline), SitzungFehler::netz()},
        {"time-out", versagt(base::HttpError::timeout), SitzungFehler::netz()},
        {"tls", versagt(base::HttpError::tls), SitzungFehler::netz()},
        {"lost", versagt(base::HttpError::connectionLost), SitzungFehler::netz()},
    };
    for (const ErgebnisFall& f : faelle) {
        SCOPED_TRACE(f.name);
        const auto r = sitzungErgebnis(f.ergebnis);
        ASSERT_EQ(r.hasValue(), !f.fehler);
        if (f.fehler) {
            EXPECT_EQ(r.error(), *f.fehler);
        } else {
            // The successful cases share room and lifetime but not the token, which is therefore
            // not compared here.
            EXPECT_EQ(r->raum, "482");
            EXPECT_EQ(r->ablaufS, 600);
        }
    }
    // The upper edge of success: 299 is no error, 300 already is.
    EXPECT_EQ(sitzungFehler(299), std::nullopt);
    EXPECT_EQ(sitzungFehler(300), SitzungFehler::dienst(300));
}

struct SteuerFall {
    std::string text;
    std::optional<Steuer> steuer;
};

// A member of the wrong type rejects the whole message, even an optional one: raum 123 or grund
// false gives nothing, not a message without that member. Numbers go by value, so 4.0 is read as
// 4, while 4.5 and the text "4" fail. Unknown members and key order make no difference.
TEST(SteuerTest, ReadsKindsStrictlyAndIgnoresOtherMembers) {
    const Steuer neu4{"neu", 4, std::nullopt, std::nullopt};
    const std::vector<SteuerFall> faelle{
        {R"({"typ":"neu","nr":4})", neu4},
        {R"({"nr":4,"typ":"neu","extra":1})", neu4},
        {R"({"nr":4.0,"typ":"neu"})", neu4},
        {R"({"typ":"neu","nr":"4"})", std::nullopt},
        {R"({"nr":4})", std::nullopt},
        {R"({"typ":7})", std::nullopt},
        {R"({"typ":"neu","nr":4.5})", std::nullopt},
        {R"({"typ":"neu","nr":4,"raum":"123"})", Steuer{"neu", 4, "123", std::nullopt}},
        {R"({"typ":"neu","raum":123})", std::nullopt},
        {R"({"typ":"ende"})", Steuer{"ende", std::nullopt, std::nullopt, std::nullopt}},
        {R"({"typ":"ende","grund":"zeit"})", Steuer{"ende", std::nullopt, std::nullopt, "zeit"}},
        {R"({"typ":"ende","grund":false})", std::nullopt},
        {R"(["typ"])", std::nullopt},
        {"", std::nullopt},
        {"{\"typ\":\"neu\"", std::nullopt},
    };
    for (const SteuerFall& f : faelle) {
        SCOPED_TRACE(f.text);
        EXPECT_EQ(Steuer::decode(f.text), f.steuer);
    }
}

// Absent members are left out instead of written as null. The slash in a/b must come out
// unescaped, since the text is compared byte for byte.
TEST(SteuerTest, EncodesWithSortedKeysAndNoAbsentMembers) {
    EXPECT_EQ((Steuer{"entfernen", 10, std::nullopt, std::nullopt}.encode()), R"({"nr":10,"typ":"entfernen"})");
    EXPECT_EQ((Steuer{"ende", std::nullopt, std::nullopt, std::nullopt}.encode()), R"({"typ":"ende"})");
    EXPECT_EQ((Steuer{"verwerfen", std::nullopt, std::nullopt, std::nullopt}.encode()), R"({"typ":"verwerfen"})");
    EXPECT_EQ((Steuer{"neu", 3, "a/b", "x"}.encode()), R"({"grund":"x","nr":3,"raum":"a/b","typ":"neu"})");
}

}  // namespace
}  // namespace tessora
