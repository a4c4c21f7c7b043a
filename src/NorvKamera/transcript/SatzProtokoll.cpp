#include "NorvKamera/transcript/SatzProtokoll.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "base/Files.h"
#include "base/JsonWriter.h"
#include "base/UniqueFd.h"

namespace tessora {

namespace {

// Comparison words within this window around a sentence's words belong to it.
constexpr double vergleichVorS = 0.4;
constexpr double vergleichNachS = 0.8;
// Only the newest records of a direction can still receive comparison words.
constexpr int vergleichSaetze = 30;

template <class T>
void optional(nlohmann::ordered_json& json, const char* key, const std::optional<T>& wert) {
    if (wert) json[key] = *wert;
}

void datum(nlohmann::ordered_json& json, const char* key, const std::optional<double>& wert) {
    if (wert) json[key] = SatzProtokoll::isoZeit(*wert);
}

// One write() for the whole buffer, so the lines of one call stay together in the file.
void haengeAn(const std::filesystem::path& datei, const std::string& zeilen) {
    base::createPrivateFolders(datei.parent_path());
    const base::UniqueFd fd(::open(datei.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!fd) return;
    std::size_t geschrieben = 0;
    while (geschrieben < zeilen.size()) {
        const ssize_t n =
            ::write(fd.get(), zeilen.data() + geschrieben, zeilen.size() - geschrieben);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        geschrieben += static_cast<std::size_t>(n);
    }
}

}  // namespace

SatzProtokoll::SatzProtokoll(ZudadavizerKonfig::Pruefen pruefen, bool texte, std::string lauf,
                             std::optional<std::filesystem::path> datei,
                             std::shared_ptr<const base::Clock> uhr)
    : m_pruefen(pruefen),
      m_texte(texte),
      m_lauf(std::move(lauf)),
      m_datei(std::move(datei)),
      m_uhr(uhr ? std::move(uhr) : std::make_shared<base::SystemClock>()) {}

std::shared_ptr<SatzProtokoll> SatzProtokoll::fuerKanal(const ZudadavizerKonfig& konfig,
                                                        std::shared_ptr<const base::Clock> uhr) {
    if (!uhr) uhr = std::make_shared<base::SystemClock>();
    const std::string lauf = isoZeit(uhr->wallTime());
    return std::make_shared<SatzProtokoll>(konfig.pruefen, konfig.texteLoggen, lauf, std::nullopt,
                                           std::move(uhr));
}

std::string SatzProtokoll::isoZeit(double wallSeconds) {
    const auto sekunden = static_cast<std::time_t>(std::floor(wallSeconds));
    std::tm zeit{};
    gmtime_r(&sekunden, &zeit);
    char text[32];
    const std::size_t laenge = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &zeit);
    return std::string(text, laenge);
}

void SatzProtokoll::Satz::ohneTexte() {
    textQuelle.reset();
    textZiel.reset();
    textRueck.reset();
    textVergleichErkennen.reset();
    textVergleichUebersetzen.reset();
}

std::string SatzProtokoll::schluessel(std::string_view kanal, std::int64_t satz) {
    return std::string(kanal) + "#" + std::to_string(satz);
}

SatzProtokoll::Satz* SatzProtokoll::finde(std::string_view kanal, std::int64_t satz) {
    const auto it = m_index.find(schluessel(kanal, satz));
    return it == m_index.end() ? nullptr : &m_saetze[it->second];
}

void SatzProtokoll::aktualisiere(std::string_view kanal, std::string_view quelle,
                                 std::string_view ziel, std::int64_t satz,
                                 const std::function<void(Satz&)>& aenderung) {
    std::lock_guard lock(sperre);
    Satz* eintrag = finde(kanal, satz);
    if (eintrag == nullptr) {
        if (m_saetze.size() >= hoechstens) {
            m_saetze.erase(m_saetze.begin(),
                           m_saetze.begin() + static_cast<std::ptrdiff_t>(m_saetze.size() / 4));
            m_index.clear();
            for (std::size_t i = 0; i < m_saetze.size(); ++i) {
                m_index[schluessel(m_saetze[i].kanal, m_saetze[i].satz)] = i;
            }
        }
        Satz neu;
        neu.kanal = kanal;
        neu.quelle = quelle;
        neu.ziel = ziel;
        neu.richtung = neu.quelle + "-" + neu.ziel;
        neu.satz = satz;
        m_index[schluessel(kanal, satz)] = m_saetze.size();
        m_saetze.push_back(std::move(neu));
        eintrag = &m_saetze.back();
    }
    aenderung(*eintrag);
}

void SatzProtokoll::notiereWechsel(std::string_view kanal, std::string_view quelle,
                                   std::string_view ziel, Stufe stufe,
                                   const std::optional<std::string>& von,
                                   const std::optional<std::string>& nach,
                                   const std::string& grund) {
    Wechsel wechsel;
    wechsel.zeit = m_uhr->wallTime();
    wechsel.kanal = kanal;
    wechsel.richtung = std::string(quelle) + "-" + std::string(ziel);
    wechsel.stufe = rohwert(stufe);
    wechsel.von = von;
    wechsel.nach = nach;
    wechsel.grund = grund;
    std::lock_guard lock(sperre);
    m_wechsel.push_back(std::move(wechsel));
}

void SatzProtokoll::notiereRueck(std::string_view kanal, std::int64_t satz,
                                 const std::optional<std::string>& text) {
    std::lock_guard lock(sperre);
    Satz* eintrag = finde(kanal, satz);
    if (eintrag == nullptr) return;
    if (text && eintrag->textQuelle) {
        eintrag->textRueck = *text;
        eintrag->rueck = "ok";
    } else {
        eintrag->rueck = "verworfen";
    }
}

void SatzProtokoll::notiereVergleichsWoerter(std::string_view kanal, const std::string& name,
                                             const std::vector<ErkanntesWort>& woerter) {
    std::lock_guard lock(sperre);
    std::vector<ErkanntesWort>& liste = m_vergleichsWoerter[std::string(kanal)];
    liste.insert(liste.end(), woerter.begin(), woerter.end());
    if (!liste.empty()) {
        const double grenze = liste.back().eu - vergleichsFensterS;
        std::erase_if(liste, [&](const ErkanntesWort& wort) { return wort.eu < grenze; });
    }
    m_vergleichsName[std::string(kanal)] = name;
    verteileVergleich(std::string(kanal), name);
}

void SatzProtokoll::notiereVergleich(std::string_view kanal) {
    std::lock_guard lock(sperre);
    const auto name = m_vergleichsName.find(kanal);
    if (name == m_vergleichsName.end()) return;
    verteileVergleich(std::string(kanal), name->second);
}

void SatzProtokoll::verteileVergleich(const std::string& kanal, const std::string& name) {
    const auto woerter = m_vergleichsWoerter.find(kanal);
    if (woerter == m_vergleichsWoerter.end()) return;
    int gezaehlt = 0;
    for (auto it = m_saetze.rbegin(); it != m_saetze.rend(); ++it) {
        if (it->kanal != kanal) continue;
        if (++gezaehlt > vergleichSaetze) break;
        if (!it->euVon || !it->euBis) continue;
        std::string text;
        for (const ErkanntesWort& wort : woerter->second) {
            if (wort.eu < *it->euVon - vergleichVorS || wort.eu > *it->euBis + vergleichNachS) {
                continue;
            }
            if (!text.empty()) text += ' ';
            text += wort.w;
        }
        if (text.empty()) continue;
        it->vergleichErkennen = name;
        it->textVergleichErkennen = std::move(text);
    }
}

void SatzProtokoll::schreibe(double bis, double alterS) {
    if (!m_datei) return;
    std::vector<Satz> fertig;
    {
        std::lock_guard lock(sperre);
        for (Satz& satz : m_saetze) {
            if (satz.geschrieben || !satz.zeit || !(bis - *satz.zeit > alterS)) continue;
            satz.geschrieben = true;
            fertig.push_back(satz);
        }
    }
    if (fertig.empty()) return;
    std::string zeilen;
    for (Satz& satz : fertig) {
        if (!m_texte) satz.ohneTexte();
        nlohmann::ordered_json zeile = nlohmann::ordered_json::object();
        zeile["lauf"] = m_lauf;
        zeile["satz"] = encode(satz);
        // A record with a non-finite number has no JSON form and is left out.
        const auto text = base::encodeProtocol(zeile);
        if (!text) continue;
        zeilen += *text;
        zeilen += '\n';
    }
    std::lock_guard lock(dateiSperre);
    haengeAn(*m_datei, zeilen);
}

std::vector<SatzProtokoll::Satz> SatzProtokoll::saetze() const {
    std::lock_guard lock(sperre);
    return m_saetze;
}

std::vector<SatzProtokoll::Wechsel> SatzProtokoll::wechsel() const {
    std::lock_guard lock(sperre);
    return m_wechsel;
}

std::optional<SatzProtokoll::Satz> SatzProtokoll::satz(std::string_view kanal,
                                                       std::int64_t satz) const {
    std::lock_guard lock(sperre);
    const auto it = m_index.find(schluessel(kanal, satz));
    if (it == m_index.end()) return std::nullopt;
    return m_saetze[it->second];
}

nlohmann::ordered_json SatzProtokoll::encode(const Satz& satz) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["kanal"] = satz.kanal;
    json["richtung"] = satz.richtung;
    json["quelle"] = satz.quelle;
    json["ziel"] = satz.ziel;
    json["satz"] = satz.satz;
    optional(json, "erkennen", satz.erkennen);
    optional(json, "uebersetzen", satz.uebersetzen);
    optional(json, "vorlesen", satz.vorlesen);
    datum(json, "zeit", satz.zeit);
    datum(json, "stimme_beginn", satz.stimmeBeginn);
    json["woerter_quelle"] = satz.woerterQuelle;
    json["woerter_ziel"] = satz.woerterZiel;
    optional(json, "asr_ms", satz.asrMs);
    optional(json, "mt_ms", satz.mtMs);
    optional(json, "tts_ms", satz.ttsMs);
    optional(json, "abstand_p50", satz.abstandP50);
    optional(json, "abstand_max", satz.abstandMax);
    optional(json, "sicherheit", satz.sicherheit);
    json["rueck"] = satz.rueck;
    json["zeichen"] = satz.zeichen;
    json["markiert"] = satz.markiert;
    optional(json, "vergleich_erkennen", satz.vergleichErkennen);
    optional(json, "vergleich_uebersetzen", satz.vergleichUebersetzen);
    optional(json, "vergleich_mt_ms", satz.vergleichMtMs);
    optional(json, "vergleich_vorlesen", satz.vergleichVorlesen);
    optional(json, "vergleich_tts_ms", satz.vergleichTtsMs);
    optional(json, "begriffe", satz.begriffe);
    optional(json, "begriffe_fehlen", satz.begriffeFehlen);
    optional(json, "text_quelle", satz.textQuelle);
    optional(json, "text_ziel", satz.textZiel);
    optional(json, "text_rueck", satz.textRueck);
    optional(json, "text_vergleich_erkennen", satz.textVergleichErkennen);
    optional(json, "text_vergleich_uebersetzen", satz.textVergleichUebersetzen);
    return json;
}

nlohmann::ordered_json SatzProtokoll::encode(const Wechsel& wechsel) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["zeit"] = isoZeit(wechsel.zeit);
    json["kanal"] = wechsel.kanal;
    json["richtung"] = wechsel.richtung;
    json["stufe"] = wechsel.stufe;
    optional(json, "von", wechsel.von);
    optional(json, "nach", wechsel.nach);
    json["grund"] = wechsel.grund;
    return json;
}

}  // namespace tessora
