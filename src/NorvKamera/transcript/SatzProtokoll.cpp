/*
 * Keeps one record per sentence and channel in memory, rates it whenever it changes, and moves
 * records that are old enough into an append-only file of JSON lines. Changes arrive through the
 * recording methods under sperre, which also guards m_index, the map from channel and sentence to
 * a position in m_saetze. A write copies the due and the waiting records under sperre, does the
 * disk work under dateiSperre alone, and marks the records unwritten again if the append failed. A
 * journal beside the file holds what the file does not have yet; the first write of the next
 * process reads it back and appends it. Encoding and decoding share one set of keys, so a change
 * to one needs the same change in the other.
 */
#include "NorvKamera/transcript/SatzProtokoll.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "NorvKamera/transcript/Chrf.h"
#include "base/DecodeContext.h"
#include "base/Files.h"
#include "base/JsonReading.h"
#include "base/JsonWriter.h"
#include "base/Log.h"
#include "base/UniqueFd.h"

namespace tessora {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "zudadavizer"};

// Comparison words within this window around a sentence's words belong to it.
constexpr double vergleichVorS = 0.4;
// Both ends are inclusive: a sentence from 10.0 to 12.0 takes the words at 9.6 up to 12.8.
constexpr double vergleichNachS = 0.8;
// Only the newest records of a direction can still receive comparison words.
constexpr int vergleichSaetze = 30;
// Every score of the log: n-grams up to six characters, recall counted twice.
constexpr int chrfN = 6;
constexpr double chrfBeta = 2;

// An empty value leaves its key out instead of writing null. Leser::optional leaves its target
// empty for a missing key, so absence survives a round trip.
template <class T>
void optional(nlohmann::ordered_json& json, const char* key, const std::optional<T>& wert) {
    if (wert) json[key] = *wert;
}

// isoZeit keeps whole seconds only, so a time ending in .7 reads back without its fraction.
void datum(nlohmann::ordered_json& json, const char* key, const std::optional<double>& wert) {
    if (wert) json[key] = SatzProtokoll::isoZeit(*wert);
}

// Engines report times and confidences unchecked; a NaN or infinity would have no JSON form.
void nurEndlich(std::optional<double>& wert) {
    if (wert && !std::isfinite(*wert)) wert.reset();
}

// Lists the optional numbers that encode writes, plus the two sentence bounds. An optional double
// added to Satz belongs here too, or a NaN in it would reach the JSON encoder.
void nurEndlich(SatzProtokoll::Satz& satz) {
    for (std::optional<double>* wert :
         {&satz.zeit, &satz.stimmeBeginn, &satz.asrMs, &satz.mtMs, &satz.ttsMs, &satz.abstandP50,
          &satz.abstandMax, &satz.sicherheit, &satz.rueckChrf, &satz.markiertUm,
          &satz.vergleichErkennenChrf, &satz.vergleichUebersetzenChrf, &satz.vergleichMtMs,
          &satz.vergleichTtsMs, &satz.euVon, &satz.euBis}) {
        nurEndlich(*wert);
    }
}

// The order of the arguments matters: recall weighs more than precision, so swapping the two texts
// changes the score. One decimal is kept, 83.27 becoming 83.3.
std::optional<double> bewertet(std::string_view hypothese, std::string_view referenz) {
    return SatzProtokoll::gerundet(chrf(hypothese, referenz, chrfN, chrfBeta), 1);
}

// Reads the members of one record: the first failure wins and names its path.
class Leser {
public:
    // Only references are kept, so the JSON and the context must outlive the reader. A value that
    // is no object sets the failure at once, and every later read then does nothing.
    Leser(const nlohmann::json& json, base::DecodeContext& context)
        : m_json(json), m_context(context) {
        if (!json.is_object()) m_fehler = context.wrongKind(json, "Objekt");
    }

