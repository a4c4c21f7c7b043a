#include "NorvKamera/transcript/TranskriptJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/Log.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "transkript"};
constexpr std::string_view endung = ".offen";

// UTC with milliseconds: "2026-03-01T14:05:03.250Z".
std::string isoText(double sekunden) {
    const double ganz = std::floor(sekunden);
    const std::time_t t = static_cast<std::time_t>(ganz);
    const int ms = std::min(999, static_cast<int>(std::lround((sekunden - ganz) * 1000.0)));
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return text;
}

std::optional<double> ausIsoText(const std::string& text) {
    std::tm tm{};
    int ms = 0;
    char z = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &tm.tm_year, &tm.tm_mon,
                    &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms, &z) != 8 ||
        z != 'Z') {
        return std::nullopt;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<double>(::timegm(&tm)) + ms / 1000.0;
}

}  // namespace

bool TranskriptJournal::schreibeAlles(int fd, std::string_view bytes) {
    std::size_t geschrieben = 0;
    while (geschrieben < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + geschrieben, bytes.size() - geschrieben);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        geschrieben += static_cast<std::size_t>(n);
    }
    return true;
}

TranskriptJournal::TranskriptJournal(fs::path transkript) : m_pfad(pfad(transkript)) {}

fs::path TranskriptJournal::pfad(const fs::path& transkript) {
    return transkript.parent_path() / ("." + transkript.filename().string() + std::string(endung));
}

std::string TranskriptJournal::zeile(const TranskriptPuffer::Eintrag& eintrag) {
    json j{{"sprecher", text(eintrag.sprecher)},
           {"satz", eintrag.satz},
           {"beginn", isoText(eintrag.beginn)},
           {"text", eintrag.text},
           {"quelle", eintrag.quelle}};
    if (eintrag.uebersetzung) j["uebersetzung"] = *eintrag.uebersetzung;
    if (eintrag.fertig) j["fertig"] = *eintrag.fertig;
    // Recognised text is not checked UTF-8; a broken byte must not lose the line.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<TranskriptPuffer::Eintrag> TranskriptJournal::lies(std::string_view zeile) {
    const json j = json::parse(zeile, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    const auto textVon = [&](const char* schluessel) -> const std::string* {
        const auto it = j.find(schluessel);
        return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const auto zahlVon = [&](const char* schluessel) -> std::optional<std::int64_t> {
        const auto it = j.find(schluessel);
        if (it == j.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<std::int64_t>();
    };
    const std::string* sprecher = textVon("sprecher");
    const std::string* beginn = textVon("beginn");
    const std::string* text = textVon("text");
    const auto satz = zahlVon("satz");
    const auto quelle = zahlVon("quelle");
    if (!sprecher || !beginn || !text || !satz || !quelle) return std::nullopt;
    const auto wer = transkriptSprecher(*sprecher);
    const auto zeit = ausIsoText(*beginn);
    if (!wer || !zeit) return std::nullopt;
    TranskriptPuffer::Eintrag eintrag{.sprecher = *wer,
                                      .satz = *satz,
                                      .beginn = *zeit,
                                      .text = *text,
                                      .uebersetzung = std::nullopt,
                                      .wartetBis = std::nullopt,
                                      .quelle = *quelle,
                                      .fertig = std::nullopt};
    if (const std::string* u = textVon("uebersetzung")) eintrag.uebersetzung = *u;
    if (const std::string* f = textVon("fertig")) eintrag.fertig = *f;
    return eintrag;
}

bool TranskriptJournal::ersetze(const std::vector<TranskriptPuffer::Eintrag>& offen) {
    if (m_zuletzt && *m_zuletzt == offen) return true;
    if (offen.empty()) {
        entferne();
        return true;
    }
    std::string bytes;
    for (const TranskriptPuffer::Eintrag& eintrag : offen) bytes += zeile(eintrag) + "\n";
    // No fsync: a killed process keeps what reached the page cache, and that is the case this
    // guards; a power loss may lose the journal with the transcript's last lines.
    const fs::path neu = m_pfad.string() + ".neu";
    const int fd = ::open(neu.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool gut = fd >= 0 && schreibeAlles(fd, bytes);
    if (fd >= 0 && ::close(fd) != 0) gut = false;
    if (gut && ::rename(neu.c_str(), m_pfad.c_str()) != 0) gut = false;
    if (!gut) {
        log.error("Transkript: Journal nicht geschrieben: %{public}s", std::strerror(errno));
        ::unlink(neu.c_str());
        m_zuletzt.reset();
        return false;
    }
    m_zuletzt = offen;
    return true;
}

void TranskriptJournal::entferne() {
    ::unlink(m_pfad.c_str());
    m_zuletzt = std::vector<TranskriptPuffer::Eintrag>{};
}

std::int64_t TranskriptJournal::nachtragen(const fs::path& ordner) {
    std::error_code fehler;
    fs::directory_iterator it(ordner, fehler);
    if (fehler) return 0;
    std::vector<fs::path> journale;
    for (const fs::directory_entry& eintrag : it) {
        const std::string name = eintrag.path().filename().string();
        if (name.size() > 1 + endung.size() && name.front() == '.' && name.ends_with(endung)) {
            journale.push_back(eintrag.path());
        }
    }
    std::int64_t gesamt = 0;
    for (const fs::path& journal : journale) {
        const std::string name = journal.filename().string();
        const fs::path transkript =
            ordner / name.substr(1, name.size() - 1 - endung.size());
        if (!fs::is_regular_file(transkript, fehler)) {
            ::unlink(journal.c_str());
            continue;
        }
        std::ifstream ein(journal, std::ios::binary);
        std::string text;
        std::string bytes;
        std::int64_t zeilen = 0;
        std::int64_t kaputt = 0;
        while (std::getline(ein, text)) {
            if (text.empty()) continue;
            if (const auto eintrag = lies(text)) {
                bytes += TranskriptVerteiler::zeile(*eintrag);
                ++zeilen;
            } else {
                ++kaputt;
            }
        }
        if (kaputt > 0) {
            log.error("Transkript: %ld unlesbare Zeilen in %{public}s übersprungen",
                      static_cast<long>(kaputt), journal.filename().string());
        }
        if (!bytes.empty()) {
            const int fd = ::open(transkript.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            const bool gut = fd >= 0 && schreibeAlles(fd, bytes);
            if (fd >= 0) ::close(fd);
            if (!gut) {
                // Kept, so the next start tries again.
                log.error("Transkript: nicht nachgetragen in %{public}s: %{public}s",
                          transkript.filename().string(), std::strerror(errno));
                continue;
            }
        }
        ::unlink(journal.c_str());
        log.notice("Transkript: %ld Zeilen in %{public}s nachgetragen", static_cast<long>(zeilen),
                   transkript.filename().string());
        gesamt += zeilen;
    }
    return gesamt;
}

}  // namespace tessora
