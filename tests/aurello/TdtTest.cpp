/*
 * Runs a speech recognition package on small fixture models and holds its results against
 * reference values stored as JSON. A signal name from the JSON picks the sample file to read, lade
 * turns a model folder into a ready recogniser, and the tokens or front-end values that come out
 * are compared one by one, within a tolerance where they are numbers from a computation. Other
 * tests damage a private copy of a model folder and check which error loading raises.
 */
#include "aurello/TdtPaket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aurello/LogMel.h"

namespace aurello {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Written by tests/fixtures/aurello/make_fixtures.py before the tests run.
const fs::path kFixturen = fs::path(TESSORA_BINARY_DIR) / "fixtures" / "aurello";

// A missing or malformed file makes json::parse throw, which fails the calling test at once
// instead of letting it compare against nothing.
json referenz() {
    std::ifstream ein(kFixturen / "referenz" / "referenz.json");
    return json::parse(ein);
}

// Reads raw 32-bit floats in the byte order of the host. The integer division drops an incomplete
// value at the end: 10 bytes give 2 samples, and only 8 bytes are copied.
std::vector<float> signal(const std::string& name) {
    std::ifstream ein(kFixturen / "referenz" / (name + ".f32"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(ein)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

// Members are destroyed in reverse order, so the recogniser goes before the package that created
// it.
struct Geladen {
    std::unique_ptr<Erkennungspaket> paket;
    std::unique_ptr<Erkenner> erkenner;
};

// Loads in the order the interface needs: models first, then a recogniser, which takes over
// ownership of the models. Exceptions from these steps pass through to the caller, and
// LoadingErrorsNameTheirFile relies on that.
Geladen lade(const fs::path& ordner) {
    Geladen g;
    g.paket = erzeugeTdtPaket(2);
    auto satz = g.paket->ladeModelle(ordner, 3, g.paket->standardKonfiguration(),
                                     Praezision::ganzzahl8, RechenEinheiten::cpuUndNeural);
    g.erkenner = g.paket->erzeugeErkenner();
    g.erkenner->lade(std::move(satz));
    return g;
}

// Expected tokens are looked up by signal name first, then by model name, so each fixture model
// runs over every signal in the reference.
TEST(Tdt, GreedyLoopMatchesTheNumpyReference) {
    const json r = referenz();
    for (const char* modell : {"tdt-mini", "tdt-wiederholt"}) {
        Geladen g = lade(kFixturen / modell);
        EXPECT_EQ(g.erkenner->decoderSchichten(), 2);
        for (const auto& [name, jeModell] : r["tokens"].items()) {
            const json& erwartet = jeModell[modell];
            // A new state for each signal keeps one transcription from influencing the next, since
            // the decoder writes into it.
            auto zustand = g.paket->neuerDecoderZustand(g.erkenner->decoderSchichten());
            const auto tokens = g.erkenner->transkribiere(signal(name), zustand, "de");
            ASSERT_TRUE(tokens) << name;
            // Must stop the test on a mismatch, because the loop below indexes both lists with the
            // same i.
            ASSERT_EQ(tokens->size(), erwartet.size()) << modell << " " << name;
            for (std::size_t i = 0; i < tokens->size(); ++i) {
                const auto& t = (*tokens)[i];
                const json& e = erwartet[i];
                const std::string wo = std::string(modell) + " " + name + " #" + std::to_string(i);
                EXPECT_EQ(t.text, e["text"]) << wo;
                EXPECT_NEAR(t.start, e["start"].get<double>(), 1e-9) << wo;
                EXPECT_NEAR(t.ende, e["ende"].get<double>(), 1e-9) << wo;
                EXPECT_NEAR(t.sicherheit, e["sicherheit"].get<double>(), 1e-4) << wo;
            }
            // the state went through the decoder: L × H values
            EXPECT_EQ(zustand.h.size(), 8u) << name;
            // With the 2 layers asserted above, 8 values mean 4 per layer, for c as for h.
            EXPECT_EQ(zustand.c.size(), 8u) << name;
        }
    }
}

TEST(Tdt, LanguageHintChangesNothing) {
    Geladen g = lade(kFixturen / "tdt-mini");
    const auto samples = signal("zwei-toene");
    // Two separate states leave the language as the sole difference between the two calls.
    auto a = g.paket->neuerDecoderZustand(2), b = g.paket->neuerDecoderZustand(2);
    const auto de = g.erkenner->transkribiere(samples, a, "de");
    const auto fr = g.erkenner->transkribiere(samples, b, "fr");
    ASSERT_TRUE(de && fr);
    ASSERT_EQ(de->size(), 2u);
    ASSERT_EQ(fr->size(), 2u);
    EXPECT_EQ((*de)[1].text, (*fr)[1].text);
}

TEST(Tdt, FrontEndMatchesTheNumpyReference) {
    const json r = referenz();
    LogMelWerte werte;  // 128 bands, normalised per band
    const LogMel frontEnd(werte);
    for (const auto& [name, e] : r["merkmale"].items()) {
        const Merkmale m = frontEnd.berechne(signal(name));
        ASSERT_EQ(m.frames, e["frames"].get<std::int64_t>()) << name;
        const auto& werteRef = e["werte"];
        ASSERT_EQ(m.werte.size(), werteRef.size()) << name;
        double groesste = 0;
        // Keeps just the largest deviation, so a signal yields one failure at most here instead of
        // one for each value.
        for (std::size_t i = 0; i < m.werte.size(); ++i) {
            groesste = std::max(groesste, std::abs(m.werte[i] - werteRef[i].get<double>()));
        }
        EXPECT_LT(groesste, 2e-4) << name;
    }
}

// Both signals differ only at three positions, zero in one and non-finite in the other. The
// results must be exactly equal, without tolerance, so a bad sample has to act precisely like 0.
// The signal must be longer than 9000 samples, as the indexing is unchecked.
TEST(Tdt, NonFiniteSamplesCountAsZero) {
    LogMelWerte werte;
    const LogMel frontEnd(werte);
    std::vector<float> sauber = signal("tief");
    std::vector<float> schmutzig = sauber;
    for (std::size_t i : {5u, 4000u, 9000u}) {
        sauber[i] = 0.0f;
        schmutzig[i] = std::nanf("");
    }
    // Replaces the middle NaN, so that infinity is covered as well as NaN.
    schmutzig[4000] = INFINITY;
    const Merkmale a = frontEnd.berechne(sauber), b = frontEnd.berechne(schmutzig);
    EXPECT_EQ(a.werte, b.werte);
    for (float x : b.werte) ASSERT_TRUE(std::isfinite(x));
}

// A copy of tdt-mini with one change, in a folder of its own.
class Kopie {
public:
    // The case name and process id keep folders of different cases and parallel runs apart.
    // Leftovers are removed first because fs::copy without options fails on files that already
    // exist.
    explicit Kopie(const char* name) : m_ordner(fs::temp_directory_path() / ("aurello-tdt-" + std::string(name) + "-" + std::to_string(::getpid()))) {
        fs::remove_all(m_ordner);
        fs::copy(kFixturen / "tdt-mini", m_ordner);
    }
    // Paths taken from ordner() are usable only while the object lives.
    ~Kopie() { fs::remove_all(m_ordner); }
    const fs::path& ordner() const { return m_ordner; }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // content is written out before a loader opens the file.
    void schreibe(const char* datei, const std::string& inhalt) const {
        std::ofstream(m_ordner / datei, std::ios::binary | std::ios::trunc) << inhalt;
    }
    // Parsing finishes before schreibe truncates the same file, so the old content is fully in
    // memory by then.
    void aendereModell(const std::function<void(json&)>& aenderung) const {
        std::ifstream ein(m_ordner / "modell.json");
        json modell = json::parse(ein);
        aenderung(modell);
        schreibe("modell.json", modell.dump());
    }

private:
    fs::path m_ordner;
};

TEST(Tdt, LoadingErrorsNameTheirFile) {
    struct Fall {
        const char* name;
        std::function<void(const Kopie&)> verderbe;
        std::string text;  // the error's description begins so (after the folder)
    };
    // Each case spoils one thing, so the message can be traced to it. For example, lade asks for
    // version 3, and a model file changed to 2 must report both numbers.
    const std::vector<Fall> faelle = {
        {"version", [](const Kopie& k) { k.aendereModell([](json& m) { m["version"] = 2; }); },
         "modell.json“ hat Modellversion 2, erwartet 3"},
        {"kein-json", [](const Kopie& k) { k.schreibe("modell.json", "{kaputt"); },
         "modell.json“ ist kein JSON-Objekt"},
        {"ohne-dauern", [](const Kopie& k) { k.aendereModell([](json& m) { m.erase("dauern"); }); },
         "modell.json: „dauern“ ist keine Liste ganzer Zahlen"},
        {"fft", [](const Kopie& k) { k.aendereModell([](json& m) { m["fft"] = 500; }); },
         "modell.json: „fft“ muss eine Zweierpotenz"},
        {"rate", [](const Kopie& k) { k.aendereModell([](json& m) { m["abtastrate"] = 8000; }); },
         "modell.json: „abtastrate“ muss 16000 sein"},
        {"blank", [](const Kopie& k) { k.aendereModell([](json& m) { m["blank"] = 0; }); },
         "modell.json“: „blank“ muss 2 sein, die Zahl der Tokens"},
        {"ohne-tokens", [](const Kopie& k) { fs::remove(k.ordner() / "tokens.txt"); },
         "tokens.txt“ ist nicht lesbar"},
        {"ohne-joint", [](const Kopie& k) { fs::remove(k.ordner() / "joint.onnx"); }, "joint.onnx"},
        {"kaputter-encoder", [](const Kopie& k) { k.schreibe("encoder.onnx", "kein onnx"); },
         "encoder.onnx"},
    };
    for (const auto& fall : faelle) {
        const Kopie kopie(fall.name);
        fall.verderbe(kopie);
        try {
            lade(kopie.ordner());
            // Records a failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << fall.name << " loaded";
        } catch (const std::runtime_error& e) {
            // Searches for a part of the message because the full text can hold the temporary
            // folder, whose name changes with the process id.
            EXPECT_NE(std::string(e.what()).find(fall.text), std::string::npos)
                << fall.name << ": " << e.what();
        }
    }
    try {
        // This path is fixed, so the whole message can be compared.
        lade("/nicht/da");
        ADD_FAILURE() << "a missing folder loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Modellordner „/nicht/da“ fehlt");
    }
}

TEST(Tdt, NamesItselfWithTheBuildRevision) {
    const auto paket = erzeugeTdtPaket(1);
    EXPECT_TRUE(paket->kennung().starts_with("tessora-tdt ")) << paket->kennung();
    // Something must follow the prefix; the prefix alone would pass the check above.
    EXPECT_GT(paket->kennung().size(), std::string("tessora-tdt ").size());
}

}  // namespace
}  // namespace aurello
