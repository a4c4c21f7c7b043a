// The recogniser on the system's speech analyser; see AppleErkenner.h.
#include "NorvKamera/speech/AppleErkenner.h"

#include <cmath>
#include <condition_variable>

#include <QCoroTask>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "NorvKamera/speech/PocketsphinxAnalyse.h"

namespace tessora {

namespace {

// Samples per second; 1.5 s of stream time is sample 24000.
constexpr double rate = 16000;

bool istLeer(char c) { return c == ' ' || c == '\t'; }

// Takes the untrimmed run: leading white space is what tells baue that a new word begins.
bool beginntMitLeerraum(const std::string& text) {
    if (text.empty()) return false;
    const char c = text.front();
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimme(const std::string& text) {
    std::size_t anfang = 0;
    std::size_t ende = text.size();
    while (anfang < ende && istLeer(text[anfang])) ++anfang;
    while (ende > anfang && istLeer(text[ende - 1])) --ende;
    return text.substr(anfang, ende - anfang);
}

// True for ICU's punctuation and symbol categories; letters, digits, combining marks and blanks
// give false.
bool istZeichen(UChar32 c) {
    switch (u_charType(c)) {
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
        return true;
    default:
        return false;
    }
}

// Whether `text` keeps anything once punctuation and symbols are cut from both ends: true when
// any code point is neither.
bool hatKern(const std::string& text) {
    const auto* zeichen = reinterpret_cast<const uint8_t*>(text.data());
    const auto laenge = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < laenge;) {
        UChar32 c = 0;
        // U8_NEXT moves i on and sets c negative for malformed UTF-8; such bytes count as core, so
        // the text is kept as a word.
        U8_NEXT(zeichen, i, laenge, c);
        if (c < 0 || !istZeichen(c)) return true;
    }
    return false;
}

// Where the start task waits for the main thread's reservation step.
struct Reservierung {
    std::mutex sperre;
    std::condition_variable signal;
    bool fertig = false;
    std::optional<std::string> fehler;

