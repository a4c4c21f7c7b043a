#include "NorvKamera/packs/Sprachpakete.h"

#include <algorithm>
#include <set>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLocale>
#include <QString>

#include "base/DecodeContext.h"
#include "base/Files.h"
#include "base/UniqueFd.h"
#include "NorvKamera/packs/PaketLader.h"
#include "base/JsonReading.h"
#include "base/Log.h"
#include "base/LogDescribable.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "sprachpakete"};
constexpr base::Log paketLog{"software.ombrelon.tessora", "zudadavizer"};

std::string uebersetzt(const char* text, const char* kommentar = nullptr) {
    return QCoreApplication::translate("Sprachpakete", text, kommentar).toStdString();
}

}  // namespace

void Sprachpakete::lade(const std::vector<Paar>& paare, bool /*flag*/) {
    if (paare.empty() || m_ladenGemeldet) return;
    m_ladenGemeldet = true;
    std::string schluessel;
    for (const Paar& paar : paare) {
        if (!schluessel.empty()) schluessel += ',';
        schluessel += paar.fremd + "-" + paar.eigen;
    }
    log.info("Sprachpakete %{public}s: Laden ist noch nicht verfügbar", schluessel);
}

std::vector<Sprachpakete::Paar> Sprachpakete::paare() const {
    return verzeichnis ? verzeichnis->paareBis(build) : std::vector<Paar>();
}

std::vector<Sprachpakete::GewollteRichtung> Sprachpakete::richtungenVon(
    const UebersetzenWahl& wahl) {
    std::vector<GewollteRichtung> richtungen;
    if (wahl.hoerenUebersetzt && wahl.fremd != wahl.eigen)
        richtungen.push_back({true, wahl.fremd, wahl.eigen, std::nullopt});
    if (auto sprechen = wahl.sprechenPaar())
        richtungen.push_back({false, sprechen->first, sprechen->second, std::nullopt});
    return richtungen;
}

std::vector<Sprachpakete::GewollteRichtung> Sprachpakete::gewollteRichtungen(
    const UebersetzenWahl& wahl) const {
    const std::vector<Paar> nutzbar = paare();
    std::vector<GewollteRichtung> richtungen = richtungenVon(wahl);
    // The hearing pair is named the others' language first, the speaking pair likewise.
    for (GewollteRichtung& richtung : richtungen)
        richtung.paar = findePaar(richtung.quelle, richtung.ziel, richtung.hoeren, nutzbar);
    return richtungen;
}

std::optional<std::vector<Sprachpakete::Paar>> Sprachpakete::paare(
    const UebersetzenWahl& wahl) const {
    std::vector<Paar> gefunden;
    for (const GewollteRichtung& richtung : gewollteRichtungen(wahl)) {
        if (!richtung.paar) return std::nullopt;
        const bool schonDa = std::any_of(gefunden.begin(), gefunden.end(), [&](const Paar& paar) {
            return paar.pakete == richtung.paar->pakete;
        });
        if (!schonDa) gefunden.push_back(*richtung.paar);
    }
    return gefunden;
}

std::optional<Sprachpakete::Paar> Sprachpakete::findePaar(std::string_view a, std::string_view b,
                                                          bool hoeren,
                                                          const std::vector<Paar>& paare) {
    const std::string_view fremd = hoeren ? a : b;
    const std::string_view eigen = hoeren ? b : a;
    for (const Paar& paar : paare)
        if (paar.fremd == fremd && paar.eigen == eigen) return paar;
    for (const Paar& paar : paare)
        if (paar.fremd == eigen && paar.eigen == fremd) return paar;
    return std::nullopt;
}

std::vector<std::string> Sprachpakete::paketIDs(const std::vector<Paar>& paare) {
    std::vector<std::string> ids;
    for (const Paar& paar : paare)
        for (const std::string& id : paar.pakete)
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    return ids;
}

std::vector<Sprachpakete::Paket> Sprachpakete::fehlendePakete(const std::vector<Paar>& paare) const {
    std::vector<Paket> fehlend;
    if (!verzeichnis) return fehlend;
    for (const std::string& id : paketIDs(paare)) {
        const Paket* imVerzeichnis = verzeichnis->paket(id);
        if (imVerzeichnis != nullptr && !installiert.contains(id)) fehlend.push_back(*imVerzeichnis);
    }
    return fehlend;
}