    // On a failure the target keeps its default; the caller learns of it only through ergebnis, so
    // the reads can be listed without a check after each one.
    void pflicht(std::string_view key, std::string& ziel) {
        lies(key, true, [&](const nlohmann::json& wert) { return text(key, wert, ziel); });
    }
    void pflicht(std::string_view key, std::int64_t& ziel) {
        lies(key, true, [&](const nlohmann::json& wert) { return ganz(key, wert, ziel); });
    }
    void pflicht(std::string_view key, bool& ziel) {
        lies(key, true, [&](const nlohmann::json& wert) {
            const auto gelesen = base::asBool(wert);
            if (gelesen) ziel = *gelesen;
            return fehlerOder(gelesen.hasValue(), key, wert, "Wahrheitswert");
        });
    }
    void pflichtZeit(std::string_view key, double& ziel) {
        lies(key, true, [&](const nlohmann::json& wert) { return zeit(key, wert, ziel); });
    }
    // emplace puts an empty text in place before the kind is checked. After a wrong kind the
    // target therefore holds a value, but ergebnis then hands out the failure and not the record.
    void optional(std::string_view key, std::optional<std::string>& ziel) {
        lies(key, false, [&](const nlohmann::json& wert) {
            return text(key, wert, ziel.emplace());
        });
    }
    void optional(std::string_view key, std::optional<std::int64_t>& ziel) {
        lies(key, false, [&](const nlohmann::json& wert) {
            return ganz(key, wert, ziel.emplace());
        });
    }
    void optional(std::string_view key, std::optional<double>& ziel) {
        lies(key, false, [&](const nlohmann::json& wert) {
            const auto gelesen = base::asDouble(wert);
            if (gelesen) ziel = *gelesen;
            return fehlerOder(gelesen.hasValue(), key, wert, "Zahl");
        });
    }
    void optionalZeit(std::string_view key, std::optional<double>& ziel) {
        lies(key, false, [&](const nlohmann::json& wert) {
            return zeit(key, wert, ziel.emplace());
        });
    }

    // A nested record read by `decode`, its failures under this key.
    template <class T, class Decode>
    void pflichtRecord(std::string_view key, T& ziel, Decode&& decode) {
        lies(key, true, [&](const nlohmann::json& wert) {
            // Has to be a named local that lives until decode has returned: a temporary would be
            // gone before the nested reads run, and their failures would lose this key from the
            // path.
            auto scope = m_context.enter(key);
            auto gelesen = decode(wert, m_context);
            // Both returns spell out the same optional type, because a lambda without a declared
            // return type must deduce a single one.
            if (!gelesen) return std::optional<base::DecodeFailure>(gelesen.error());
            ziel = std::move(gelesen).value();
            return std::optional<base::DecodeFailure>();
        });
    }

    // Takes the finished record by value and drops it if any read failed, so a half-filled record
    // does not get out.
    template <class T>
    base::Decoded<T> ergebnis(T wert) const {
        if (m_fehler) return base::unexpected(*m_fehler);
        return wert;
    }

private:
    template <class Lies>
    void lies(std::string_view key, bool pflicht, Lies&& lese) {
        if (m_fehler) return;
        // A missing key is a failure only for required members; an optional one leaves its target
        // as it was.
        const nlohmann::json* wert = base::presentMember(m_json, key);
        if (wert == nullptr) {
            if (pflicht) m_fehler = m_context.failure("fehlt", key);
            return;
        }
        // A successful read returns an empty optional, so m_fehler stays empty and the next member
        // is read.
        m_fehler = lese(*wert);
    }

    std::optional<base::DecodeFailure> fehlerOder(bool gut, std::string_view key,
                                                  const nlohmann::json& wert,
                                                  std::string_view erwartet) const {
        if (gut) return std::nullopt;
        return m_context.wrongKind(wert, erwartet, key);
    }
    std::optional<base::DecodeFailure> text(std::string_view key, const nlohmann::json& wert,
                                            std::string& ziel) const {
        auto gelesen = base::asString(wert);
        if (gelesen) ziel = std::move(gelesen).value();
        return fehlerOder(gelesen.hasValue(), key, wert, "Text");
    }
    std::optional<base::DecodeFailure> ganz(std::string_view key, const nlohmann::json& wert,
                                            std::int64_t& ziel) const {
        const auto gelesen = base::asInt(wert);
        if (!gelesen) return m_context.notAnInteger(wert, key);
        ziel = *gelesen;
        return std::nullopt;
    }
    // Separates two failures: a value that is not a text, and a text that names no time, such as
    // "2026-02-30T00:00:00Z".
    std::optional<base::DecodeFailure> zeit(std::string_view key, const nlohmann::json& wert,
                                            double& ziel) const {
        const auto gelesen = base::asString(wert);
        if (!gelesen) return m_context.wrongKind(wert, "Zeitpunkt", key);
        const auto sekunden = SatzProtokoll::leseIsoZeit(*gelesen);
        if (!sekunden) return m_context.failure("kein Zeitpunkt", key);
        ziel = *sekunden;
        return std::nullopt;
    }

    const nlohmann::json& m_json;
    base::DecodeContext& m_context;
    std::optional<base::DecodeFailure> m_fehler;
};

}  // namespace

