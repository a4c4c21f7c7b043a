/*
 * Runs aurello::lauf as a whole, in a child process with a scripted recogniser, and checks the
 * protocol lines, the exit status, the error text and the log of package calls. A test typically
 * builds a Kind, reads "hallo" and "bereit", sends audio, closes the input, and then takes the
 * remaining lines and the status. The cases cover failing starts, speech, a throw while running,
 * bytes that are not UTF-8, a closed output and input that was never audio.
 */
#include "aurello/Aurello.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HelferLauf.h"
#include "aurello/SkriptPaket.h"
#include "aurello/Strom.h"

namespace aurello {
namespace {

using nlohmann::json;

// aurello::lauf in a child process, since it ends the process: its three standard streams
// and the scripted package's call log are pipes to the test.
class Kind {
public:
    // The script is applied inside the child, so what it or the package changes there is not
    // visible to the test; the log pipe carries the calls back. An empty function leaves the
    // script as it is by default.
    Kind(std::vector<std::string> argumente, std::function<void(test::Skript&)> skript) {
        int protokoll[2];
        EXPECT_EQ(::pipe2(protokoll, O_CLOEXEC), 0);
        m_protokoll = protokoll[0];
        // The write end is for the child. The parent closes its own copy after the start, because
        // leseBisEnde sees the end only when no writer is left.
        const int log = protokoll[1];
        m_lauf.starteKind(
            [&] {
                // The name goes in before the pointers are taken: inserting moves the strings and
                // would leave earlier c_str() pointers dangling.
                argumente.insert(argumente.begin(), "aurello");
                std::vector<const char*> argv;
                for (const auto& a : argumente) argv.push_back(a.c_str());
                const PaketFabrik fabrik = [&skript, log] {
                    auto paket = std::make_unique<test::SkriptPaket>();
                    paket->skript.protokollFd = log;
                    if (skript) skript(paket->skript);
                    return paket;
                };
                lauf(static_cast<int>(argv.size()), argv.data(), fabrik);
                // Reached only if lauf returns instead of ending the process; 99 differs from the
                // 0 and 1 the tests expect.
                return 99;
            },
            {m_protokoll});
        ::close(log);
    }

    ~Kind() { ::close(m_protokoll); }