bool Sprachpakete::istBereit(const Paar& paar) const {
    if (!fehlendePakete({paar}).empty()) return false;
    return std::all_of(paar.pakete.begin(), paar.pakete.end(),
                       [&](const std::string& id) { return installiert.contains(id); });
}

bool Sprachpakete::stimmenBereit(const Paar& paar) const {
    if (!verzeichnis) return true;
    for (const std::string& id : paar.pakete) {
        const Paket* imVerzeichnis = verzeichnis->paket(id);
        if (imVerzeichnis != nullptr && imVerzeichnis->art == "vorlesen" && !installiert.contains(id))
            return false;
    }
    return true;
}

std::int64_t Sprachpakete::nochZuLaden(const std::vector<Paar>& paare) const {
    std::int64_t summe = 0;
    for (const Paket& paket : fehlendePakete(paare)) summe += paket.groesse - ablage.schonGeladen(paket);
    return summe;
}

std::optional<Sprachpakete::Paar> Sprachpakete::paar(std::string_view schluessel) const {
    for (const Paar& kandidat : paare())
        if (kandidat.fremd + "-" + kandidat.eigen == schluessel) return kandidat;
    return std::nullopt;
}

Sprachpakete::PaketStand Sprachpakete::stand(std::string_view paket) const {
    if (laufend && laufend->id == paket) return {PaketStand::Laedt{laufend->anteil}};
    const Paket* imVerzeichnis = verzeichnis ? verzeichnis->paket(paket) : nullptr;
    if (const auto da = installiert.find(std::string(paket)); da != installiert.end()) {
        if (imVerzeichnis != nullptr && imVerzeichnis->version > da->second.version &&
            build >= imVerzeichnis->appBuild)
            return {PaketStand::NeuerStand{da->second.version, imVerzeichnis->version}};
        return {PaketStand::Geladen{da->second.version}};
    }
    if (imVerzeichnis != nullptr) {
        const std::int64_t schon = ablage.schonGeladen(*imVerzeichnis);
        if (schon >= 1)
            return {PaketStand::Angehalten{static_cast<double>(schon) /
                                           static_cast<double>(std::max<std::int64_t>(imVerzeichnis->groesse, 1))}};
    }
    return {PaketStand::NichtGeladen{}};
}

std::vector<std::string> Sprachpakete::sprachen() const {
    std::vector<std::string> codes;
    if (!verzeichnis || !verzeichnis->zudadavizer.is_object()) return codes;
    const auto eintrag = verzeichnis->zudadavizer.find("sprachen");
    if (eintrag == verzeichnis->zudadavizer.end() || !eintrag->is_object()) return codes;
    for (const auto& [code, wert] : eintrag->items()) codes.push_back(code);
    std::sort(codes.begin(), codes.end(), [](const std::string& a, const std::string& b) { return textVor(a, b); });
    return codes;
}

void Sprachpakete::alleLoeschen() {
    std::set<std::string> ids;
    for (const auto& [id, paket] : installiert) ids.insert(id);
    if (verzeichnis)
        for (const Paket& paket : verzeichnis->pakete) ids.insert(paket.id);
    for (const std::string& id : ids) (void)ablage.entferne(id);
    installiert = ablage.installiertePakete();
}

void Sprachpakete::uebernehme(Paketverzeichnis neues, std::string neueHerkunft) {
    verzeichnis = std::move(neues);
    herkunft = std::move(neueHerkunft);
    installiert = ablage.installiertePakete();
}

