#pragma once
// Runs mt::lauf on its own thread with pipes for its three streams and a scripted generator,
// so a test writes request lines and reads the protocol lines as they come.

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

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

    ~Lauf() {
        schliesseEingabe();
        if (m_laeufer.joinable()) m_laeufer.join();
        for (int fd : {m_ausLesen, m_fehlerLesen}) {
            if (fd >= 0) ::close(fd);
        }
    }

    void start(std::vector<std::string> argumente) {
        int ein[2], aus[2], fehler[2];
        ASSERT_EQ(::pipe2(ein, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(aus, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(fehler, O_CLOEXEC), 0);
        m_einSchreiben = ein[1];
        m_ausLesen = aus[0];
        m_fehlerLesen = fehler[0];
        // stderr is read at the end; it must never fill its pipe meanwhile
        ::fcntl(fehler[1], F_SETPIPE_SZ, 1 << 20);
        erzeuger.vorlauf = aufwaermenSkripten ? 0 : kAufwaermAufrufe;
        m_argumente = std::move(argumente);
        m_argumente.insert(m_argumente.begin(), "lingrel");
        m_laeufer = std::thread([this, ein0 = ein[0], aus1 = aus[1], fehler1 = fehler[1]] {
            std::vector<const char*> argv;
            for (const auto& a : m_argumente) argv.push_back(a.c_str());
            const Fabrik fabrik = [this](const Optionen&) -> std::unique_ptr<Erzeuger> {
                ++fabrikAufrufe;
                if (ladeFehler) throw std::runtime_error(*ladeFehler);
                return std::make_unique<Leihe>(erzeuger);
            };
            m_status = lauf(static_cast<int>(argv.size()), argv.data(), fabrik, "opus-ct2-nativ",
                            {ein0, aus1, fehler1});
            // the reader keeps its own copy of the input
            ::close(ein0);
            ::close(aus1);
            ::close(fehler1);
        });
    }

    // Standard options: the given strategy, guard on.
    void startMit(const std::string& strategie, std::vector<std::string> weitere = {}) {
        std::vector<std::string> argumente = {"--modell", "/m/echo-modell", "--tokenizer", "/t",
                                              "--strategie", strategie};
        argumente.insert(argumente.end(), weitere.begin(), weitere.end());
        start(argumente);
    }

    void schicke(const std::string& zeile) {
        const std::string text = zeile + "\n";
        ASSERT_EQ(::write(m_einSchreiben, text.data(), text.size()), ssize_t(text.size()));
    }

    void schliesseEingabe() {
        if (m_einSchreiben >= 0) ::close(m_einSchreiben);
        m_einSchreiben = -1;
    }

    // The next protocol line, or "" when the output ended or nothing came for a long while.
    std::string zeile() {
        for (;;) {
            if (const auto ende = m_puffer.find('\n'); ende != std::string::npos) {
                std::string text = m_puffer.substr(0, ende);
                m_puffer.erase(0, ende + 1);
                return text;
            }
            pollfd eintrag{m_ausLesen, POLLIN, 0};
            if (::poll(&eintrag, 1, 30'000) <= 0) {
                ADD_FAILURE() << "no line within 30 s";
                return {};
            }
            char puffer[4096];
            const ssize_t n = ::read(m_ausLesen, puffer, sizeof puffer);
            if (n <= 0) return {};
            m_puffer.append(puffer, static_cast<std::size_t>(n));
        }
    }

    nlohmann::ordered_json json() { return nlohmann::ordered_json::parse(zeile()); }

    // Skips "hallo" and "bereit".
    void bisBereit() {
        const auto hallo = json();
        ASSERT_EQ(hallo["typ"], "hallo");
        const auto bereit = json();
        ASSERT_EQ(bereit["typ"], "bereit") << bereit.dump();
    }

    // Closes the input, waits for lauf and gives its status; the rest of stdout stays readable.
    int warte() {
        schliesseEingabe();
        if (m_laeufer.joinable()) m_laeufer.join();
        return m_status;
    }

    std::string fehlerText() {
        warte();
        std::string text;
        char puffer[4096];
        ssize_t n;
        while ((n = ::read(m_fehlerLesen, puffer, sizeof puffer)) > 0) text.append(puffer, n);
        return text;
    }

    // The rest of stdout after lauf ended.
    std::vector<std::string> restZeilen() {
        warte();
        std::vector<std::string> zeilen;
        for (std::string z = zeile(); !z.empty(); z = zeile()) zeilen.push_back(z);
        return zeilen;
    }

    // Calls made after the warm-up; read them once lauf ended.
    std::vector<Aufruf> arbeitsAufrufe() const {
        if (erzeuger.aufrufe.size() < kAufwaermAufrufe) return {};
        return {erzeuger.aufrufe.begin() + kAufwaermAufrufe, erzeuger.aufrufe.end()};
    }

private:
    std::vector<std::string> m_argumente;
    std::thread m_laeufer;
    int m_status = -1;
    int m_einSchreiben = -1;
    int m_ausLesen = -1;
    int m_fehlerLesen = -1;
    std::string m_puffer;
};

}  // namespace mt::test
