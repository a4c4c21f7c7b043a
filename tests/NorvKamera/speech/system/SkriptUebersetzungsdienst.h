#pragma once
// A scripted translation service for the translator's tests: the status of every pair, a
// session that may fail to open, prepared answers per text (anything else comes back in
// brackets), failing texts, and a gate that holds every translation until the test opens it.
// Thread: any; the session records each text it was given.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NorvKamera/speech/Uebersetzungsdienst.h"

namespace tessora::test {

class SkriptUebersetzungsdienst final : public Uebersetzungsdienst {
public:
    Status pairStatus = Status::installed;
    std::optional<std::string> sitzungsFehler;
    // text → answer; none makes the translation fail.
    std::map<std::string, std::optional<std::string>> antworten;

    Status status(const std::string& quelle, const std::string& ziel) override {
        const std::lock_guard lock(sperre);
        gefragt.push_back(quelle + "→" + ziel);
        return pairStatus;
    }

    base::Expected<std::unique_ptr<Uebersetzungssitzung>, std::string> sitzung(
        const std::string&, const std::string&, bool) override {
        if (sitzungsFehler) return base::unexpected(*sitzungsFehler);
        return std::unique_ptr<Uebersetzungssitzung>(new Sitzung(*this));
    }

    // Translations wait until oeffne(); the texts given so far can be read meanwhile.
    void halte() {
        const std::lock_guard lock(sperre);
        offen = false;
    }
    void oeffne() {
        {
            const std::lock_guard lock(sperre);
            offen = true;
        }
        tor.notify_all();
    }
    std::vector<std::string> texte() const {
        const std::lock_guard lock(sperre);
        return uebersetzt;
    }
    std::vector<std::string> paare() const {
        const std::lock_guard lock(sperre);
        return gefragt;
    }

private:
    class Sitzung final : public Uebersetzungssitzung {
    public:
        explicit Sitzung(SkriptUebersetzungsdienst& dienst) : m_dienst(dienst) {}
        base::Expected<std::string, std::string> uebersetze(const std::string& text) override {
            std::unique_lock lock(m_dienst.sperre);
            m_dienst.uebersetzt.push_back(text);
            m_dienst.tor.wait(lock, [this] { return m_dienst.offen; });
            const auto antwort = m_dienst.antworten.find(text);
            if (antwort == m_dienst.antworten.end()) return "[" + text + "]";
            if (!antwort->second) return base::unexpected(std::string("Übersetzung gescheitert"));
            return *antwort->second;
        }

    private:
        SkriptUebersetzungsdienst& m_dienst;
    };

    mutable std::mutex sperre;
    std::condition_variable tor;
    bool offen = true;
    std::vector<std::string> uebersetzt;
    std::vector<std::string> gefragt;
};

}  // namespace tessora::test