void Sprachpakete::ladeStartVerzeichnis(const std::optional<SigniertesVerzeichnis>& mitgeliefert,
                                        const std::vector<std::string>& schluessel) {
    installiert = ablage.installiertePakete();
    std::optional<std::pair<Paketverzeichnis, std::string>> bestes;
    const auto nimm = [&](Paketverzeichnis kandidat, const char* bezeichnung) {
        // The higher stand wins; on a tie the one taken first (the stored copy) stays.
        if (!bestes || textVor(bestes->first.stand, kandidat.stand))
            bestes.emplace(std::move(kandidat), bezeichnung);
    };
    const auto daten = base::readFile(ablage.ordner / "verzeichnis.json");
    const auto signatur = base::readFile(ablage.ordner / "verzeichnis.json.sig");
    if (daten && signatur) {
        auto geprueft = pruefeVerzeichnis(*daten, base::toString(*signatur), schluessel);
        if (geprueft) {
            nimm(std::move(geprueft).value(), "zuletzt geladen");
        } else {
            paketLog.error("Sprachpakete: abgelegtes Verzeichnis ungültig (%{public}s), verworfen",
                           geprueft.error().description());
        }
    }
    if (mitgeliefert) {
        auto geprueft = pruefeVerzeichnis(mitgeliefert->daten, mitgeliefert->signatur, schluessel);
        if (geprueft) {
            nimm(std::move(geprueft).value(), "mitgeliefert");
        } else {
            paketLog.error("Sprachpakete: mitgeliefertes Verzeichnis ungültig: %{public}s",
                           geprueft.error().description());
        }
    }
    if (!bestes) return;
    const std::string neueHerkunft = bestes->second + ", Stand " + bestes->first.stand;
    uebernehme(std::move(bestes->first), neueHerkunft);
}

base::Expected<void, std::error_code> Sprachpakete::speichereVerzeichnis(
    const std::filesystem::path& ordner, const base::Bytes& daten, std::string_view signatur,
    const std::function<bool(int)>& vorUmbenennen) {
    const auto fehler = [] { return base::unexpected(std::error_code(errno, std::generic_category())); };
    const base::UniqueFd ordnerFd(::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!ordnerFd) return fehler();
    const std::string ziele[2] = {(ordner / "verzeichnis.json").string(), (ordner / "verzeichnis.json.sig").string()};
    const base::ByteView inhalte[2] = {daten, base::asBytes(signatur)};
    std::string temp[2];
    const auto aufraeumen = [&] {
        for (const std::string& t : temp)
            if (!t.empty()) ::unlink(t.c_str());
    };
    for (int i = 0; i < 2; ++i) {
        temp[i] = (ordner / ".verzeichnis-neu.XXXXXX").string();
        const base::UniqueFd datei(::mkostemp(temp[i].data(), O_CLOEXEC));
        if (!datei) {
            temp[i].clear();
            auto f = fehler();
            aufraeumen();
            return f;
        }
        std::size_t geschrieben = 0;
        bool gut = !vorUmbenennen || vorUmbenennen(i);
        if (!gut) errno = EIO;
        while (gut && geschrieben < inhalte[i].size()) {
            const ssize_t n = ::write(datei.get(), inhalte[i].data() + geschrieben, inhalte[i].size() - geschrieben);
            if (n < 0 && errno == EINTR) continue;
            gut = n >= 0;
            if (gut) geschrieben += static_cast<std::size_t>(n);
        }
        gut = gut && ::fchmod(datei.get(), 0600) == 0 && ::fsync(datei.get()) == 0;
        if (!gut) {
            auto f = fehler();
            aufraeumen();
            return f;
        }
    }
    // Back to back, catalogue first: only a crash between these two can part them, and the
    // next start then refuses the pair and uses the built-in copy.
    for (int i = 0; i < 2; ++i) {
        if (::rename(temp[i].c_str(), ziele[i].c_str()) != 0) {
            auto f = fehler();
            aufraeumen();
            return f;
        }
        temp[i].clear();
    }
    ::fsync(ordnerFd.get());
    return {};
}

