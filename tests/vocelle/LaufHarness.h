#pragma once
// Runs vocelle::lauf on a thread of the test with a scripted engine: the input is given whole,
// and every line it wrote and its standard error come back once it ended.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "HelferLauf.h"
#include "Helfer.h"
#include "base/Base64.h"
#include "vocelle/Vocelle.h"

namespace tessora::vocelle::test {

struct MotorAufruf {
    std::vector<std::string> texte, sprachen;
    std::int32_t schritte = 0;
    float tempo = 0;
    std::vector<float> stil;  // the voice's style_ttl values
};

// Answers by default with one second of 0.5 per chunk at 1000 Hz.
class SkriptMotor final : public Motor {
public:
    std::int64_t rate = 1000;
    std::vector<MotorAufruf> aufrufe;
    std::function<base::Expected<Synthese, std::string>(const MotorAufruf&, std::size_t nummer)> antwort =
        [](const MotorAufruf&, std::size_t) { return base::Expected<Synthese, std::string>(Synthese{std::vector<float>(1000, 0.5f), {1.0f}}); };

    std::int64_t sampleRate() const override { return rate; }
    base::Expected<Synthese, std::string> synthesize(const std::vector<std::string>& texte,
                                                     const std::vector<std::string>& sprachen,
                                                     const Style& stimme, std::int32_t schritte,
                                                     float tempo) override {
        aufrufe.push_back({texte, sprachen, schritte, tempo, stimme.ttl.alsFloats()});
        return antwort(aufrufe.back(), aufrufe.size() - 1);
    }
};

// Lends the test's engine to lauf, which wants to own one.
class Leihe final : public Motor {
public:
    explicit Leihe(Motor& ziel) : m_ziel(ziel) {}
    std::int64_t sampleRate() const override { return m_ziel.sampleRate(); }
    base::Expected<Synthese, std::string> synthesize(const std::vector<std::string>& texte,
                                                     const std::vector<std::string>& sprachen, const Style& stimme,
                                                     std::int32_t schritte, float tempo) override {
        return m_ziel.synthesize(texte, sprachen, stimme, schritte, tempo);
    }

private:
    Motor& m_ziel;
};

struct Ergebnis {
    int status = -1;
    std::vector<std::string> zeilen;      // standard output, line by line
    std::vector<nlohmann::json> objekte;  // the same, parsed
    std::string fehler;                   // standard error
    std::string modelle;                  // the folder the factory was given
    std::int32_t faeden = 0;
};

// A voice folder with F2 and M1, and the engine; start() runs one whole process life.
class Lauf {
public:
    SkriptMotor motor;
    std::optional<std::string> ladeFehler;
    Ordner stimmen{"stimmen-" + std::to_string(::getpid())};

    Lauf() {
        stimmen.datei("F2.json", stimmText(R"({"data": [[[1, 2]]], "dims": [1, 1, 2], "type": "float32"})"));
        stimmen.datei("M1.json", stimmText(R"({"data": [[[3, 4]]], "dims": [1, 1, 2], "type": "float32"})"));
    }

    Ergebnis start(std::vector<std::string> argumente, const std::string& eingabe = "") {
        Ergebnis ergebnis;
        argumente.insert(argumente.begin(), {"vocelle", "--modelle", "/m", "--stimmen", stimmen.pfad().string()});
        std::vector<const char*> argv;
        for (const auto& a : argumente) argv.push_back(a.c_str());
        const Fabrik fabrik = [&](const std::string& modelle, std::int32_t faeden)
            -> base::Expected<std::unique_ptr<Motor>, std::string> {
            ergebnis.modelle = modelle;
            ergebnis.faeden = faeden;
            if (ladeFehler) return base::unexpected(*ladeFehler);
            return std::unique_ptr<Motor>(std::make_unique<Leihe>(motor));
        };
        tessora::test::HelferLauf helfer;
        helfer.starteFaden([&](tessora::test::HelferLauf::Enden enden) {
            return lauf(static_cast<int>(argv.size()), argv.data(), fabrik, "Test-Laufzeit 9",
                        {enden.ein, enden.aus, enden.fehler});
        });
        helfer.schickeAllesUndSchliesse(eingabe);
        for (const auto& zeile : helfer.rest()) {
            ergebnis.zeilen.push_back(zeile);
            ergebnis.objekte.push_back(nlohmann::json::parse(zeile));
        }
        ergebnis.status = helfer.status();
        ergebnis.fehler = helfer.fehlerText();
        return ergebnis;
    }
};

inline std::vector<float> samplesAus(const nlohmann::json& ton) {
    const auto bytes = base::decodeBase64(ton.at("pcm").get<std::string>());
    EXPECT_TRUE(bytes.has_value());
    std::vector<float> werte(bytes ? bytes->size() / 4 : 0);
    if (!werte.empty()) std::memcpy(werte.data(), bytes->data(), werte.size() * 4);
    return werte;
}

}  // namespace tessora::vocelle::test