    // fertig and fehler change under the lock, so the waiter sees both or neither.
    void melde(std::optional<std::string> text) {
        {
            const std::lock_guard lock(sperre);
            fertig = true;
            fehler = std::move(text);
        }
        signal.notify_all();
    }
};

// Main thread: the reservation step of a starting recogniser.
QCoro::Task<void> sichereAufHauptthread(std::shared_ptr<SprachReservierung> reservierung,
                                        std::string locale,
                                        std::shared_ptr<Reservierung> warten) {
    // The parameters are taken by value: the coroutine frame keeps the reservation and the waiting
    // slot alive across both suspensions.
    QCoro::Task<void>& letzte = SprachReservierung::letzteAufgabe();
    if (!letzte.isReady()) co_await letzte;
    const auto ergebnis = co_await reservierung->sichere(std::move(locale));
    warten->melde(ergebnis ? std::nullopt
                           : std::optional(SprachReservierung::meldung(ergebnis.error())));
}

// The stream index of a time, when it is one (finite, 0 … 2^63 samples).
std::optional<std::int64_t> streamIndex(double sekunden) {
    const double proben = sekunden * rate;
    // The bound lies just below 2^63 (about 9.223e18), because converting a larger double to int64
    // is undefined. The cast cuts the fraction: 0.50005 s is 800.8 samples, index 800.
    if (!std::isfinite(proben) || proben < 0 || proben >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(proben);
}

}  // namespace

// The recogniser stores a reference to its clock, so the default one has to live as long as the
// process.
const base::Clock& AppleErkenner::systemUhr() {
    static const base::SystemClock uhr;
    return uhr;
}

std::shared_ptr<AppleErkenner> AppleErkenner::erstelle(std::string name, std::string art,
                                                       std::string quelle,
                                                       std::optional<std::string> locale,
                                                       AnalyseFabrik fabrik, const base::Clock& uhr,
                                                       std::shared_ptr<SprachReservierung> reservierung) {
    // An empty locale counts as none given: quelle "de" with locale "" yields "de". This copy must
    // be taken before quelle is moved below.
    std::string gewaehlt = locale && !locale->empty() ? *locale : quelle;
    if (!fabrik) {
        fabrik = [](const std::string& name) -> std::shared_ptr<Sprachanalyse> {
            return std::make_shared<PocketsphinxAnalyse>(name);
        };
    }
    return std::shared_ptr<AppleErkenner>(new AppleErkenner(std::move(name), std::move(art),
                                                            std::move(quelle), std::move(gewaehlt),
                                                            std::move(fabrik), uhr,
                                                            std::move(reservierung)));
}

// The base is initialised first, so kennung is built from art and locale before the members take
// them by move: "apple-sprache" with "de_DE" becomes "Systemerkennung de_DE".
AppleErkenner::AppleErkenner(std::string name, std::string art, std::string quelle,
                             std::string locale, AnalyseFabrik fabrik, const base::Clock& uhr,
                             std::shared_ptr<SprachReservierung> reservierung)
    : AppleBaustein<ErkennenBaustein>(
          std::move(name),
          (art == "apple-sprache" ? "Systemerkennung " : "Systemdiktat ") + locale),
      m_art(std::move(art)),
      m_quelle(std::move(quelle)),
      m_locale(std::move(locale)),
      m_fabrik(std::move(fabrik)),
      m_reservierung(std::move(reservierung)),
      m_clock(uhr),
      m_uhr(uhr) {}

AppleErkenner::~AppleErkenner() {
    // The start task may wait for results; ending the input lets it finish before the base joins.
    std::shared_ptr<Sprachanalyse> analyse;
    {
        const std::lock_guard lock(m_zufuhrSperre);
        analyse = m_analyse;
        m_zufuhr = nullptr;
        m_ende = nullptr;
    }
    // Null when the start ended before it installed an analyser. The call is made after the lock
    // is released.
    if (analyse) analyse->beende();
}

std::int64_t AppleErkenner::gemeldet() const {
    const std::lock_guard lock(m_ergebnisSperre);
    return m_n;
}

// Returns at once; whether the start worked shows later as the state bereit or ausgefallen. A
// repeated call starts no second task.
base::Expected<void, ZudadavizerFehler> AppleErkenner::starte() {
    const std::weak_ptr<AppleBaustein<ErkennenBaustein>> schwach = weak_from_this();
    starteAufgabe("software.ombrelon.tessora.zudadavizer." + name() + ".start",
                  [schwach](const base::CancelToken& abbruch) {
                      const auto block = std::static_pointer_cast<AppleErkenner>(schwach.lock());
                      // block is a strong reference while laufe runs. If it ends up being the last
                      // one, the destructor runs on this very thread, and the base detaches the
                      // thread instead of joining it.
                      if (block) block->laufe(abbruch);
                  });
    return {};
}

void AppleErkenner::scheitere(const std::string& text) {
    setzeZustand(BausteinZustand::ausgefallen(text));
}

// The start thread's whole work: check the engine, secure the locale, prepare, open the feed, then
// report results until there are no more. The cancel checks between the steps return without a
// failure, so a stopped block does not go on preparing.
void AppleErkenner::laufe(const base::CancelToken& abbruch) {
    const double beginn = m_clock.monotonicSeconds();
    const bool allgemein = m_art == "apple-sprache";
    const AnalyseModul modul = allgemein ? AnalyseModul::sprache : AnalyseModul::diktat;
    auto analyse = m_fabrik(name());
    if (!analyse) return scheitere("Systemerkennung nicht verfügbar");
    if (allgemein && !analyse->verfuegbar(modul)) return scheitere("Systemerkennung nicht verfügbar");
    const auto unterstuetzt = analyse->gleichwertigeLocale(modul, m_locale);
    if (!unterstuetzt)
        return scheitere((allgemein ? "Systemerkennung kann " : "Systemdiktat kann ") + m_locale +
                         " nicht");
    if (abbruch.isCancelled()) return;
    const std::string status = analyse->status(modul, *unterstuetzt);
    if (status != "installed")
        return scheitere("Sprachmodell " + m_locale + " nicht installiert (" + status + ")");
    if (m_reservierung) {
        const auto fehler = reserviere(*unterstuetzt, abbruch);
        // A cancelled wait can look like success in the return value, so the token is asked first.
        if (abbruch.isCancelled()) return;
        if (fehler) return scheitere(*fehler);
    }
    const auto format = analyse->besterFormat(modul);
    if (!format) return scheitere("kein Tonformat");
    if (abbruch.isCancelled()) return;
    if (auto fehler = analyse->bereite(modul, *unterstuetzt)) return scheitere(*fehler);
    if (abbruch.isCancelled()) return;

    {
        const std::lock_guard lock(m_zufuhrSperre);
        // Asked again under the lock: stoppe cancels before it takes this lock. Either the cancel
        // is seen here, or stoppe comes later and clears the two functions set below. Without this
        // check a stopped block could open its feed again.
        if (abbruch.isCancelled()) return;
        m_analyse = analyse;
        const bool int16 = format->int16;
        // Held weakly, so the feed functions do not prolong the analyser's life.
        std::weak_ptr<Sprachanalyse> ziel = analyse;
        m_zufuhr = [ziel, int16](const float* proben, std::size_t anzahl, std::int64_t start) {
            const auto analyse = ziel.lock();
            if (!analyse) return;
            AnalyseEingabe eingabe;
            eingabe.start = start;
            if (int16) {
                eingabe.i.resize(anzahl);
                for (std::size_t i = 0; i < anzahl; ++i) eingabe.i[i] = analyseInt16(proben[i]);
            } else {
                eingabe.f.assign(proben, proben + anzahl);
            }
            analyse->gib(std::move(eingabe));
        };
        m_ende = [ziel] {
            if (const auto analyse = ziel.lock()) analyse->beende();
        };
    }
    analyse->starte();
    log.notice("%{public}s: bereit nach %.*f s (%{public}s)", name(), 1,
               m_clock.monotonicSeconds() - beginn, kennung());
    setzeZustand(BausteinZustand::bereit());

    while (auto ergebnis = analyse->naechstes()) {
        if (auto erkennung = baue(*ergebnis)) meldeErkennung(*erkennung);
    }
    analyse->finalisiere();  // a failure here changes nothing
    // Fetches the results still to be had after finalisiere; without this second pass they would
    // go unreported.
    while (auto ergebnis = analyse->naechstes()) {
        if (auto erkennung = baue(*ergebnis)) meldeErkennung(*erkennung);
    }
}

std::optional<std::string> AppleErkenner::reserviere(const std::string& locale,
                                                     const base::CancelToken& abbruch) {
    auto warten = std::make_shared<Reservierung>();
    aufHauptthread([reservierung = m_reservierung, locale, warten] {
        // Runs on by itself; it reports through `warten`, which outlives a start given up.
        sichereAufHauptthread(reservierung, locale, warten);
    });
    // The callback takes the mutex so that its signal cannot fall between the waiter's test and
    // its sleep, which would leave the start task waiting. It is registered before this thread
    // takes the same mutex.
    const auto wecker = abbruch.whenCancelled([warten] {
        const std::lock_guard lock(warten->sperre);
        warten->signal.notify_all();
    });
    std::unique_lock lock(warten->sperre);
    warten->signal.wait(lock, [&] { return warten->fertig || abbruch.isCancelled(); });
    return warten->fehler;
}

// Joins the analyser's runs into words. "Guten" (0.1 to 0.4), " Tag" (0.5 to 0.8) and "." (0.8 to
// 0.9) give "Guten" and "Tag.", the latter still ending at 0.8, since punctuation extends the text
// but not the time.
std::optional<Erkennung> AppleErkenner::baue(const AnalyseErgebnis& ergebnis) {
    std::vector<ErkanntesWort> woerter;
    for (const AnalyseLauf& lauf : ergebnis.laeufe) {
        if (!lauf.von || !lauf.bis) continue;
        const std::string getrimmt = trimme(lauf.text);
        if (getrimmt.empty()) continue;
        const bool kern = hatKern(getrimmt);
        // The first run opens a word even if it is bare punctuation: "¿" followed by "Hola"
        // without a blank becomes "¿Hola", starting at the mark's time and ending at Hola's.
        if (woerter.empty() || (kern && beginntMitLeerraum(lauf.text))) {
            woerter.push_back(ErkanntesWort{getrimmt, *lauf.von, *lauf.bis, 0, lauf.sicherheit});
            continue;
        }
        ErkanntesWort& letztes = woerter.back();
        letztes.w += getrimmt;
        if (kern) letztes.e = *lauf.bis;
        // A joined word is as certain as its weakest run: 0.9 and 0.6 give 0.6. A run without a
        // confidence leaves the value as it was.
        if (lauf.sicherheit)
            letztes.s = letztes.s ? std::min(*letztes.s, *lauf.sicherheit) : *lauf.sicherheit;
    }
    // Leaves before the counter is raised, so a result without words uses up no number.
    if (woerter.empty()) return std::nullopt;

    const double jetzt = m_clock.monotonicSeconds();
    const double bis = std::isfinite(ergebnis.bis) ? ergebnis.bis : woerter.back().e;
    const double seg = std::isfinite(ergebnis.von) ? ergebnis.von : woerter.front().a;
    double rechenS = 0;
    {
        // fuettere writes to this clock on the feeder thread under the same lock.
        const std::lock_guard lock(m_uhr.sperre);
        // A time that is no stream index arrived, as far as anyone can tell, now.
        for (ErkanntesWort& wort : woerter) {
            const auto index = streamIndex(wort.e);
            wort.eu = index ? m_uhr.zeit(*index) : jetzt;
        }
        // The delay between the arrival of the result's last sample and now: arrived at 12.0,
        // reported at 12.4, gives 0.4 s.
        if (const auto index = streamIndex(bis)) rechenS = jetzt - m_uhr.zeit(*index);
    }
    // Written as a negation so that NaN becomes 0 as well as negative values.
    if (!(rechenS > 0)) rechenS = 0;

    std::int64_t n = 0;
    {
        const std::lock_guard lock(m_ergebnisSperre);
        n = ++m_n;
    }
    Erkennung erkennung;
    erkennung.final = ergebnis.final;
    erkennung.n = n;
    erkennung.t = jetzt;
    erkennung.bis = bis;
    erkennung.seg = seg;
    erkennung.rechenS = rechenS;
    double summe = 0;
    int mit = 0;
    for (const auto& wort : woerter) {
        if (!wort.s) continue;
        summe += *wort.s;
        ++mit;
    }
    // The mean covers the words that have a confidence: 0.8, none and 0.6 give 0.7.
    if (mit > 0) erkennung.sicherheit = summe / mit;
    erkennung.woerter = std::move(woerter);
    return erkennung;
}

void AppleErkenner::fuettere(const float* proben, std::int64_t anzahl, double hostZeit) {
    if (anzahl <= 0 || !proben) return;
    const std::lock_guard lock(m_zufuhrSperre);
    // Sound that comes before the feed opens or after stoppe is dropped before it is counted, so
    // stream index 0 is the first sample accepted here.
    if (!m_zufuhr) return;
    {
        const std::lock_guard uhrLock(m_uhr.sperre);
        // The clock and the buffer take the same samples; if one skipped some, the analyser's
        // times would map to wrong arrival times.
        m_uhr.merke(anzahl, hostZeit);
    }
    m_puffer.insert(m_puffer.end(), proben, proben + anzahl);
    // Blocks are gathered, not cut: two of 1024 samples go out together as 2048 with start 0, and
    // the next portion starts at 2048.
    if (m_puffer.size() < portion) return;
    m_zufuhr(m_puffer.data(), m_puffer.size(), m_gefuettert);
    m_gefuettert += static_cast<std::int64_t>(m_puffer.size());
    m_puffer.clear();
}

void AppleErkenner::stoppe() {
    // Must come first: laufe relies on the token being cancelled before m_zufuhrSperre is taken
    // here.
    AppleBaustein<ErkennenBaustein>::stoppe();
    std::function<void()> ende;
    {
        const std::lock_guard lock(m_zufuhrSperre);
        m_zufuhr = nullptr;
        ende = std::move(m_ende);
        // A moved-from std::function has an unspecified content; the explicit null makes a second
        // stoppe find nothing to end.
        m_ende = nullptr;
    }
    if (ende) ende();
}

}  // namespace tessora