bool Sprachpakete::nimmGeholtesVerzeichnis(const base::Bytes& daten, const base::Bytes& signaturBytes,
                                           const std::string& quelle,
                                           const std::vector<std::string>& schluessel) {
    const auto scheitert = [&](const std::string& beschreibung, std::string text) {
        paketLog.error("Sprachpakete: Verzeichnis von %{public}s nicht geladen: %{public}s", quelle, beschreibung);
        meldung = std::move(text);
        return false;
    };
    // Invalid UTF-8 becomes U+FFFD, which the signature check then refuses.
    const std::string signatur =
        QString::fromUtf8(reinterpret_cast<const char*>(signaturBytes.data()),
                          static_cast<qsizetype>(signaturBytes.size()))
            .toStdString();
    auto geprueft = pruefeVerzeichnis(daten, signatur, schluessel);
    if (!geprueft) return scheitert(geprueft.error().description(), meldungsText(geprueft.error()));
    if (verzeichnis && geprueft->stand != verzeichnis->stand && textVor(geprueft->stand, verzeichnis->stand)) {
        paketLog.notice("Sprachpakete: Server hat älteren Stand %{public}s als %{public}s, behalte den neueren",
                        geprueft->stand, verzeichnis->stand);
        meldung.reset();
        return true;
    }
    // A full disk is missing space, not an unreachable server.
    const auto dateiFehler = [&](const std::error_code& fehler) {
        LadeFehler gedeutet = fehler;
        if (platzVoll(gedeutet))
            gedeutet = PaketFehler::zuWenigPlatz(
                PaketLader::standardReserve + static_cast<std::int64_t>(daten.size() + signatur.size()), 0);
        return scheitert(base::logDescription(fehler), meldungsText(gedeutet));
    };
    if (const std::error_code fehler = base::createPrivateFolders(ablage.ordner)) return dateiFehler(fehler);
    if (auto gespeichert = speichereVerzeichnis(ablage.ordner, daten, signatur); !gespeichert)
        return dateiFehler(gespeichert.error());
    const std::string stand = geprueft->stand;
    uebernehme(std::move(geprueft).value(), "Server " + quelle + ", Stand " + stand);
    meldung.reset();
    return true;
}

std::string Sprachpakete::meldungsText(const Paketverzeichnis::Fehler& fehler) {
    using Art = Paketverzeichnis::Fehler::Art;
    switch (fehler.art) {
    case Art::fassung:
        return uebersetzt("Dafür braucht es eine neuere Version von Tessora.");
    case Art::format:
        // Correctly signed but unusable: ours, but broken, not someone else's.
        return uebersetzt("Die Liste der Sprachpakete ist fehlerhaft und wird nicht benutzt.",
                          "Sprachpakete: signierte Liste kaputt");
    case Art::signatur:
        break;
    }
    return uebersetzt("Die Liste der Sprachpakete ist nicht von uns signiert und wird nicht benutzt.");
}

std::string Sprachpakete::meldungsText(const LadeFehler& fehler) {
    if (const auto* paket = std::get_if<PaketFehler>(&fehler)) {
        switch (paket->art) {
        case PaketFehler::Art::pruefsumme:
        case PaketFehler::Art::groesse:
            return uebersetzt("Eine Datei kam beschädigt an und wurde verworfen. Bitte erneut laden.");
        case PaketFehler::Art::zuWenigPlatz: {
            const QString groesse =
                QLocale().formattedDataSize(paket->braucht - paket->frei, 1, QLocale::DataSizeSIFormat);
            return QCoreApplication::translate("Sprachpakete",
                                               "Zu wenig Platz: Es fehlen %1. Bitte Platz schaffen und erneut laden.",
                                               "Speichergröße, etwa „1,2 GB“")
                .arg(groesse)
                .toStdString();
        }
        case PaketFehler::Art::appZuAlt:
            return uebersetzt("Dafür braucht es eine neuere Version von Tessora.");
        default:
            break;
        }
    }
    return uebersetzt(
        "Der Server ist gerade nicht erreichbar. Bitte später erneut laden; Angefangenes bleibt erhalten.");
}

std::string Sprachpakete::locale(std::string_view sprache) const {
    // presentMember finds nothing in a level that is no object, so no step needs its own check.
    const JSONWert* sprachen =
        verzeichnis ? base::presentMember(verzeichnis->zudadavizer, "sprachen") : nullptr;
    const JSONWert* eintrag = sprachen ? base::presentMember(*sprachen, sprache) : nullptr;
    return eintrag ? base::valueOr(*eintrag, "locale", std::string(sprache)) : std::string(sprache);
}

}  // namespace tessora