// What one write works on: copies taken under sperre, so the slow file work needs no access to the
// live records. A higher stand means a later take.
struct SatzProtokoll::Genommen {
    std::uint64_t stand = 0;
    std::vector<Satz> fertig;  // due, now marked written
    std::vector<Satz> offen;   // with a zeit, not due yet: the journal's records
};

// A missing clock becomes the system clock and a missing append function becomes haengeAn. Without
// a datei, schreibe returns at once and the records live in memory only.
SatzProtokoll::SatzProtokoll(ZudadavizerKonfig::Pruefen pruefen, bool texte, std::string lauf,
                             std::optional<std::filesystem::path> datei,
                             std::shared_ptr<const base::Clock> uhr, Anhaengen anhaengen)
    : m_pruefen(pruefen),
      m_texte(texte),
      m_lauf(std::move(lauf)),
      m_datei(std::move(datei)),
      m_uhr(uhr ? std::move(uhr) : std::make_shared<base::SystemClock>()),
      m_anhaengen(anhaengen ? std::move(anhaengen) : Anhaengen(&SatzProtokoll::haengeAn)) {}

std::shared_ptr<SatzProtokoll> SatzProtokoll::fuerKanal(const ZudadavizerKonfig& konfig,
                                                        std::shared_ptr<const base::Clock> uhr) {
    // Filled in here and not left to the constructor, because the run's name needs the time first.
    // That name has whole seconds, so two logs made within the same second share it.
    if (!uhr) uhr = std::make_shared<base::SystemClock>();
    const std::string lauf = isoZeit(uhr->wallTime());
    // No file is passed, so a log made this way writes nothing to disk.
    return std::make_shared<SatzProtokoll>(konfig.pruefen, konfig.texteLoggen, lauf, std::nullopt,
                                           std::move(uhr));
}

std::string SatzProtokoll::isoZeit(double wallSeconds) {
    // Callers sanitise their times; a stray non-finite one must still not reach the cast.
    const double unten = std::isfinite(wallSeconds) ? std::floor(wallSeconds) : 0;
    // Floor and not truncation keeps times before 1970 right: -0.5 becomes 1969-12-31T23:59:59Z.
    // The clamp keeps the cast within a 64-bit time_t; at its upper end the year has eight digits,
    // which leseIsoZeit refuses by length.
    const auto sekunden = static_cast<std::time_t>(std::clamp(unten, -1e15, 1e15));
    std::tm zeit{};
    if (gmtime_r(&sekunden, &zeit) == nullptr) return "1970-01-01T00:00:00Z";
    char text[64];
    const std::size_t laenge = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &zeit);
    return std::string(text, laenge);
}

std::optional<double> SatzProtokoll::leseIsoZeit(std::string_view text) {
    // Exactly the form isoZeit writes for the years 0000 to 9999.
    static constexpr std::string_view muster = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != muster.size()) return std::nullopt;
    // A 'd' in the pattern stands for one digit and every other character for itself, so
    // lower-case letters, blanks in place of the T and offsets such as +02:00 are refused.
    for (std::size_t i = 0; i < muster.size(); ++i) {
        const bool ziffer = text[i] >= '0' && text[i] <= '9';
        if (muster[i] == 'd' ? !ziffer : text[i] != muster[i]) return std::nullopt;
    }
    // Needs no checks of its own, since the loop above has already proved these positions to be
    // digits.
    const auto zahl = [&](std::size_t von, std::size_t laenge) {
        int wert = 0;
        for (std::size_t i = von; i < von + laenge; ++i) wert = wert * 10 + (text[i] - '0');
        return wert;
    };
    std::tm zeit{};
    // tm counts years from 1900 and months from 0: 2026-03 becomes 126 and 2.
    zeit.tm_year = zahl(0, 4) - 1900;
    zeit.tm_mon = zahl(5, 2) - 1;
    zeit.tm_mday = zahl(8, 2);
    zeit.tm_hour = zahl(11, 2);
    zeit.tm_min = zahl(14, 2);
    zeit.tm_sec = zahl(17, 2);
    // timegm rewrites its argument, so the fields as read are copied first for the comparison
    // below.
    const std::tm gelesen = zeit;
    // The result is not tested for -1, which is also the valid answer for 1969-12-31T23:59:59Z.
    // The field comparison decides instead: second 60 rolls over to 0 and is refused. The year
    // needs no comparison, as it can only shift together with the month.
    const std::time_t sekunden = timegm(&zeit);
    // timegm normalises 2026-02-30 into March: such a text names no time.
    if (zeit.tm_mday != gelesen.tm_mday || zeit.tm_mon != gelesen.tm_mon ||
        zeit.tm_hour != gelesen.tm_hour || zeit.tm_min != gelesen.tm_min ||
        zeit.tm_sec != gelesen.tm_sec) {
        return std::nullopt;
    }
    return static_cast<double>(sekunden);
}

