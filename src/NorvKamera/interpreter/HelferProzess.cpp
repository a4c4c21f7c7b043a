#include "NorvKamera/interpreter/HelferProzess.h"

namespace tessora {

struct HelferProzess::Kind {
    std::mutex sperre;
    base::ChildProcess prozess;
};

HelferProzess::HelferProzess(std::string name, Stufe stufe, std::filesystem::path programm,
                             std::vector<std::string> argumente, Umgebung umgebung,
                             Grenzen grenzen)
    : m_name(std::move(name)),
      m_stufe(stufe),
      m_programm(std::move(programm)),
      m_argumente(std::move(argumente)),
      m_umgebung(std::move(umgebung)),
      m_grenzen(grenzen) {}

HelferProzess::~HelferProzess() { stoppe(); }

base::Expected<HelferProzess::Aufruf, ZudadavizerFehler> HelferProzess::loeseAuf(
    const ZudadavizerKonfig::Baustein&, std::string_view, std::string_view, bool) {
    return base::unexpected(ZudadavizerFehler::konfig("„programm“ fehlt"));
}

base::Expected<std::string, ZudadavizerFehler> HelferProzess::setzeEin(std::string text,
                                                                       const Platzhalter&,
                                                                       std::string_view,
                                                                       std::string_view) {
    return text;
}

base::Expected<std::vector<std::string>, ZudadavizerFehler> HelferProzess::baueUmgebung(
    const Umgebung&) {
    return std::vector<std::string>{};
}

base::Expected<void, base::ProcessError> HelferProzess::starte() {
    return base::unexpected(base::ProcessError::spawnFailed);
}

void HelferProzess::stoppe() noexcept {}

void HelferProzess::sende(const nlohmann::json&, bool) noexcept {}

std::int64_t HelferProzess::schreibeAudio(const float*, std::int64_t) noexcept { return 0; }

BausteinZustand HelferProzess::zustand() const {
    const std::lock_guard lock(sperre);
    return m_zustand;
}

std::string HelferProzess::kennung() const { return m_name + " (ohne hallo)"; }

void HelferProzess::setzeNachrangig(bool nachrangig) noexcept { m_nachrangig.store(nachrangig); }

}  // namespace tessora
