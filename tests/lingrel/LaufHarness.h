#pragma once
// Runs mt::lauf on its own thread with pipes for its three streams and a scripted generator,
// so a test writes request lines and reads the protocol lines as they come.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HelferLauf.h"
#include "lingrel/Lingrel.h"
#include "lingrel/ScriptErzeuger.h"

namespace mt::test {

// Hands the test's generator to lauf, which wants to own one.
class Leihe final : public Erzeuger {
public:
    explicit Leihe(Erzeuger& ziel) : m_ziel(ziel) {}
    Woerter erzeuge(const U32& quelle, const Woerter& praefix, bool satzendeWeg,
                    std::int32_t anzahl, std::int32_t deckel, bool mindestensZwei) override {
        return m_ziel.erzeuge(quelle, praefix, satzendeWeg, anzahl, deckel, mindestensZwei);
    }

private:
    Erzeuger& m_ziel;
};

class Lauf {
public:
    static constexpr std::size_t kAufwaermAufrufe = 6;

    ScriptErzeuger erzeuger;
    // Set before start(): the factory's failure, as thrown.
    std::optional<std::string> ladeFehler;
    int fabrikAufrufe = 0;
    // Script, hook and error of the generator apply to the warm-up too.
    bool aufwaermenSkripten = false;

    void start(std::vector<std::string> argumente) {
        erzeuger.vorlauf = aufwaermenSkripten ? 0 : kAufwaermAufrufe;
        m_argumente = std::move(argumente);
        m_argumente.insert(m_argumente.begin(), "lingrel");
        m_lauf.starteFaden([this](tessora::test::HelferLauf::Enden enden) {
            std::vector<const char*> argv;
            for (const auto& a : m_argumente) argv.push_back(a.c_str());
            const Fabrik fabrik = [this](const Optionen&) -> std::unique_ptr<Erzeuger> {
                ++fabrikAufrufe;
                if (ladeFehler) throw std::runtime_error(*ladeFehler);
                return std::make_unique<Leihe>(erzeuger);
            };
            // the reader keeps its own copy of the input
            return lauf(static_cast<int>(argv.size()), argv.data(), fabrik, "opus-ct2-nativ",
                        {enden.ein, enden.aus, enden.fehler});
        });
    }

    // Standard options: the given strategy, guard on.
    void startMit(const std::string& strategie, std::vector<std::string> weitere = {}) {
        std::vector<std::string> argumente = {"--modell", "/m/echo-modell", "--tokenizer", "/t",
                                              "--strategie", strategie};
        argumente.insert(argumente.end(), weitere.begin(), weitere.end());
        start(argumente);
    }

    void schicke(const std::string& zeile) { m_lauf.schicke(zeile + "\n"); }
    void schliesseEingabe() { m_lauf.schliesseEingabe(); }

    // The next protocol line, or "" when the output ended or nothing came for a long while.
    std::string zeile() { return m_lauf.zeile(); }

    nlohmann::ordered_json json() { return nlohmann::ordered_json::parse(zeile()); }

    // Skips "hallo" and "bereit".
    void bisBereit() {
        const auto hallo = json();
        ASSERT_EQ(hallo["typ"], "hallo");
        const auto bereit = json();
        ASSERT_EQ(bereit["typ"], "bereit") << bereit.dump();
    }

    // Closes the input, waits for lauf and gives its status; the rest of stdout stays readable.
    int warte() { return m_lauf.status(); }

    std::string fehlerText() { return m_lauf.fehlerText(); }

    // The rest of stdout after lauf ended.
    std::vector<std::string> restZeilen() {
        warte();
        return m_lauf.rest();
    }

    // Calls made after the warm-up; read them once lauf ended.
    std::vector<Aufruf> arbeitsAufrufe() const {
        if (erzeuger.aufrufe.size() < kAufwaermAufrufe) return {};
        return {erzeuger.aufrufe.begin() + kAufwaermAufrufe, erzeuger.aufrufe.end()};
    }

private:
    std::vector<std::string> m_argumente;
    // Last, so the run ends before the generator it borrows goes.
    tessora::test::HelferLauf m_lauf;
};

}  // namespace mt::test