// Rounds halves away from zero: 83.27 with one decimal becomes 832.7, then 833, then 83.3.
std::optional<double> SatzProtokoll::gerundet(double x, int stellen) {
    if (!std::isfinite(x)) return std::nullopt;
    const double faktor = std::pow(10.0, stellen);
    const double wert = std::round(x * faktor) / faktor;
    // A finite x can still overflow in the multiplication, for example 1e308 times 10, so the
    // result is checked again.
    if (!std::isfinite(wert)) return std::nullopt;
    return wert;
}

// The worse of the two measures wins. The back-translation score sets the class, and the
// confidence may lower it but not raise it: "gelb" by score stays "gelb" however high the
// confidence is.
std::string SatzProtokoll::zeichenFuer(const Satz& satz,
                                       const ZudadavizerKonfig::Pruefen& pruefen) {
    // Strictly below: a value on a threshold belongs to the better class.
    std::optional<std::string_view> stufe;
    // With chrfRot 40 and chrfGelb 60, a score of 39.9 gives "rot", 40 gives "gelb" and 60 gives
    // "gruen".
    if (satz.rueckChrf) {
        stufe = *satz.rueckChrf < pruefen.chrfRot    ? "rot"
                : *satz.rueckChrf < pruefen.chrfGelb ? "gelb"
                                                     : "gruen";
    }
    if (satz.sicherheit) {
        if (*satz.sicherheit < pruefen.sicherheitRot) {
            stufe = "rot";
        } else if (*satz.sicherheit < pruefen.sicherheitGelb) {
            // An empty optional also compares unequal to "rot", so a sentence without a score
            // becomes "gelb" here as well.
            if (stufe != "rot") stufe = "gelb";
        } else if (!stufe) {
            stufe = "gruen";
        }
    }
    // "offen" means that neither measure is there yet, which is different from a good result.
    return std::string(stufe.value_or("offen"));
}

// Removes the texts but keeps the scores made from them. zeilenFuer calls it on copies; the live
// records need their texts for scores that are computed later.
void SatzProtokoll::Satz::ohneTexte() {
    textQuelle.reset();
    textZiel.reset();
    textRueck.reset();
    textVergleichErkennen.reset();
    textVergleichUebersetzen.reset();
}

// The number follows the last '#', so two different pairs cannot share a key: channel "a" and
// sentence 12 give "a#12".
std::string SatzProtokoll::schluessel(std::string_view kanal, std::int64_t satz) {
    return std::string(kanal) + "#" + std::to_string(satz);
}

// The caller must hold sperre. The pointer holds only until m_saetze next grows or is trimmed, so
// it must not be kept beyond the lock.
SatzProtokoll::Satz* SatzProtokoll::finde(std::string_view kanal, std::int64_t satz) {
    const auto it = m_index.find(schluessel(kanal, satz));
    return it == m_index.end() ? nullptr : &m_saetze[it->second];
}

void SatzProtokoll::bewerte(Satz& satz) const {
    // Has to come before the class is chosen: NaN is below no threshold, so a NaN confidence would
    // otherwise count as "gruen".
    nurEndlich(satz);
    satz.zeichen = zeichenFuer(satz, m_pruefen);
    // Computed anew on each call, so the score follows a later change of either text. The audible
    // translation is the reference and the comparison engine's text is the hypothesis.
    if (satz.vergleichUebersetzen && satz.textZiel && satz.textVergleichUebersetzen) {
        // Kept at full precision, unlike the other two scores.
        satz.vergleichUebersetzenChrf =
            chrf(*satz.textVergleichUebersetzen, *satz.textZiel, chrfN, chrfBeta);
    }
}