    void schicke(const std::vector<unsigned char>& bytes) {
        m_lauf.schicke({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    }
    void schickeAllesUndSchliesse(std::string bytes) { m_lauf.schickeAllesUndSchliesse(std::move(bytes)); }
    void schliesseEingabe() { m_lauf.schliesseEingabe(); }
    void schliesseAusgabe() { m_lauf.schliesseAusgabe(); }
    std::string zeile() { return m_lauf.zeile(); }
    std::vector<std::string> rest() { return m_lauf.rest(); }
    int status() { return m_lauf.status(); }
    std::string fehlerText() { return m_lauf.fehlerText(); }
    // Asks for the exit status before reading, so the log is complete. Reading empties the pipe: a
    // second call would find nothing, so a test that needs the text twice keeps it.
    std::string protokoll() {
        status();
        return tessora::test::HelferLauf::leseBisEnde(m_protokoll);
    }

private:
    tessora::test::HelferLauf m_lauf;
    int m_protokoll = -1;
};

// The version ends with the last component of the model folder, so this text fits only runs with
// the default language and a folder named "da".
const std::string kHallo =
    "{\"baustein\":\"parakeet-tdt-0.6b-v3\",\"protokoll\":1,\"sprache\":\"de\","
    "\"stufe\":\"erkennen\",\"typ\":\"hallo\",\"version\":\"skript 7, da\"}";

TEST(Lauf, FatalStartErrors) {
    struct Fall {
        const char* name;
        std::function<void(test::Skript&)> skript;
        std::string text;
        std::string protokoll;
    };
    const std::string lade = "lade /nicht/da v3 ane int8 ane\n";
    // The cases fail at later and later stages. A refusal by the recogniser adds nothing to the
    // log after the load; a warm-up is logged before it throws, so the failing call is the last
    // entry. Calls are counted from 0, and the two warm-ups are 2 s and 8 s of zeros at 16 kHz.
    const std::vector<Fall> faelle = {
        {"the folder does not load", [](test::Skript& s) { s.ladeFehler = "Modellordner /nicht/da fehlt"; },
         "Fehler: Modellordner /nicht/da fehlt", lade},
        {"the recogniser refuses the models", [](test::Skript& s) { s.erkennerFehler = "passt nicht"; },
         "Fehler: passt nicht", lade},
        {"the first warm-up throws", [](test::Skript& s) { s.wirfBeiAufruf = 0; },
         "Fehler: Transkription gescheitert", lade + "transkribiere 32000 de frisch nullen\n"},
        {"the second warm-up throws", [](test::Skript& s) { s.wirfBeiAufruf = 1; },
         "Fehler: Transkription gescheitert",
         lade + "transkribiere 32000 de frisch nullen\ntranskribiere 128000 de frisch nullen\n"},
    };
    for (const auto& fall : faelle) {
        Kind kind({"--modelle", "/nicht/da"}, fall.skript);
        kind.schliesseEingabe();
        const auto zeilen = kind.rest();
        // The greeting is written before the models are loaded, so even a failed start gives two
        // lines.
        ASSERT_EQ(zeilen.size(), 2u) << fall.name;
        EXPECT_EQ(zeilen[0], kHallo) << fall.name;
        EXPECT_EQ(zeilen[1], "{\"fatal\":true,\"text\":\"" + fall.text + "\",\"typ\":\"fehler\"}")
            << fall.name;
        EXPECT_EQ(kind.status(), 1) << fall.name;
        EXPECT_EQ(kind.fehlerText(), "aurello: " + fall.text + "\n") << fall.name;
        EXPECT_EQ(kind.protokoll(), fall.protokoll) << fall.name;
    }
}

TEST(Lauf, InputClosedAtOnce) {
    // The trailing slash reaches the loader unchanged but does not show in the greeting, whose
    // version still ends in "da".
    Kind kind({"--sprache", "xx", "--modelle", "/m/da/", "--einheiten", "gpu"}, nullptr);
    kind.schliesseEingabe();
    const auto zeilen = kind.rest();
    ASSERT_EQ(zeilen.size(), 3u);
    EXPECT_EQ(zeilen[0],
              "{\"baustein\":\"parakeet-tdt-0.6b-v3\",\"protokoll\":1,\"sprache\":\"xx\","
              "\"stufe\":\"erkennen\",\"typ\":\"hallo\",\"version\":\"skript 7, da\"}");
    // The loading time and the end time vary from run to run, so these two lines are parsed and
    // checked by field, with the field count ruling out extra keys.
    const json bereit = json::parse(zeilen[1]);
    EXPECT_EQ(bereit.size(), 3u);
    EXPECT_EQ(bereit["typ"], "bereit");
    EXPECT_EQ(bereit["sprache"], "xx");
    EXPECT_GE(bereit["laden_s"].get<double>(), 0.0);
    const json ende = json::parse(zeilen[2]);
    EXPECT_EQ(ende.size(), 2u);
    EXPECT_EQ(ende["typ"], "ende");
    EXPECT_TRUE(ende["t"].is_number());
    EXPECT_EQ(kind.status(), 0);
    EXPECT_EQ(kind.fehlerText(), "");
    // "xx" is no code the recogniser knows: German is the hint, fresh state each warm-up
    EXPECT_EQ(kind.protokoll(),
              "lade /m/da/ v3 gpu int8 gpu\n"
              "transkribiere 32000 de frisch nullen\n"
              "transkribiere 128000 de frisch nullen\n");
}

// The scripted recogniser answers with the hint it was given, as one word.
void sprichDenHinweis(test::Skript& s) {
    // The warm-ups hold only zeros and get no answer from here. The word lies at 0.07 to 0.23 s of
    // the segment, within the loud part of a syllable, so it passes the voice check. "▁" marks the
    // start of a word.
    s.antwort = [](const test::Aufruf& a) -> std::optional<std::vector<TokenZeit>> {
        if (a.nurNullen) return std::nullopt;
        return std::vector<TokenZeit>{{"▁" + a.sprache, 0.07, 0.23, 0.875f}};
    };
}

TEST(Lauf, SpeechThroughTheReader) {
    struct Fall {
        const char* sprache;
        const char* wort;
    };
    for (const auto& fall : std::vector<Fall>{{"xx", "de"}, {"fr", "fr"}}) {
        Kind kind({"--sprache", fall.sprache, "--modelle", "/m/da"}, sprichDenHinweis);
        EXPECT_EQ(json::parse(kind.zeile())["typ"], "hallo");
        EXPECT_EQ(json::parse(kind.zeile())["typ"], "bereit");
        test::Strom strom;
        // 0.8 s of silence is longer than the default pause of 0.5 s, so the speech can be
        // finished by a pause as well as by the end of input.
        strom.stimme(1.5).stille(0.8);
        kind.schicke(strom.bytes(0, strom.samples.size()));
        kind.schliesseEingabe();
        const auto zeilen = kind.rest();
        ASSERT_GE(zeilen.size(), 2u);
        // How many "teil" lines come before depends on how the audio arrives in the child, so only
        // the last two lines are fixed: the "final" and the "ende".
        const json final = json::parse(zeilen[zeilen.size() - 2]);
        EXPECT_EQ(final["typ"], "final");
        ASSERT_EQ(final["woerter"].size(), 1u);
        const json& wort = final["woerter"][0];
        EXPECT_EQ(wort["w"], fall.wort);
        EXPECT_EQ(wort["a"], 0.07);
        EXPECT_EQ(wort["e"], 0.23);
        EXPECT_EQ(wort["s"], 0.875);
        EXPECT_TRUE(wort["eu"].is_number());
        EXPECT_EQ(json::parse(zeilen.back())["typ"], "ende");
        EXPECT_EQ(kind.status(), 0);
    }
}

TEST(Lauf, ATranscriptionThatThrowsAfterReadyIsFatal) {
    Kind kind({"--modelle", "/m/da"}, [](test::Skript& s) {
        sprichDenHinweis(s);
        // Calls 0 and 1 are the warm-ups, so call 2 is the first decode after "bereit".
        s.wirfBeiAufruf = 2;
        s.wurfText = "Decoder kaputt";
    });
    EXPECT_EQ(json::parse(kind.zeile())["typ"], "hallo");
    EXPECT_EQ(json::parse(kind.zeile())["typ"], "bereit");
    test::Strom strom;
    strom.stimme(1.0);
    kind.schicke(strom.bytes(0, strom.samples.size()));
    // The input is still open here: the child has to end by itself, or this read would not finish.
    const auto zeilen = kind.rest();
    ASSERT_EQ(zeilen.size(), 1u) << "no line of the failed step, no ende";
    EXPECT_EQ(zeilen[0], "{\"fatal\":true,\"text\":\"Fehler: Decoder kaputt\",\"typ\":\"fehler\"}");
    EXPECT_EQ(kind.status(), 1);
    EXPECT_EQ(kind.fehlerText(), "aurello: Fehler: Decoder kaputt\n");
}

// Guards the abort when bytes that are not UTF-8 reached the JSON writer.
TEST(Lauf, InvalidUtf8IsWrittenAsReplacementCharacters) {
    // The bad bytes reach the writer on three ways: the language, the folder name inside the
    // version, and the text of the load error.
    Kind kind({"--sprache", "\xff", "--modelle", "/nicht/\xfe"},
              [](test::Skript& s) { s.ladeFehler = "Modellordner /nicht/\xfe fehlt"; });
    kind.schliesseEingabe();
    const auto zeilen = kind.rest();
    ASSERT_EQ(zeilen.size(), 2u);
    EXPECT_EQ(zeilen[0],
              "{\"baustein\":\"parakeet-tdt-0.6b-v3\",\"protokoll\":1,\"sprache\":\"\xef\xbf\xbd\","
              "\"stufe\":\"erkennen\",\"typ\":\"hallo\",\"version\":\"skript 7, \xef\xbf\xbd\"}");
    EXPECT_EQ(zeilen[1], "{\"fatal\":true,\"text\":\"Fehler: Modellordner /nicht/\xef\xbf\xbd fehlt\","
                         "\"typ\":\"fehler\"}");
    EXPECT_EQ(kind.status(), 1);
}

TEST(Lauf, AClosedOutputDoesNotEndTheHelper) {
    Kind kind({"--modelle", "/m/da"}, sprichDenHinweis);
    // Nobody reads from now on, so later writes hit a pipe without a reader. Status 0 shows that
    // neither the signal nor the write error for this ends the child.
    kind.schliesseAusgabe();
    test::Strom strom;
    strom.stimme(1.0).stille(0.6);
    kind.schicke(strom.bytes(0, strom.samples.size()));
    kind.schliesseEingabe();
    EXPECT_EQ(kind.status(), 0);
    const std::string protokoll = kind.protokoll();
    // The second warm-up is in the log, so the child got through loading although its lines went
    // nowhere.
    EXPECT_NE(protokoll.find("transkribiere 128000"), std::string::npos);
}

// aurello reads raw audio and has no request lines: a 4 MB request line meant for another
// helper is a million samples, about a minute of loud noise, to it: heard through as audio,
// and the helper ends as usual with its input.
TEST(Lauf, ARequestLineIsOnlyAudio) {
    Kind kind({"--modelle", "/m/da"}, sprichDenHinweis);
    EXPECT_EQ(json::parse(kind.zeile())["typ"], "hallo");
    EXPECT_EQ(json::parse(kind.zeile())["typ"], "bereit");
    // Four bytes 0x61 read as a float are about 2.6e20: finite, so these samples count as
    // extremely loud sound and not as NaN.
    const std::string zeile = R"({"typ":"sprich","id":2,"text":")" + std::string(4'000'000, 'a') + "\"}\n";
    kind.schickeAllesUndSchliesse(zeile);
    const auto zeilen = kind.rest();
    ASSERT_FALSE(zeilen.empty());
    for (const auto& z : zeilen) EXPECT_NE(json::parse(z)["typ"], "fehler") << z;
    EXPECT_EQ(json::parse(zeilen.back())["typ"], "ende");
    EXPECT_EQ(kind.status(), 0);
    EXPECT_EQ(kind.fehlerText(), "");
}

}  // namespace
}  // namespace aurello
