#pragma once
// A pack download server in memory for the loader's and the manager's tests: files by URL,
// answers scripted per URL and attempt, every request written down. Thread: any (the loader
// calls it from its part threads).

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "base/Digest.h"
#include "NorvKamera/packs/PaketTransport.h"
#include "NorvKamera/packs/Paketverzeichnis.h"

namespace tessora::test {
namespace fs = std::filesystem;

inline std::string muster(std::int64_t laenge, int saat) {
    std::string text(static_cast<std::size_t>(laenge), '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(saat) * 7 + i / 97) & 0xff);
    return text;
}

inline std::string hexVon(const std::string& inhalt) {
    return sha256Hex(base::sha256(base::asBytes(inhalt)).value());
}

inline std::string liesDatei(const fs::path& pfad) {
    std::ifstream lesen(pfad, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(lesen)), {});
}

// A download server in memory: files by URL, answers scripted per URL and attempt, and every
// request written down.
class FakeTransport final : public PaketTransport {
public:
    struct Anfrage {
        std::string url;
        std::int64_t von = 0;
        std::int64_t bis = -1;  // -1: whole file from `von`
        bool operator==(const Anfrage&) const = default;
    };
    // What an answer does instead of serving the file; none serves it.
    using Stoerung = std::function<std::optional<LadeFehler>(const std::string& url, int versuch)>;

    std::map<std::string, std::string> dateien;
    bool ohneBereiche = false;
    Stoerung stoerung;
    // Bytes written before a failure of the stoerung (a transfer cut short).
    std::int64_t kurzNach = -1;

    base::Expected<base::Bytes, LadeFehler> hole(const std::string& url, std::int64_t,
                                                 const base::CancelToken&) override {
        const auto datei = dateien.find(url);
        if (datei == dateien.end()) return base::unexpected(LadeFehler(PaketFehler::http(404)));
        return base::toBytes(datei->second);
    }

    base::Expected<void, LadeFehler> ladeTeil(const std::string& url, std::int64_t von, std::int64_t bis,
                                              const fs::path& ziel, Stand stand,
                                              const base::CancelToken& abbruch) override {
        const int versuch = merke({url, von, bis});
        if (abbruch.isCancelled()) return base::unexpected(LadeFehler(Abbruch{}));
        if (auto fehler = gestoert(url, versuch)) return base::unexpected(*fehler);
        if (ohneBereiche) return base::unexpected(LadeFehler(PaketFehler::keineBereiche()));
        const auto datei = dateien.find(url);
        if (datei == dateien.end()) return base::unexpected(LadeFehler(PaketFehler::http(404)));
        const int fd = ::open(ziel.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return base::unexpected(LadeFehler(std::error_code(errno, std::generic_category())));
        const std::string stueck = datei->second.substr(static_cast<std::size_t>(von), bis - von);
        (void)::pwrite(fd, stueck.data(), stueck.size(), von);
        ::close(fd);
        stand(bis - von);
        return {};
    }

    base::Expected<void, LadeFehler> lade(const std::string& url, std::int64_t ab, const fs::path& ziel,
                                          std::int64_t groesse, Stand stand,
                                          const base::CancelToken& abbruch) override {
        const int versuch = merke({url, ab, -1});
        if (abbruch.isCancelled()) return base::unexpected(LadeFehler(Abbruch{}));
        const auto datei = dateien.find(url);
        if (datei == dateien.end()) return base::unexpected(LadeFehler(PaketFehler::http(404)));
        const std::string rest = datei->second.substr(std::min<std::size_t>(ab, datei->second.size()));
        if (auto fehler = gestoert(url, versuch)) {
            if (kurzNach > 0) {
                std::ofstream(ziel, std::ios::binary | std::ios::app) << rest.substr(0, kurzNach);
            }
            return base::unexpected(*fehler);
        }
        std::ofstream(ziel, std::ios::binary | std::ios::app)
            << rest.substr(0, static_cast<std::size_t>(std::max<std::int64_t>(groesse - ab, 0)));
        stand(std::min<std::int64_t>(groesse, ab + static_cast<std::int64_t>(rest.size())));
        return {};
    }

    std::vector<Anfrage> anfragen() {
        const std::lock_guard lock(m_sperre);
        return m_anfragen;
    }
    void vergiss() {
        const std::lock_guard lock(m_sperre);
        m_anfragen.clear();
        m_versuche.clear();
    }

private:
    int merke(Anfrage anfrage) {
        const std::lock_guard lock(m_sperre);
        m_anfragen.push_back(anfrage);
        return ++m_versuche[anfrage.url + "@" + std::to_string(anfrage.von)];
    }
    std::optional<LadeFehler> gestoert(const std::string& url, int versuch) {
        return stoerung ? stoerung(url, versuch) : std::nullopt;
    }

    std::mutex m_sperre;
    std::vector<Anfrage> m_anfragen;
    std::map<std::string, int> m_versuche;
};

// Fills `paket`'s files with these sizes (patterned content, from `saat` on), its size and list
// checksum, and serves them below `quelle`; `inhalte` gets each file's content by
// "<id>/<version>/<pfad>".
inline void fuelle(Paketverzeichnis::Paket& paket, FakeTransport& transport, const std::string& quelle,
                   const std::vector<std::pair<std::string, std::int64_t>>& dateien, int saat,
                   std::map<std::string, std::string>* inhalte = nullptr) {
    for (const auto& [pfad, groesse] : dateien) {
        const std::string inhalt = muster(groesse, saat++);
        paket.dateien.push_back({pfad, groesse, hexVon(inhalt)});
        paket.groesse += groesse;
        if (inhalte) (*inhalte)[paket.id + "/" + std::to_string(paket.version) + "/" + pfad] = inhalt;
        transport.dateien[quelle + paket.ordnerPfad() + pfad] = inhalt;
    }
    paket.sha256 = listenPruefsumme(paket.dateien);
}

}  // namespace tessora::test