// Finds or creates the record, lets aenderung change it and rates it again, all under one lock.
// quelle and ziel count only when the record is created. aenderung must leave kanal and satz
// alone, because m_index is keyed by them.
void SatzProtokoll::aktualisiere(std::string_view kanal, std::string_view quelle,
                                 std::string_view ziel, std::int64_t satz,
                                 const std::function<void(Satz&)>& aenderung) {
    std::lock_guard lock(sperre);
    Satz* eintrag = finde(kanal, satz);
    if (eintrag == nullptr) {
        // Dropping a quarter at once spreads the cost of rebuilding the index: with a limit of
        // 400, 300 records stay and the next 100 new ones need no rebuild.
        if (m_saetze.size() >= hoechstens) {
            m_saetze.erase(m_saetze.begin(),
                           m_saetze.begin() + static_cast<std::ptrdiff_t>(m_saetze.size() / 4));
            // Erasing at the front shifts every position, so the old index entries would point at
            // the wrong sentences.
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
        // The size before push_back is the position the new record is about to get.
        m_index[schluessel(kanal, satz)] = m_saetze.size();
        m_saetze.push_back(std::move(neu));
        // Taken after push_back, which may move the whole vector to new memory.
        eintrag = &m_saetze.back();
    }
    aenderung(*eintrag);
    bewerte(*eintrag);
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
    // The entry is complete before the lock is taken, so under concurrent calls the list follows
    // the order of locking and not strictly that of zeit.
    std::lock_guard lock(sperre);
    m_wechsel.push_back(std::move(wechsel));
}

void SatzProtokoll::notiereRueck(std::string_view kanal, std::int64_t satz,
                                 const std::optional<std::string>& text) {
    std::lock_guard lock(sperre);
    Satz* eintrag = finde(kanal, satz);
    // A result for an unknown sentence is dropped and creates no record.
    if (eintrag == nullptr) return;
    // A score needs both texts. Without a back-translation or a source text the attempt counts as
    // "verworfen".
    if (text && eintrag->textQuelle) {
        eintrag->rueckChrf = bewertet(*text, *eintrag->textQuelle);
        eintrag->textRueck = *text;
        eintrag->rueck = "ok";
    } else {
        eintrag->rueck = "verworfen";
    }
    nurEndlich(*eintrag);
    // rueckChrf feeds the class, so the class has to be chosen again after it changes.
    eintrag->zeichen = zeichenFuer(*eintrag, m_pruefen);
}

void SatzProtokoll::notiereVergleichsWoerter(std::string_view kanal, const std::string& name,
                                             const std::vector<ErkanntesWort>& woerter) {
    std::lock_guard lock(sperre);
    std::vector<ErkanntesWort>& liste = m_vergleichsWoerter[std::string(kanal)];
    liste.insert(liste.end(), woerter.begin(), woerter.end());
    if (!liste.empty()) {
        // Measured from the last word appended, so words must arrive in order of time. With a
        // window of 60 seconds and a last word at 100, words before 40 are dropped.
        const double grenze = liste.back().eu - vergleichsFensterS;
        std::erase_if(liste, [&](const ErkanntesWort& wort) { return wort.eu < grenze; });
    }
    // Kept so that notiereVergleich can repeat the assignment later without new words. A channel
    // has one name at a time, the latest.
    m_vergleichsName[std::string(kanal)] = name;
    verteileVergleich(std::string(kanal), name);
}

// Repeats the assignment with the words already there, which matters when a sentence gets its
// bounds or its source text after the comparison words came in.
void SatzProtokoll::notiereVergleich(std::string_view kanal) {
    std::lock_guard lock(sperre);
    const auto name = m_vergleichsName.find(kanal);
    if (name == m_vergleichsName.end()) return;
    verteileVergleich(std::string(kanal), name->second);
}

// The caller must hold sperre. Each sentence's text is built from the whole word list and replaces
// the previous one, so repeated calls do not double any words.
void SatzProtokoll::verteileVergleich(const std::string& kanal, const std::string& name) {
    const auto woerter = m_vergleichsWoerter.find(kanal);
    if (woerter == m_vergleichsWoerter.end()) return;
    int gezaehlt = 0;
    for (auto it = m_saetze.rbegin(); it != m_saetze.rend(); ++it) {
        if (it->kanal != kanal) continue;
        // Counts this channel's records only, including those without bounds, and so limits the
        // work on a long log.
        if (++gezaehlt > vergleichSaetze) break;
        if (!it->euVon || !it->euBis) continue;
        std::string text;
        for (const ErkanntesWort& wort : woerter->second) {
            // The margins of neighbours may overlap: with one sentence ending at 12.0 and the next
            // starting at 12.5, a word at 12.3 goes to both.
            if (wort.eu < *it->euVon - vergleichVorS || wort.eu > *it->euBis + vergleichNachS) {
                continue;
            }
            if (!text.empty()) text += ' ';
            text += wort.w;
        }
        // Without a matching word the earlier comparison stays, for instance when its words have
        // since left the window.
        if (text.empty()) continue;
        it->vergleichErkennen = name;
        if (it->textQuelle) it->vergleichErkennenChrf = bewertet(text, *it->textQuelle);
        // Moved only after scoring, as the move gives the text away.
        it->textVergleichErkennen = std::move(text);
        nurEndlich(it->vergleichErkennenChrf);
    }
}

std::filesystem::path SatzProtokoll::journal(const std::filesystem::path& datei) {
    std::filesystem::path pfad = datei;
    // += extends the file name itself, where /= would add a folder level: "a.jsonl" becomes
    // "a.jsonl.offen".
    pfad += ".offen";
    return pfad;
}

base::Expected<void, std::string> SatzProtokoll::haengeAn(const std::filesystem::path& datei,
                                                          std::string_view zeilen) {
    // The error number is a parameter so that errno is read at the call, before building the
    // message can change it.
    const auto fehler = [&](const char* schritt, int nummer) {
        return base::unexpected(std::string(schritt) + " " + datei.string() + ": " +
                                std::strerror(nummer));
    };
    if (datei.has_parent_path()) {
        if (const std::error_code ordner = base::createPrivateFolders(datei.parent_path())) {
            return fehler("Ordner", ordner.value());
        }
    }
    // O_APPEND and no O_TRUNC: a file that exists keeps every earlier run's lines.
    base::UniqueFd fd(::open(datei.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!fd) return fehler("Öffnen", errno);
    std::size_t geschrieben = 0;
    // write may take fewer bytes than offered: after 60 of 100 the next round offers the remaining
    // 40. An interrupted call is simply repeated.
    while (geschrieben < zeilen.size()) {
        const ssize_t n =
            ::write(fd.get(), zeilen.data() + geschrieben, zeilen.size() - geschrieben);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fehler("Schreiben", errno);
        // Reported as an error because retrying a write that makes no progress could loop forever.
        if (n == 0) return fehler("Schreiben", EIO);
        geschrieben += static_cast<std::size_t>(n);
    }
    // Closed by hand because close can report a late write error. release gives up ownership
    // first, so the descriptor is not closed a second time.
    if (::close(fd.release()) != 0) return fehler("Schließen", errno);
    return {};
}

SatzProtokoll::Genommen SatzProtokoll::nimmFertige(double bis, double alterS) {
    Genommen genommen;
    // Counted under the same lock as the copying, so the order of stand is the order of the
    // pictures taken. The caller must hold sperre.
    genommen.stand = ++m_genommen;
    for (Satz& satz : m_saetze) {
        // A record without zeit is neither due nor put in the journal. One already taken is
        // skipped, so changes after a successful write stay in memory.
        if (satz.geschrieben || !satz.zeit) continue;
        // Strictly older: with bis 100 and alterS 30, a record from 69 is due and one from 70
        // still waits.
        if (bis - *satz.zeit > alterS) {
            // Set before anything is on disk, so a second write running meanwhile does not take
            // the record too. schreibe resets it if the append fails.
            satz.geschrieben = true;
            genommen.fertig.push_back(satz);
        } else {
            genommen.offen.push_back(satz);
        }
    }
    return genommen;
}

// Takes its own copies, because it strips and moves them while schreibe still needs the channel
// and number of each record in genommen.fertig.
std::string SatzProtokoll::zeilenFuer(std::vector<Satz> saetze) const {
    std::string zeilen;
    for (Satz& satz : saetze) {
        if (!m_texte) satz.ohneTexte();
        // Numbers are made finite on every change, so this only guards.
        const auto text = zeilenText(Zeile{.lauf = m_lauf, .satz = std::move(satz)});
        if (!text) continue;
        zeilen += *text;
        zeilen += '\n';
    }
    return zeilen;
}

std::string SatzProtokoll::leseAltesJournal() const {
    // A journal that cannot be read, such as one that does not exist, counts as empty.
    const auto inhalt = base::readFile(journal(*m_datei));
    if (!inhalt) return {};
    const std::string_view text(reinterpret_cast<const char*>(inhalt->data()), inhalt->size());
    std::string zeilen;
    std::size_t uebersprungen = 0;
    std::size_t anfang = 0;
    while (anfang < text.size()) {
        // A last line without a line break ends at the end of the text; anfang then lies beyond it
        // and the loop stops.
        const std::size_t ende = std::min(text.find('\n', anfang), text.size());
        const std::string_view zeile = text.substr(anfang, ende - anfang);
        anfang = ende + 1;
        if (zeile.empty()) continue;
        // A process killed while replacing never leaves a torn journal, but a full disk can.
        const auto json = base::parseJson(zeile);
        std::optional<std::string> neu;
        if (json) {
            base::DecodeContext context;
            const auto gelesen = decodeZeile(*json, context);
            // Encoded again from the decoded record, so each line keeps the lauf of the run that
            // made it, and only the keys known here survive.
            if (gelesen) neu = zeilenText(*gelesen);
        }
        if (!neu) {
            ++uebersprungen;
            continue;
        }
        zeilen += *neu;
        zeilen += '\n';
    }
    if (uebersprungen > 0) {
        log.notice("Satzprotokoll: %ld unlesbare Zeilen im Journal übersprungen",
                   static_cast<long>(uebersprungen));
    }
    return zeilen;
}

// The caller must hold dateiSperre. The result tells whether the due records reached the file and
// says nothing about the journal.
bool SatzProtokoll::schreibeDatei(const Genommen& genommen) {
    if (!m_altesJournalGelesen) {
        // Has to happen before the first journal is written below, which would replace the earlier
        // process's lines.
        m_nachtrag = leseAltesJournal();
        m_altesJournalGelesen = true;
        m_journalDa = std::filesystem::exists(journal(*m_datei));
    }
    const std::string zeilen = zeilenFuer(genommen.fertig);
    bool gut = true;
    if (!m_nachtrag.empty() || !zeilen.empty()) {
        // The older lines go first. They leave m_nachtrag only after a successful append; until
        // then each new journal carries them on.
        const auto angehaengt = m_anhaengen(*m_datei, m_nachtrag + zeilen);
        if (angehaengt) {
            m_nachtrag.clear();
            m_fehlerGemeldet = false;
        } else {
            gut = false;
            // One message per series of failures; the next successful append arms it again.
            if (!m_fehlerGemeldet) {
                log.error("Satzprotokoll nicht geschrieben: %{public}s", angehaengt.error());
                m_fehlerGemeldet = true;
            }
        }
    }
    // A write that took its records before another's must not put back that one's picture.
    if (genommen.stand < m_journalStand) return gut;
    // If takes 1 and 2 reach the file in reverse order, 2 is noted here first and 1 then leaves
    // the newer journal alone, though its own lines were still appended.
    m_journalStand = genommen.stand;
    // What a kill now would lose: lines not in the file and records not due yet.
    const std::string inhalt =
        m_nachtrag + (gut ? std::string() : zeilen) + zeilenFuer(genommen.offen);
    const std::filesystem::path pfad = journal(*m_datei);
    // Nothing is outstanding, so the journal goes away; left in place, its lines would be appended
    // again by the next process.
    if (inhalt.empty()) {
        if (m_journalDa) {
            std::error_code ignoriert;
            std::filesystem::remove(pfad, ignoriert);
            m_journalDa = false;
        }
        return gut;
    }
    // The journal is the safety net only; the log reports its own failures above.
    if (base::writeFileAtomically(pfad, std::string_view(inhalt))) m_journalDa = true;
    return gut;
}

// The two locks are held one after the other and not together, so recording sentences does not
// wait for the disk.
void SatzProtokoll::schreibe(double bis, double alterS) {
    if (!m_datei) return;
    Genommen genommen;
    {
        std::lock_guard lock(sperre);
        genommen = nimmFertige(bis, alterS);
    }
    bool gut = true;
    {
        std::lock_guard lock(dateiSperre);
        gut = schreibeDatei(genommen);
    }
    if (gut) return;
    // The next write retries them, with whatever they received meanwhile.
    std::lock_guard lock(sperre);
    for (const Satz& satz : genommen.fertig) {
        // Looked up again by key, because positions may have shifted or the record may have been
        // dropped while no lock was held.
        if (Satz* eintrag = finde(satz.kanal, satz.satz)) eintrag->geschrieben = false;
    }
}

// Returns a copy made under the lock, as a reference would be read while other threads change or
// trim the list.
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

// ordered_json keeps the order of insertion, so the lines have a stable key order. The sentence
// bounds and the written mark are not encoded and are therefore missing from a decoded record.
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
    optional(json, "rueck_chrf", satz.rueckChrf);
    json["rueck"] = satz.rueck;
    json["zeichen"] = satz.zeichen;
    json["markiert"] = satz.markiert;
    datum(json, "markiert_um", satz.markiertUm);
    optional(json, "vergleich_erkennen", satz.vergleichErkennen);
    optional(json, "vergleich_erkennen_chrf", satz.vergleichErkennenChrf);
    optional(json, "vergleich_uebersetzen", satz.vergleichUebersetzen);
    optional(json, "vergleich_uebersetzen_chrf", satz.vergleichUebersetzenChrf);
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

nlohmann::ordered_json SatzProtokoll::encode(const Zeile& zeile) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["lauf"] = zeile.lauf;
    json["satz"] = encode(zeile.satz);
    return json;
}

// Gives the text without a line break, which the callers add, or nothing if the record cannot be
// encoded.
std::optional<std::string> SatzProtokoll::zeilenText(const Zeile& zeile) {
    auto text = base::encodeProtocol(encode(zeile));
    if (!text) return std::nullopt;
    return std::move(text).value();
}

// The required keys are those encode writes unconditionally, the optional ones those it may leave
// out. Making another key required would turn journal lines without it into skipped ones.
base::Decoded<SatzProtokoll::Satz> SatzProtokoll::decodeSatz(const nlohmann::json& json,
                                                             base::DecodeContext& context) {
    Leser leser(json, context);
    Satz satz;
    leser.pflicht("kanal", satz.kanal);
    leser.pflicht("richtung", satz.richtung);
    leser.pflicht("quelle", satz.quelle);
    leser.pflicht("ziel", satz.ziel);
    leser.pflicht("satz", satz.satz);
    leser.optional("erkennen", satz.erkennen);
    leser.optional("uebersetzen", satz.uebersetzen);
    leser.optional("vorlesen", satz.vorlesen);
    leser.optionalZeit("zeit", satz.zeit);
    leser.optionalZeit("stimme_beginn", satz.stimmeBeginn);
    leser.pflicht("woerter_quelle", satz.woerterQuelle);
    leser.pflicht("woerter_ziel", satz.woerterZiel);
    leser.optional("asr_ms", satz.asrMs);
    leser.optional("mt_ms", satz.mtMs);
    leser.optional("tts_ms", satz.ttsMs);
    leser.optional("abstand_p50", satz.abstandP50);
    leser.optional("abstand_max", satz.abstandMax);
    leser.optional("sicherheit", satz.sicherheit);
    leser.optional("rueck_chrf", satz.rueckChrf);
    leser.pflicht("rueck", satz.rueck);
    leser.pflicht("zeichen", satz.zeichen);
    leser.pflicht("markiert", satz.markiert);
    leser.optionalZeit("markiert_um", satz.markiertUm);
    leser.optional("vergleich_erkennen", satz.vergleichErkennen);
    leser.optional("vergleich_erkennen_chrf", satz.vergleichErkennenChrf);
    leser.optional("vergleich_uebersetzen", satz.vergleichUebersetzen);
    leser.optional("vergleich_uebersetzen_chrf", satz.vergleichUebersetzenChrf);
    leser.optional("vergleich_mt_ms", satz.vergleichMtMs);
    leser.optional("vergleich_vorlesen", satz.vergleichVorlesen);
    leser.optional("vergleich_tts_ms", satz.vergleichTtsMs);
    leser.optional("begriffe", satz.begriffe);
    leser.optional("begriffe_fehlen", satz.begriffeFehlen);
    leser.optional("text_quelle", satz.textQuelle);
    leser.optional("text_ziel", satz.textZiel);
    leser.optional("text_rueck", satz.textRueck);
    leser.optional("text_vergleich_erkennen", satz.textVergleichErkennen);
    leser.optional("text_vergleich_uebersetzen", satz.textVergleichUebersetzen);
    return leser.ergebnis(std::move(satz));
}

base::Decoded<SatzProtokoll::Wechsel> SatzProtokoll::decodeWechsel(
    const nlohmann::json& json, base::DecodeContext& context) {
    Leser leser(json, context);
    Wechsel wechsel;
    // Required here, unlike in a sentence record, because a change gets its time when it is noted.
    leser.pflichtZeit("zeit", wechsel.zeit);
    leser.pflicht("kanal", wechsel.kanal);
    leser.pflicht("richtung", wechsel.richtung);
    leser.pflicht("stufe", wechsel.stufe);
    leser.optional("von", wechsel.von);
    leser.optional("nach", wechsel.nach);
    leser.pflicht("grund", wechsel.grund);
    return leser.ergebnis(std::move(wechsel));
}

base::Decoded<SatzProtokoll::Zeile> SatzProtokoll::decodeZeile(const nlohmann::json& json,
                                                               base::DecodeContext& context) {
    Leser leser(json, context);
    Zeile zeile;
    leser.pflicht("lauf", zeile.lauf);
    // decodeSatz reports its failures below "satz", and any one of them fails the whole line.
    leser.pflichtRecord("satz", zeile.satz, &SatzProtokoll::decodeSatz);
    return leser.ergebnis(std::move(zeile));
}

}  // namespace tessora
