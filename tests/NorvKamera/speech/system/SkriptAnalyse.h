#pragma once
// A scripted speech analyser for the recogniser's tests: availability, locales, asset status,
// format and load failure are set up front; it records every block it gets and hands out the
// results a test gives it, in order, until the input ended and they ran out.
// Thread: any; everything is guarded by one mutex.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "NorvKamera/speech/Sprachanalyse.h"

namespace tessora::test {

class SkriptAnalyse final : public Sprachanalyse {
public:
    bool modulDa = true;
    std::map<std::string, std::string> locales{{"en-US", "en-US"}};  // asked → supported
    std::string stand = "installed";
    std::optional<AnalyseFormat> format = AnalyseFormat{};
    std::optional<std::string> ladeFehler;
    std::function<void()> beimStatus;  // runs inside status(), e.g. to stop the block meanwhile

    bool verfuegbar(AnalyseModul) override { return modulDa; }
    std::optional<std::string> gleichwertigeLocale(AnalyseModul, std::string_view locale) override {
        const auto it = locales.find(std::string(locale));
        if (it == locales.end()) return std::nullopt;
        return it->second;
    }
    std::string status(AnalyseModul, std::string_view) override {
        if (beimStatus) beimStatus();
        return stand;
    }
    std::optional<AnalyseFormat> besterFormat(AnalyseModul) override { return format; }
    std::optional<std::string> bereite(AnalyseModul, std::string_view) override { return ladeFehler; }
    void starte() override {
        const std::lock_guard lock(m_sperre);
        m_gestartet = true;
    }
    void gib(AnalyseEingabe eingabe) override {
        const std::lock_guard lock(m_sperre);
        m_eingaben.push_back(std::move(eingabe));
    }
    void beende() override {
        {
            const std::lock_guard lock(m_sperre);
            m_ende = true;
        }
        m_signal.notify_all();
    }
    std::optional<AnalyseErgebnis> naechstes() override {
        std::unique_lock lock(m_sperre);
        m_signal.wait(lock, [this] { return !m_ergebnisse.empty() || m_ende; });
        if (m_ergebnisse.empty()) return std::nullopt;
        AnalyseErgebnis ergebnis = std::move(m_ergebnisse.front());
        m_ergebnisse.pop_front();
        return ergebnis;
    }
    std::optional<std::string> finalisiere() override {
        const std::lock_guard lock(m_sperre);
        m_finalisiert = true;
        return std::nullopt;
    }

    void liefere(AnalyseErgebnis ergebnis) {
        {
            const std::lock_guard lock(m_sperre);
            m_ergebnisse.push_back(std::move(ergebnis));
        }
        m_signal.notify_all();
    }
    std::vector<AnalyseEingabe> eingaben() const {
        const std::lock_guard lock(m_sperre);
        return m_eingaben;
    }
    bool gestartet() const {
        const std::lock_guard lock(m_sperre);
        return m_gestartet;
    }
    bool finalisiert() const {
        const std::lock_guard lock(m_sperre);
        return m_finalisiert;
    }

private:
    mutable std::mutex m_sperre;
    std::condition_variable m_signal;
    std::deque<AnalyseErgebnis> m_ergebnisse;
    std::vector<AnalyseEingabe> m_eingaben;
    bool m_ende = false;
    bool m_gestartet = false;
    bool m_finalisiert = false;
};

}  // namespace tessora::test
