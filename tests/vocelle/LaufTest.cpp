// vocelle's process with a scripted engine: start-up, options, requests, the speed rule,
// chunk joining, the silence retry and every error line.
#include <gtest/gtest.h>

#include <cstdlib>

#include "LaufHarness.h"
#include "vocelle/Optionen.h"

namespace tessora::vocelle {
namespace {

using nlohmann::json;
using test::Lauf;
using test::samplesAus;

// Builds one request line. The type is set last and so wins over one in the fields, and the
// newline ends the line, which lets calls be joined into a whole input.
std::string sprich(const json& felder) {
    json anfrage = felder;
    anfrage["typ"] = "sprich";
    return anfrage.dump() + "\n";
}

TEST(Lauf, StartBereitEnde) {
    Lauf lauf;
    const auto ergebnis = lauf.start({});
    EXPECT_EQ(ergebnis.status, 0);
    // The input is empty, so the process greets, loads, warms up and says goodbye: three lines and
    // no answer between them.
    ASSERT_EQ(ergebnis.zeilen.size(), 3u) << ergebnis.fehler;
    // Compared as raw text, because this also pins the alphabetical key order and the absence of
    // spaces, which a parsed comparison would not see.
    EXPECT_EQ(ergebnis.zeilen[0],
              R"({"baustein":"supertonic-3","protokoll":1,"stufe":"vorlesen","typ":"hallo",)"
              R"("version":"Supertonic 3 aafc6e3, Test-Laufzeit 9, 8 Schritte, 3 Fäden"})");
    EXPECT_EQ(ergebnis.objekte[1]["typ"], "bereit");
    EXPECT_TRUE(ergebnis.objekte[1]["laden_s"].is_number());
    EXPECT_EQ(ergebnis.zeilen[2], R"({"typ":"ende"})");
    EXPECT_EQ(ergebnis.fehler, "");
    // The harness puts this folder in front of every argument list; here it proves that the option
    // reaches the factory unchanged.
    EXPECT_EQ(ergebnis.modelle, "/m");
    EXPECT_EQ(ergebnis.faeden, 3);
    // the warm-up: "Hallo." in German with the default voice and the base tempo
    ASSERT_EQ(lauf.motor.aufrufe.size(), 1u);
    EXPECT_EQ(lauf.motor.aufrufe[0].texte, std::vector<std::string>{"Hallo."});
    EXPECT_EQ(lauf.motor.aufrufe[0].sprachen, std::vector<std::string>{"de"});
    EXPECT_EQ(lauf.motor.aufrufe[0].schritte, 8);
    EXPECT_FLOAT_EQ(lauf.motor.aufrufe[0].tempo, 1.05f);
}

TEST(Lauf, ZaehlerOptionen) {
    const struct {
        std::string wert;
        std::int32_t anzahl;
    } faelle[] = {
        {"0", 1}, {"-3", 1}, {"2.5", 8}, {"+4", 4}, {"12", 12}, {"2147483647", 2147483647},
        {"2147483648", 8}, {"-2147483649", 8}, {" 5", 8}, {"5 ", 8}, {"++5", 8}, {"+-5", 8},
        {"+", 8}, {"", 8}, {"0x10", 8},
    };
    for (const auto& fall : faelle) {
        // A readable number below 1 is raised to 1, anything unreadable falls back to the default.
        // What does not fit in 32 bits counts as unreadable, so -2147483649 gives 8 and not 1.
        EXPECT_EQ(leseAnzahl(fall.wert, 8), fall.anzahl) << "»" << fall.wert << "«";
    }
    Lauf lauf;
    // Three things at once: the unknown option is skipped together with its value, the unreadable
    // thread count falls back to 3, and the last --schritte has no value and so leaves the earlier
    // -3 in force, which becomes 1.
    const auto ergebnis = lauf.start({"--schritte", "-3", "--faeden", "2.5", "--unbekannt", "x", "--schritte"});
    ASSERT_FALSE(ergebnis.objekte.empty());
    EXPECT_EQ(ergebnis.objekte[0]["version"], "Supertonic 3 aafc6e3, Test-Laufzeit 9, 1 Schritte, 3 Fäden");
    EXPECT_EQ(lauf.motor.aufrufe.at(0).schritte, 1);
}

TEST(Lauf, GrundtempoOptionUndHeim) {
    const struct {
        std::string wert;
        float gelesen;
    } faelle[] = {
        {"1.5", 1.5f}, {"+1.5", 1.5f}, {"-1", -1.0f}, {"0", 0.0f}, {"abc", 1.05f}, {"", 1.05f},
        {" 1.5", 1.05f}, {"1.5 ", 1.05f}, {"1.5x", 1.05f}, {"1,5", 1.05f}, {"inf", INFINITY},
        {"1e39", 1.05f}, {"+-1", 1.05f},
    };
    // The whole string has to be a number, without blanks or a rest. 1e39 overflows a float and
    // gives the default, while a written inf is taken as infinity; reading does not limit the
    // range, that happens when the tempo is used.
    for (const auto& fall : faelle) EXPECT_EQ(leseGrundtempo(fall.wert), fall.gelesen) << fall.wert;
    // Needs its own line, since NaN is not equal to itself and would fail in the table.
    EXPECT_TRUE(std::isnan(leseGrundtempo("nan")));

    const char* alt = std::getenv("HOME");
    // HOME belongs to the whole process, so it is put back at the end. The text is copied first
    // because setenv may invalidate what getenv returned; afterwards the pointer only tells
    // whether the variable was set.
    const std::string gemerkt = alt ? alt : "";
    ::setenv("HOME", "/heim/ich", 1);
    EXPECT_EQ(expandiereHeim("~"), "/heim/ich");
    EXPECT_EQ(expandiereHeim("~/m/onnx"), "/heim/ich/m/onnx");
    // Only a tilde that stands alone or directly before a slash at the start is the own home;
    // another user's name or a tilde further inside stays literal.
    EXPECT_EQ(expandiereHeim("~andere/x"), "~andere/x");
    EXPECT_EQ(expandiereHeim("a/~/x"), "a/~/x");
    EXPECT_EQ(leseOptionen({{"modelle", "~/satz"}, {"stimmen", "~"}}).stimmen, "/heim/ich");
    EXPECT_EQ(leseOptionen({{"modelle", "~/satz"}}).modelle, "/heim/ich/satz");
    // a relative $HOME is no home: the password database answers
    ::setenv("HOME", "relativ", 1);
    EXPECT_TRUE(expandiereHeim("~/x").starts_with("/")) << expandiereHeim("~/x");
    if (alt) {
        ::setenv("HOME", gemerkt.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

// Fault 1: the warm-up speed is clamped like a request, so 0, NaN, inf and -1 reach "bereit".
TEST(Lauf, GrundtempoNullNanUndUnendlichErreichenBereit) {
    const struct {
        std::string wert;
        float warm;
    } faelle[] = {{"0", 0.5f}, {"nan", 0.5f}, {"inf", 2.5f}, {"-1", 0.5f}, {"2", 2.0f}};
    for (const auto& fall : faelle) {
        Lauf lauf;
        // The request comes with an extreme tempo of its own, so one run tests the clamp at the
        // warm-up and again at the product of base and request.
        const auto ergebnis = lauf.start({"--grundtempo", fall.wert},
                                         sprich({{"id", 1}, {"text", "Hallo."}, {"tempo", 1e39}}));
        ASSERT_GE(ergebnis.objekte.size(), 3u) << fall.wert;
        EXPECT_EQ(ergebnis.objekte[1]["typ"], "bereit") << fall.wert;
        EXPECT_EQ(lauf.motor.aufrufe.at(0).tempo, fall.warm) << fall.wert;
        // 1e39 is infinite as a float: inf x 0 and inf x NaN are NaN, which the clamp turns into
        // 0.5
        EXPECT_EQ(ergebnis.objekte[2]["typ"], "ton");
        EXPECT_EQ(samplesAus(ergebnis.objekte[2]).size(), 1000u);
        // With base 2 or inf the product is infinite and ends at the upper limit 2.5. With -1 it
        // is minus infinity and ends at 0.5, the same value that NaN gets.
        const float erwartet = fall.wert == "inf" || fall.wert == "2" ? 2.5f : 0.5f;
        EXPECT_EQ(lauf.motor.aufrufe.at(1).tempo, erwartet) << fall.wert;
    }
}

TEST(Lauf, TempoRegel) {
    // The engine gets base times request, clamped to 0.5 to 2.5: 3 * 1.05 = 3.15 becomes 2.5, and
    // 2 * 0.6 stays 1.2. A string is ignored as if the field were absent, but booleans count as
    // numbers, so true is 1 and false is 0, which ends at 0.5.
    const struct {
        json felder;
        float tempo;
    } faelle[] = {
        {{{"tempo", 3}}, 2.5f},
        {{{"tempo", 0.1}}, 0.5f},
        {{{"tempo", "2"}}, 1.05f},
        {{{"tempo", true}}, 1.05f},
        {{{"tempo", false}}, 0.5f},
        {{{"tempo", 2}, {"grundtempo", 0.6}}, 1.2f},
        {{{"grundtempo", "x"}}, 1.05f},
        {json::object(), 1.05f},
        {{{"tempo", 1.5}, {"grundtempo", 1}}, 1.5f},
    };
    for (const auto& fall : faelle) {
        Lauf lauf;
        json felder = fall.felder;
        felder["text"] = "Hallo.";
        const auto ergebnis = lauf.start({}, sprich(felder));
        // Call 0 is the warm-up, so the request is call 1. This holds throughout these tests
        // wherever calls are counted.
        ASSERT_EQ(lauf.motor.aufrufe.size(), 2u) << felder;
        EXPECT_FLOAT_EQ(lauf.motor.aufrufe[1].tempo, fall.tempo) << felder;
    }
}

TEST(Lauf, AnfragenUndIhreFehler) {
    Lauf lauf;
    // Bad requests and broken lines are mixed with good ones in a single run, to show that none of
    // them ends the process or shifts the answers after it.
    const std::string eingabe =
        sprich({{"id", 7}, {"text", "   "}}) +
        sprich({{"text", "Hallo."}}) +
        sprich({{"id", "a/b"}, {"text", "Hallo."}, {"sprache", "DE"}}) +
        sprich({{"id", 3}, {"text", "Hallo."}, {"sprache", "zh"}}) +
        sprich({{"id", 4}, {"text", "x"}, {"stimme", "../F2"}}) +
        sprich({{"id", 5}, {"text", "x"}, {"stimme", "F 2"}}) +
        sprich({{"id", 6}, {"text", "x"}, {"stimme", ""}}) +
        sprich({{"id", 8}, {"text", "x"}, {"stimme", "X9"}}) +
        sprich({{"id", 9}, {"text", "x"}, {"stimme", "X9"}}) +
        "kein json\n\n[]\n{\"x\":1}\n{\"typ\":\"ende\"}\n{\"typ\":5}\n{\"typ\":\"sprich\"\n" +
        sprich({{"id", nullptr}, {"text", "y"}, {"stimme", "M1"}});
    const auto ergebnis = lauf.start({}, eingabe);
    EXPECT_EQ(ergebnis.status, 0);
    const std::string pfadX9 = (lauf.stimmen.pfad() / "X9.json").string();
    // A refused request still gets a sound line, an empty one right after its error, so a reader
    // waiting for a given id is not left hanging. A missing id is answered as 0, an explicit null
    // as null.
    const std::vector<json> erwartet = {
        {{"typ", "ton"}, {"id", 7}, {"pcm", ""}},
        {{"typ", "ton"}, {"id", 0}},
        {{"typ", "fehler"}, {"id", "a/b"}, {"fatal", false}, {"text", "Sprache „DE“ kann Supertonic nicht"}},
        {{"typ", "ton"}, {"id", "a/b"}, {"pcm", ""}},
        {{"typ", "fehler"}, {"id", 3}, {"fatal", false}, {"text", "Sprache „zh“ kann Supertonic nicht"}},
        {{"typ", "ton"}, {"id", 3}, {"pcm", ""}},
        {{"typ", "fehler"}, {"id", 4}, {"fatal", false}, {"text", "Stimme „../F2“ ungültig"}},
        {{"typ", "ton"}, {"id", 4}, {"pcm", ""}},
        {{"typ", "fehler"}, {"id", 5}, {"fatal", false}, {"text", "Stimme „F 2“ ungültig"}},
        {{"typ", "ton"}, {"id", 5}, {"pcm", ""}},
        {{"typ", "fehler"}, {"id", 6}, {"fatal", false}, {"text", "Stimme „“ ungültig"}},
        {{"typ", "ton"}, {"id", 6}, {"pcm", ""}},
        {{"typ", "fehler"}, {"id", 8}, {"fatal", false}, {"text", "Stimme „X9“ fehlt (" + pfadX9 + ")"}},
        {{"typ", "ton"}, {"id", 8}, {"pcm", ""}},
        // a voice that failed is tried again
        {{"typ", "fehler"}, {"id", 9}, {"fatal", false}, {"text", "Stimme „X9“ fehlt (" + pfadX9 + ")"}},
        {{"typ", "ton"}, {"id", 9}, {"pcm", ""}},
        {{"typ", "ton"}, {"id", nullptr}},
    };
    // The three extra lines are the greeting, the ready line and the end. The seven lines that are
    // no request must add nothing, not even an error, and the one of type "ende" does not stop the
    // process: the request after it is answered.
    ASSERT_EQ(ergebnis.objekte.size(), erwartet.size() + 3) << ergebnis.fehler;
    for (std::size_t i = 0; i < erwartet.size(); ++i) {
        const json& zeile = ergebnis.objekte[i + 2];
        // Only the listed fields are compared, which leaves out the varying computing time and,
        // for spoken texts, the long sound data.
        for (const auto& [schluessel, wert] : erwartet[i].items()) EXPECT_EQ(zeile[schluessel], wert) << i << ": " << zeile;
        if (zeile["typ"] == "ton") {
            EXPECT_EQ(zeile["hz"], 1000);
            EXPECT_TRUE(zeile["rechen_ms"].is_number());
            EXPECT_TRUE(ergebnis.zeilen[i + 2].starts_with(R"({"hz":1000,"id":)")) << ergebnis.zeilen[i + 2];
        } else {
            // Exactly type, id, fatal and text, so an additional field in an error line is
            // noticed.
            EXPECT_EQ(zeile.size(), 4u);
        }
    }
    // the "/" of a text stays as it is in the platform form
    EXPECT_EQ(ergebnis.zeilen[4], R"({"fatal":false,"id":"a/b","text":"Sprache „DE“ kann Supertonic nicht","typ":"fehler"})");
    EXPECT_EQ(samplesAus(ergebnis.objekte[3]), std::vector<float>(1000, 0.5f));
    EXPECT_EQ(ergebnis.objekte.back(), json({{"typ", "ende"}}));
    EXPECT_NE(ergebnis.fehler.find("vocelle: Stimme „X9“ fehlt (" + pfadX9 + ")\n"), std::string::npos);

    // the warm-up, the request without id and the one with M1 reached the engine
    ASSERT_EQ(lauf.motor.aufrufe.size(), 3u);
    // These are the style_ttl values the harness wrote into M1.json, so the voice named in the
    // request was used and not the default one.
    EXPECT_EQ(lauf.motor.aufrufe[2].stil, (std::vector<float>{3, 4}));
}

// A text above 20,000 characters as the engine sees them (code points after the compatibility
// decomposition, after trimming) is refused before any synthesis: its sound would cost more
// memory than one answer may. Guards the text of one cluster of 20,000 combining marks, which
// the chunking keeps whole and which took 1.1 GB.
TEST(Lauf, TextLaengeHatEineGrenze) {
    // Repeats a UTF-8 sequence of several bytes, which the fill constructor of std::string cannot
    // do.
    const auto mal = [](const std::string& stueck, int anzahl) {
        std::string text;
        for (int i = 0; i < anzahl; ++i) text += stueck;
        return text;
    };
    // The rows tell code points from bytes and from visible characters: 10,001 é are two code
    // points each after decomposition, so 20,002, and 1,112 ligatures of 18 make 20,016. Blanks at
    // the ends do not count.
    const struct {
        const char* name;
        std::string text;
        std::int64_t zuLang;  // the length in the error, 0 when spoken
    } faelle[] = {
        {"genau an der Grenze", std::string(20'000, 'a'), 0},
        {"an der Grenze, mit Leerraum an den Enden", "  " + std::string(20'000, 'a') + "\n ", 0},
        {"ein Zeichen darüber", std::string(20'001, 'a'), 20'001},
        {"10000 é zerlegt sind 20000", mal("\u00e9", 10'000), 0},
        {"10001 é zerlegt sind 20002", mal("\u00e9", 10'001), 20'002},
        {"eine Ligatur zerlegt sich in 18", mal("\ufdfa", 1'112), 20'016},
        {"ein Buchstabe mit 20000 Akzenten", "a" + mal("\u0301", 20'000), 20'001},
    };
    for (const auto& fall : faelle) {
        Lauf lauf;
        const auto ergebnis = lauf.start({}, sprich({{"id", 4}, {"text", fall.text}}));
        // Greeting, ready, sound and end make four lines; a refusal adds its error in front of the
        // sound, which therefore is the last but one in both cases.
        ASSERT_EQ(ergebnis.objekte.size(), fall.zuLang == 0 ? 4u : 5u) << fall.name << ergebnis.fehler;
        const json& ton = ergebnis.objekte[ergebnis.objekte.size() - 2];
        EXPECT_EQ(ton["typ"], "ton") << fall.name;
        EXPECT_EQ(ton["id"], 4) << fall.name;
        if (fall.zuLang == 0) {
            // 1000 samples are the answer to a single engine call, so even 20,000 characters
            // without a place to break stay one chunk.
            EXPECT_EQ(samplesAus(ton).size(), 1000u) << fall.name;
            EXPECT_EQ(ergebnis.fehler, "") << fall.name;
            continue;
        }
        const std::string text = "Text zu lang: " + std::to_string(fall.zuLang) + " Zeichen, höchstens 20000";
        EXPECT_EQ(ergebnis.objekte[2], json({{"typ", "fehler"}, {"id", 4}, {"fatal", false}, {"text", text}}))
            << fall.name;
        EXPECT_EQ(ton["pcm"], "") << fall.name;
        EXPECT_EQ(ergebnis.fehler, "vocelle: " + text + "\n") << fall.name;
        EXPECT_EQ(lauf.motor.aufrufe.size(), 1u) << fall.name << ": only the warm-up reached the engine";
    }
}

// vocelle as a child process: a 4 MB request line is dropped whole, like any line that is no
// request (no answer, no error), and the requests around it are served.
TEST(Lauf, EineZuLangeZeileWirdVerworfen) {
    Lauf lauf;
    tessora::test::HelferLauf kind;
    // The child has its own memory, so the calls it makes are not recorded in this test's engine.
    // That is why only its output, status and standard error are checked.
    kind.starteKind([&] {
        const std::vector<std::string> argumente = {"vocelle", "--stimmen", lauf.stimmen.pfad().string()};
        std::vector<const char*> argv;
        for (const auto& a : argumente) argv.push_back(a.c_str());
        const Fabrik fabrik = [&](const std::string&, std::int32_t)
            -> base::Expected<std::unique_ptr<Motor>, std::string> {
            return std::unique_ptr<Motor>(std::make_unique<test::Leihe>(lauf.motor));
        };
        return vocelle::lauf(static_cast<int>(argv.size()), argv.data(), fabrik, "Test-Laufzeit 9");
    });
    kind.schickeAllesUndSchliesse(sprich({{"id", 1}, {"text", "Hallo."}}) +
                                  sprich({{"id", 2}, {"text", std::string(4'000'000, 'a')}}) +
                                  // its head alone would still parse once cut: nothing of it may count
                                  R"({"typ":"sprich","id":2,"text":"Hallo."})" + std::string(4'000'000, ' ') + "\n" +
                                  sprich({{"id", 3}, {"text", "Hallo."}}));
    const auto zeilen = kind.rest();
    // Greeting, ready, the sounds for 1 and 3, and the end. Neither of the two oversized lines
    // with id 2 leaves a trace, so a longer list would mean that part of one was read as a
    // request.
    ASSERT_EQ(zeilen.size(), 5u);
    EXPECT_EQ(json::parse(zeilen[0])["typ"], "hallo");
    EXPECT_EQ(json::parse(zeilen[1])["typ"], "bereit");
    EXPECT_EQ(json::parse(zeilen[2])["id"], 1);
    EXPECT_EQ(json::parse(zeilen[3])["id"], 3);
    EXPECT_EQ(zeilen[4], R"({"typ":"ende"})");
    EXPECT_EQ(kind.status(), 0);
    EXPECT_EQ(kind.fehlerText(), "");
}

TEST(Lauf, ChunksMitPausenUndSchnitt) {
    Lauf lauf;
    // chunk n has 100 samples of value n and a duration of 0.0605 s (60.5 samples at 1000 Hz)
    lauf.motor.antwort = [](const test::MotorAufruf&, std::size_t nummer) {
        return base::Expected<Synthese, std::string>(
            Synthese{std::vector<float>(100, static_cast<float>(nummer)), {0.0605f}});
    };
    // The first request is split at the blank line, the others by length at the space between the
    // two runs of letters. Korean has a lower limit, so half the length is enough there.
    const auto ergebnis = lauf.start({}, sprich({{"id", 1}, {"text", "Eins.\n\nZwei."}}) +
                                             sprich({{"id", 2}, {"text", std::string(200, 'a') + " " + std::string(200, 'b')}}) +
                                             sprich({{"id", 3}, {"sprache", "ko"}, {"text", std::string(100, 'a') + " " + std::string(100, 'b')}}));
    ASSERT_EQ(ergebnis.objekte.size(), 6u) << ergebnis.fehler;
    // 60 samples of chunk one, trunc(1000 x 0.3) zeros, 60 of chunk two; total 0.0605 + 0.3605
    // s = 0.421 s keeps 420
    std::vector<float> erwartet(60, 1.0f);
    // resize only fills the places it adds: 60 samples of the first chunk, zeros up to 360, then
    // the second chunk's value up to 420.
    erwartet.resize(360, 0.0f);
    erwartet.resize(420, 2.0f);
    EXPECT_EQ(samplesAus(ergebnis.objekte[2]), erwartet);
    ASSERT_EQ(lauf.motor.aufrufe.size(), 1u + 2u + 2u + 2u);
    EXPECT_EQ(lauf.motor.aufrufe[1].texte, std::vector<std::string>{"Eins."});
    EXPECT_EQ(lauf.motor.aufrufe[2].texte, std::vector<std::string>{"Zwei."});
    // 401 characters are two chunks at 300; so are 201 in Korean at 120
    EXPECT_EQ(lauf.motor.aufrufe[3].texte[0], std::string(200, 'a'));
    // Calls 1 and 2 belong to the first request, 3 and 4 to the second, so the Korean one starts
    // at 5.
    EXPECT_EQ(lauf.motor.aufrufe[5].texte[0], std::string(100, 'a'));
    EXPECT_EQ(lauf.motor.aufrufe[5].sprachen, std::vector<std::string>{"ko"});
}

TEST(Lauf, StilleWiederholungImGrundtempo) {
    // 41 characters, the 40th a decomposed letter
    const std::string text = std::string(39, 'a') + "e\u0301" + "z";
    // A peak of exactly 0.0001 still counts as sound, anything below it triggers the retry. The
    // silent chunk costs one error line, and a failing retry a second one.
    const struct {
        std::string name;
        float erstePitze;
        bool zweiteScheitert;
        std::size_t fehlerZeilen;
        float ergebnis;
    } faelle[] = {
        {"still", 0.0f, false, 1, 0.25f},
        {"genau an der Grenze", 0.0001f, false, 0, 0.0001f},
        {"knapp darunter", 0.0000999f, false, 1, 0.25f},
        {"zweiter Durchgang scheitert", 0.0f, true, 2, 0.0f},
    };
    for (const auto& fall : faelle) {
        Lauf lauf;
        lauf.motor.antwort = [&](const test::MotorAufruf&, std::size_t nummer) -> base::Expected<Synthese, std::string> {
            if (nummer == 2 && fall.zweiteScheitert) return base::unexpected(std::string("Motor kaputt"));
            std::vector<float> samples(10, 0.0f);
            // The first pass has a negative peak, so the silence check must look at magnitudes:
            // comparing the plain maximum would find 0 and repeat the borderline case as well.
            // Call 2 is the retry and is clearly audible.
            samples[3] = nummer == 1 ? -fall.erstePitze : 0.25f;
            return Synthese{samples, {1.0f}};
        };
        // Base 3 times 0.2 gives 0.6 for the first pass. The retry drops the request's factor, and
        // 3 alone is clamped to 2.5, so the two calls can be told apart by their tempo.
        const auto ergebnis = lauf.start({"--grundtempo", "3"}, sprich({{"id", 4}, {"text", text}, {"tempo", 0.2}}));
        ASSERT_EQ(ergebnis.objekte.size(), 3u + fall.fehlerZeilen + 1u) << fall.name;
        const json& ton = ergebnis.objekte[2 + fall.fehlerZeilen];
        EXPECT_EQ(ton["typ"], "ton");
        EXPECT_EQ(std::fabs(samplesAus(ton).at(3)), fall.ergebnis) << fall.name;
        if (fall.fehlerZeilen == 0) continue;
        // the whole cluster at character 40 stays; standard error gets no speech text
        EXPECT_EQ(ergebnis.zeilen[2], R"({"fatal":false,"id":4,"text":"Stück stumm, neu im Grundtempo: )" +
                                          std::string(39, 'a') + "e\u0301" + R"(","typ":"fehler"})");
        // Standard output quotes the start of the text for the user, while the line on standard
        // error stops before the colon.
        EXPECT_EQ(ergebnis.fehler.substr(0, ergebnis.fehler.find('\n') + 1), "vocelle: Stück stumm, neu im Grundtempo\n");
        EXPECT_EQ(ergebnis.fehler.find("aaa"), std::string::npos);
        // the retry runs at the clamped base tempo alone
        ASSERT_EQ(lauf.motor.aufrufe.size(), 3u);
        EXPECT_EQ(lauf.motor.aufrufe[1].tempo, 0.6f);
        EXPECT_EQ(lauf.motor.aufrufe[2].tempo, 2.5f);
        if (fall.zweiteScheitert) {
            EXPECT_EQ(ergebnis.objekte[3]["text"], "Motor kaputt");
            // When the retry fails, the silent samples of the first pass are kept and sent, so the
            // request still ends with a sound of the original length.
            EXPECT_EQ(samplesAus(ton).size(), 10u);
        }
    }
}

TEST(Lauf, UngueltigeDauernUndMotorfehlerBleibenBeiDerAnfrage) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float dauer : {-1.0f, nan, INFINITY}) {
        Lauf lauf;
        lauf.motor.antwort = [&](const test::MotorAufruf&, std::size_t nummer) {
            // The warm-up gets a valid duration, because a bad one there would end the process
            // before any request is read.
            return base::Expected<Synthese, std::string>(Synthese{std::vector<float>(10, 0.5f), {nummer == 0 ? 1.0f : dauer}});
        };
        const auto ergebnis = lauf.start({}, sprich({{"id", 1}, {"text", "x"}}) + sprich({{"id", 2}, {"text", "y"}}));
        // Two start lines, then an error and an empty sound for each of the two requests, then the
        // end: a bad duration spoils its own request and the next one is still served.
        ASSERT_EQ(ergebnis.objekte.size(), 2u + 4u + 1u) << dauer;
        EXPECT_TRUE(ergebnis.objekte[2]["text"].get<std::string>().starts_with("Dauer ungültig: ")) << ergebnis.objekte[2];
        EXPECT_EQ(ergebnis.objekte[3]["pcm"], "");
        EXPECT_EQ(ergebnis.objekte[5]["id"], 2);
    }
}

TEST(Lauf, FataleFehlerBeimStart) {
    {
        Lauf lauf;
        lauf.ladeFehler = "duration_predictor.onnx: kaputt";
        // The harness has already passed /m for the same option, so the path in the message also
        // shows that the later value wins.
        const auto ergebnis = lauf.start({"--modelle", "/tmp/\xff/x"}, sprich({{"text", "x"}}));
        EXPECT_EQ(ergebnis.status, 1);
        // The greeting and the fatal error are all there is: the waiting request gets no answer
        // and no end line follows.
        ASSERT_EQ(ergebnis.zeilen.size(), 2u);
        // the invalid byte becomes U+FFFD instead of ending the process
        EXPECT_EQ(ergebnis.zeilen[1], "{\"fatal\":true,\"text\":\"Modell nicht ladbar (/tmp/\xEF\xBF\xBD/x): "
                                      "duration_predictor.onnx: kaputt\",\"typ\":\"fehler\"}");
        // Only the JSON line needs valid UTF-8; standard error keeps the path's original byte.
        EXPECT_EQ(ergebnis.fehler, "vocelle: Modell nicht ladbar (/tmp/\xff/x): duration_predictor.onnx: kaputt\n");
    }
    {
        Lauf lauf;
        // The same missing voice file is a passing error in a request. As the default voice it is
        // needed for the warm-up, and there it is fatal.
        const auto ergebnis = lauf.start({"--stimme", "Z1"});
        EXPECT_EQ(ergebnis.status, 1);
        ASSERT_EQ(ergebnis.zeilen.size(), 2u);
        EXPECT_EQ(ergebnis.objekte[1], json({{"typ", "fehler"}, {"fatal", true},
                                             {"text", "Aufwärmen fehlgeschlagen: Stimme „Z1“ fehlt (" +
                                                          (lauf.stimmen.pfad() / "Z1.json").string() + ")"}}));
    }
    {
        Lauf lauf;
        lauf.motor.antwort = [](const test::MotorAufruf&, std::size_t) {
            // The engine reports success, but with a negative duration. The caller checks the
            // length itself, so this ends the start just like a failed synthesis would.
            return base::Expected<Synthese, std::string>(Synthese{{}, {-2.0f}});
        };
        const auto ergebnis = lauf.start({}, sprich({{"text", "x"}}));
        EXPECT_EQ(ergebnis.status, 1);
        ASSERT_EQ(ergebnis.zeilen.size(), 2u);
        EXPECT_EQ(ergebnis.objekte[1]["text"], "Aufwärmen fehlgeschlagen: Dauer ungültig: -2 s bei 1000 Hz");
    }
}

}  // namespace
}  // namespace tessora::vocelle
