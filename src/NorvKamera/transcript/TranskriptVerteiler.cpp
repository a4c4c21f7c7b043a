/*
 * Turns recognised sentences into a text file, one after the other in order of arrival. The
 * callbacks made by verbinde stamp a sentence with wall time and post it to the serial queue m_q,
 * where the file, the buffer and the languages are handled without a lock. A sentence that expects
 * a translation waits in m_puffer until that comes, its deadline passes or its source is replaced;
 * the timer started by oeffne catches the deadlines. After each such write the journal is replaced
 * by what still waits. The writer must be owned by a shared_ptr, since posted work holds it
 * weakly.
 */
#include "NorvKamera/transcript/TranskriptVerteiler.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <QCoreApplication>
#include <QLocale>
#include <QString>

#include <unicode/brkiter.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include "NorvKamera/core/SupportFolder.h"
#include "NorvKamera/interpreter/ZudadavizerKanal.h"
#include "NorvKamera/speech/SystemtonQuelle.h"
#include "NorvKamera/transcript/TranskriptJournal.h"
#include "NorvKamera/transcript/TranskriptOrdner.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/SerialQueue.h"
#include "base/Timer.h"

namespace fs = std::filesystem;

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "transkript"};

std::string tr(const char* text, const char* kommentar) {
    return QCoreApplication::translate("TranskriptVerteiler", text, kommentar).toStdString();
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// One ICU formatter shared by every thread; ICU's formatters are not safe to use concurrently.
class GeteiltesFormat {
public:
    // The POSIX locale keeps digits and pattern independent of the user's settings. If ICU refuses
    // the pattern the pointer is dropped and format answers with an empty string.
    explicit GeteiltesFormat(const char* muster) {
        UErrorCode status = U_ZERO_ERROR;
        m_format = std::make_unique<icu::SimpleDateFormat>(
            icu::UnicodeString::fromUTF8(muster), icu::Locale("en_US_POSIX"), status);
        if (U_FAILURE(status)) m_format.reset();
    }

    // ICU counts milliseconds since the epoch, so 1.5 seconds become 1500.
    std::string format(double sekunden) {
        std::lock_guard lock(m_sperre);
        if (!m_format) return {};
        icu::UnicodeString text;
        m_format->format(static_cast<UDate>(sekunden * 1000.0), text);
        return utf8(text);
    }

private:
    std::mutex m_sperre;
    std::unique_ptr<icu::SimpleDateFormat> m_format;
};

// The settings' file errors ("Datei"), so a refused create reads as the rest of the app's.
class DateiKategorie final : public std::error_category {
public:
    const char* name() const noexcept override { return "Datei"; }
    std::string message(int code) const override {
        return describe(static_cast<SupportFileError>(code));
    }
};

// An error_code keeps a pointer to its category and compares by that address, so there must be a
// single object that lives as long as the program.
const std::error_category& dateiKategorie() {
    static const DateiKategorie kategorie;
    return kategorie;
}

}  // namespace

// The inverse of transkriptSprecher; the two spellings must change together.
const char* text(TranskriptSprecher sprecher) {
    return sprecher == TranskriptSprecher::ich ? "ich" : "andere";
}

std::optional<TranskriptSprecher> transkriptSprecher(const std::string& text) {
    if (text == "ich") return TranskriptSprecher::ich;
    if (text == "andere") return TranskriptSprecher::andere;
    return std::nullopt;
}

// ---- buffer ----------------------------------------------------------------------------------

std::vector<TranskriptPuffer::Eintrag> TranskriptPuffer::faellige(double zeit) {
    // Takes only the unbroken run of due entries at the front; one that still waits holds back
    // those behind it, which keeps the file in order. If A waits until 10 and B waits for nothing,
    // time 8 yields none and time 10 yields both.
    std::size_t n = 0;
    while (n < offen.size() && (!offen[n].wartetBis || *offen[n].wartetBis <= zeit)) ++n;
    // The entries are moved out first, so the erase below only removes emptied shells.
    std::vector<Eintrag> faellig(std::make_move_iterator(offen.begin()),
                                 std::make_move_iterator(offen.begin() + static_cast<long>(n)));
    offen.erase(offen.begin(), offen.begin() + static_cast<long>(n));
    return faellig;
}

// Queues a finished line behind the sentences already waiting instead of writing it ahead of them.
// As fertig is set, zeile puts it out unchanged and schreibe does not count it. The result is
// empty while an earlier entry still waits.
std::vector<TranskriptPuffer::Eintrag> TranskriptPuffer::fuegeZeileAn(std::string text,
                                                                       double zeit) {
    offen.push_back(Eintrag{.sprecher = TranskriptSprecher::ich,
                            .satz = -1,
                            .beginn = zeit,
                            .text = {},
                            .uebersetzung = std::nullopt,
                            .wartetBis = std::nullopt,
                            .quelle = 0,
                            .fertig = std::move(text)});
    return faellige(zeit);
}

// Gives up waiting for sources that have been replaced. With laufend holding only 5, an entry of
// source 3 loses its deadline and goes out without translation, while one of source 5 keeps
// waiting.
std::vector<TranskriptPuffer::Eintrag> TranskriptPuffer::loese(
    const std::set<std::int64_t>& laufend, double zeit) {
    for (Eintrag& eintrag : offen) {
        if (eintrag.wartetBis && !laufend.contains(eintrag.quelle)) eintrag.wartetBis.reset();
    }
    return faellige(zeit);
}

std::string TranskriptDateiFehler::beschreibung() const {
    std::string text = code.message();
    if (!pfad.empty()) text += " (" + pfad.string() + ")";
    return text;
}

// ---- writer ----------------------------------------------------------------------------------

struct TranskriptVerteiler::Offen {
    // Not closed by this struct: whoever drops an Offen has to close the descriptor before.
    int fd = -1;
    fs::path url;
    std::unique_ptr<TranskriptJournal> journal;
};

TranskriptVerteiler::TranskriptVerteiler() : TranskriptVerteiler(Umgebung{}) {}

// An empty locale falls back to Qt's default one; it decides the date format and the language
// names in the file.
TranskriptVerteiler::TranskriptVerteiler(Umgebung umgebung)
    : m_uhr(umgebung.uhr ? std::move(umgebung.uhr) : std::make_shared<base::SystemClock>()),
      m_locale(umgebung.locale.empty() ? QLocale().name().toStdString()
                                       : std::move(umgebung.locale)),
      m_ordner(std::move(umgebung.ordner)),
      m_anzahl(std::make_shared<AtomicInt>()),
      m_q(std::make_unique<base::SerialQueue>("software.ombrelon.tessora.transkript")) {}

TranskriptVerteiler::~TranskriptVerteiler() {
    // A file still open stays as it is, without footer; its journal keeps the waiting lines.
    m_q->sync([this] {
        // Torn down on the queue the ticks run on, and before the file, so no tick can meet a
        // half-closed one.
        m_takt.reset();
        if (m_datei && m_datei->fd >= 0) ::close(m_datei->fd);
        m_datei.reset();
    });
    m_q->stop();
}

double TranskriptVerteiler::jetzt() const { return m_uhr->wallTime(); }

// The weak reference keeps queued work from prolonging the writer's life; whatever is still queued
// once it is gone does nothing.
void TranskriptVerteiler::post(std::function<void(TranskriptVerteiler&)> arbeit) {
    m_q->async([schwach = weak_from_this(), arbeit = std::move(arbeit)] {
        if (const auto self = schwach.lock()) arbeit(*self);
    });
}

// The empty block gets its turn after everything posted before it, so on return that work is done.
void TranskriptVerteiler::synchronisiere() {
    m_q->sync([] {});
}

void TranskriptVerteiler::nachtragen() {
    post([](TranskriptVerteiler& v) { TranskriptJournal::nachtragen(v.ordner()); });
}

// Call on m_q only. The new number replaces the speaker's previous one in m_laufend; entries of
// the old source stay in the buffer until aufraeumen or their deadline releases them.
std::int64_t TranskriptVerteiler::neueQuelle(TranskriptSprecher sprecher) {
    ++m_letzteQuelle;
    m_laufend[sprecher] = m_letzteQuelle;
    return m_letzteQuelle;
}

// Waits for the queue once to draw the source number, which the callbacks then carry with each
// sentence. They hold the writer weakly and may therefore outlive it.
TranskriptVerteiler::Rueckrufe TranskriptVerteiler::verbinde(TranskriptSprecher sprecher,
                                                              bool mitUebersetzungen) {
    Rueckrufe rueckrufe;
    m_q->sync([&] { rueckrufe.quelle = neueQuelle(sprecher); });
    const std::int64_t quelle = rueckrufe.quelle;
    const std::weak_ptr<TranskriptVerteiler> schwach = weak_from_this();
    rueckrufe.onSatz = [schwach, sprecher, quelle, mitUebersetzungen](
                           std::int64_t satz, double zeit, const std::string& text) {
        const auto self = schwach.lock();
        if (!self) return;
        // Host seconds into wall time, on the channel's thread while both clocks are close.
        const double beginn = self->m_uhr->wallTime() + (zeit - self->m_uhr->monotonicSeconds());
        self->post([=](TranskriptVerteiler& v) {
            v.nimmSatz(sprecher, satz, text, beginn, mitUebersetzungen, quelle);
        });
    };
    // Left empty otherwise, as sentences of such a source are buffered without a deadline and
    // expect nothing more.
    if (mitUebersetzungen) {
        rueckrufe.onUebersetzt = [schwach, sprecher, quelle](std::int64_t satz,
                                                            const std::string& text) {
            const auto self = schwach.lock();
            if (!self) return;
            self->post([=](TranskriptVerteiler& v) { v.nimmUebersetzung(sprecher, satz, text, quelle); });
        };
    }
    return rueckrufe;
}

// An unknown speaker is logged and the channel keeps the callbacks it had.
void TranskriptVerteiler::anschliessen(ZudadavizerKanal& kanal, const std::string& sprecher,
                                       bool mitUebersetzungen) {
    const std::optional<TranskriptSprecher> wer = transkriptSprecher(sprecher);
    if (!wer) {
        log.error("Transkript: unbekannter Sprecher %{public}s", sprecher);
        return;
    }
    Rueckrufe rueckrufe = verbinde(*wer, mitUebersetzungen);
    kanal.onSatz = std::move(rueckrufe.onSatz);
    if (mitUebersetzungen) kanal.onUebersetzt = std::move(rueckrufe.onUebersetzt);
}

// Applies to sentences taken in from then on; those in the buffer already had the former
// vocabulary applied.
void TranskriptVerteiler::setzeVokabular(const Vokabular& vokabular) {
    post([vokabular](TranskriptVerteiler& v) { v.m_vokabular = vokabular; });
}

fs::path TranskriptVerteiler::ordner() const { return m_ordner ? *m_ordner : transkriptOrdner(); }

// The pair is ordered own, foreign. Repeating the current pair writes nothing, so the controller
// may call this on each pass.
void TranskriptVerteiler::setzeSprachen(const std::string& ich, const std::string& andere) {
    post([ich, andere](TranskriptVerteiler& v) {
        if (!v.m_datei) return;
        const std::pair<std::string, std::string> paar{ich, andere};
        if (v.m_sprachenJetzt == paar) return;
        v.m_sprachenJetzt = paar;
        const double zeit = v.jetzt();
        v.schreibeFaellige(v.m_puffer.fuegeZeileAn(v.sprachenWechsel(zeit, ich, andere), zeit));
    });
}

// Meant to follow a change of run: sources that are no longer the latest of their speaker are not
// waited for any longer.
void TranskriptVerteiler::aufraeumen() {
    post([](TranskriptVerteiler& v) {
        std::set<std::int64_t> laufend;
        for (const auto& [sprecher, quelle] : v.m_laufend) laufend.insert(quelle);
        v.schreibeFaellige(v.m_puffer.loese(laufend, v.jetzt()));
    });
}

// Does by hand what the timer does at each tick.
void TranskriptVerteiler::takte() {
    post([](TranskriptVerteiler& v) {
        if (v.m_datei) v.schreibeFaellige(v.m_puffer.faellige(v.jetzt()));
    });
}

// Readable from any thread without going through the queue. Relaxed order is enough because the
// number guards no other data.
std::int64_t TranskriptVerteiler::anzahl() const {
    return m_anzahl->v.load(std::memory_order_relaxed);
}

// Without an open file the sentence is dropped, so a source may stay connected between
// transcripts.
void TranskriptVerteiler::nimmSatz(TranskriptSprecher sprecher, std::int64_t satz,
                                   const std::string& text, double beginn,
                                   bool mitUebersetzungen, std::int64_t quelle) {
    if (!m_datei) return;
    // Unset until the first file is opened; the vocabulary then gets no language to go by.
    std::optional<std::string> sprache;
    if (m_sprachenJetzt) {
        sprache = sprecher == TranskriptSprecher::andere ? m_sprachenJetzt->second
                                                         : m_sprachenJetzt->first;
    }
    // The deadline counts from the arrival here and not from beginn, so a sentence recognised late
    // still gets its full warteS.
    const double zeit = jetzt();
    m_puffer.offen.push_back(TranskriptPuffer::Eintrag{
        .sprecher = sprecher,
        .satz = satz,
        .beginn = beginn,
        .text = m_vokabular.anwenden(text, sprache),
        .uebersetzung = std::nullopt,
        .wartetBis = mitUebersetzungen ? std::optional<double>(zeit + warteS) : std::nullopt,
        .quelle = quelle,
        .fertig = std::nullopt});
    // A sentence that needs no translation goes out at once, unless an earlier one is still
    // waiting.
    schreibeFaellige(m_puffer.faellige(zeit));
}

// The source is compared along with speaker and number, so a sentence number used again by a later
// source cannot catch a foreign translation. One that comes after its sentence was written finds
// no entry and is dropped.
void TranskriptVerteiler::nimmUebersetzung(TranskriptSprecher sprecher, std::int64_t satz,
                                           const std::string& text, std::int64_t quelle) {
    if (!m_datei) return;
    for (TranskriptPuffer::Eintrag& eintrag : m_puffer.offen) {
        if (eintrag.sprecher == sprecher && eintrag.satz == satz && eintrag.quelle == quelle &&
            eintrag.wartetBis) {
            eintrag.uebersetzung = text;
            eintrag.wartetBis.reset();
            break;
        }
    }
    schreibeFaellige(m_puffer.faellige(jetzt()));
}

// The file comes first and the journal second: a kill in between leaves the lines in both places
// rather than in neither.
void TranskriptVerteiler::schreibeFaellige(std::vector<TranskriptPuffer::Eintrag> faellig) {
    schreibe(faellig);
    if (m_datei && m_datei->journal) m_datei->journal->ersetze(m_puffer.offen);
}

// Joins the batch into one string and counts the sentences, not the language lines. The count is
// raised only after the write succeeded, so it never runs ahead of the file.
void TranskriptVerteiler::schreibe(const std::vector<TranskriptPuffer::Eintrag>& eintraege) {
    if (!m_datei || eintraege.empty()) return;
    std::string bytes;
    std::int64_t saetze = 0;
    for (const TranskriptPuffer::Eintrag& eintrag : eintraege) {
        bytes += zeile(eintrag);
        if (!eintrag.fertig) ++saetze;
    }
    if (!TranskriptJournal::schreibeAlles(m_datei->fd, bytes)) {
        log.error("Transkript: Zeile nicht geschrieben: %{public}s", std::strerror(errno));
        return;
    }
    m_geschrieben += saetze;
    m_anzahl->v.store(m_geschrieben, std::memory_order_relaxed);
}

// Runs wholly on the queue while the caller waits, so sentences posted afterwards find the file
// ready. Any failure leaves no file open, since the previous one is closed first.
base::Expected<fs::path, TranskriptDateiFehler> TranskriptVerteiler::oeffne(
    const fs::path& ordner, double erstellt, const std::string& kopf, const std::string& ich,
    const std::string& andere) {
    std::optional<base::Expected<fs::path, TranskriptDateiFehler>> ergebnis;
    const bool lief = m_q->sync([&] {
        // A transcript still open ends here without a footer; this also stops its timer.
        schliesseHier(std::nullopt);
        std::error_code fehler;
        fs::create_directories(ordner, fehler);
        if (fehler) {
            ergebnis = base::unexpected(TranskriptDateiFehler{fehler, ordner});
            return;
        }
        int fd = -1;
        fs::path url;
        // O_EXCL makes the test for an existing file and its creation one step, so no earlier
        // transcript is overwritten. Only a taken name leads to the next number; another error
        // ends the search.
        for (int n = 1; n < 10000; ++n) {
            url = ordner / dateiname(erstellt, n);
            fd = ::open(url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
            if (fd >= 0 || errno != EEXIST) break;
        }
        // Refused creation and a failed header are reported alike, with the path that was tried.
        const auto verweigert = [&] {
            ergebnis = base::unexpected(TranskriptDateiFehler{
                std::error_code(static_cast<int>(SupportFileError::fileWriteUnknown),
                                dateiKategorie()),
                url});
        };
        if (fd < 0) {
            verweigert();
            return;
        }
        // A file without its header is of no use, so it is removed again before the error is
        // returned.
        if (!TranskriptJournal::schreibeAlles(fd, kopf)) {
            ::close(fd);
            ::unlink(url.c_str());
            verweigert();
            return;
        }
        // From here on m_datei holds the descriptor, and schliesseHier or the destructor closes
        // it.
        m_datei = std::make_unique<Offen>(Offen{fd, url, std::make_unique<TranskriptJournal>(url)});
        m_geschrieben = 0;
        // The header already names this pair, so a following setzeSprachen with the same languages
        // adds no line.
        m_sprachenJetzt = std::make_pair(ich, andere);
        m_anzahl->v.store(0, std::memory_order_relaxed);
        m_puffer.offen.clear();
        // Needed for deadlines that pass while nobody speaks, when no new sentence would push the
        // waiting ones out. The ticks arrive on m_q and may touch the file directly.
        m_takt = std::make_unique<base::Timer>(
            *m_q, base::Timer::Params{.interval = taktS, .leeway = 0},
            [schwach = weak_from_this()] {
                const auto self = schwach.lock();
                if (self && self->m_datei) self->schreibeFaellige(self->m_puffer.faellige(self->jetzt()));
            });
        m_takt->start();
        log.notice("Transkript an: %{public}s", url.filename().string());
        ergebnis = url;
    });
    // Reached when the queue did not run the block.
    if (!lief || !ergebnis) {
        return base::unexpected(TranskriptDateiFehler{
            std::make_error_code(std::errc::operation_canceled), ordner});
    }
    return std::move(*ergebnis);
}

// Without ende no footer is written. The path comes back only if the file holds at least one
// sentence.
std::optional<fs::path> TranskriptVerteiler::schliesse(std::optional<double> ende) {
    std::optional<fs::path> ergebnis;
    m_q->sync([&] { ergebnis = schliesseHier(ende); });
    return ergebnis;
}

// Call on m_q only; with no open file it merely drops the timer.
std::optional<fs::path> TranskriptVerteiler::schliesseHier(std::optional<double> ende) {
    m_takt.reset();
    if (!m_datei) return std::nullopt;
    // Everything still waiting goes out now, whatever its deadline, and sentences whose
    // translation is missing are written without it.
    std::vector<TranskriptPuffer::Eintrag> rest = std::move(m_puffer.offen);
    m_puffer.offen.clear();
    schreibe(rest);
    if (ende && m_geschrieben > 0) TranskriptJournal::schreibeAlles(m_datei->fd, fusszeile(*ende));
    ::close(m_datei->fd);
    const fs::path url = m_datei->url;
    // Only after the rest has been written, because until then the journal is the second copy of
    // those lines.
    m_datei->journal->entferne();
    m_datei.reset();
    log.notice("Transkript aus: %ld Sätze", static_cast<long>(m_geschrieben));
    // A transcript without sentences is deleted, even if it holds a header and language lines.
    if (m_geschrieben > 0) return url;
    ::unlink(url.c_str());
    return std::nullopt;
}

// ---- texts -----------------------------------------------------------------------------------

std::string TranskriptVerteiler::uhrzeit(double zeit) {
    // Built on first use and then shared by all callers; the class's lock keeps their calls apart.
    static GeteiltesFormat format("HH:mm:ss");
    return format.format(zeit);
}

std::string TranskriptVerteiler::stempel(double zeit) {
    // A full stop instead of a colon between hour and minute, as some file systems refuse colons:
    // 14:05 becomes 14.05.
    static GeteiltesFormat format("yyyy-MM-dd HH.mm");
    return format.format(zeit);
}

// The name of the language as written in the display locale, with capitals: en shown in fr_FR is
// anglais and becomes Anglais. ICU answers with the code itself when it knows no name, and that is
// returned unchanged.
std::string TranskriptVerteiler::sprachName(const std::string& code, const std::string& locale) {
    const icu::Locale sprache(code.c_str());
    const icu::Locale anzeige(locale.c_str());
    icu::UnicodeString name;
    sprache.getDisplayLanguage(anzeige, name);
    if (name.isEmpty() || utf8(name) == code) return code;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> woerter(
        icu::BreakIterator::createWordInstance(anzeige, status));
    // Without word boundaries the name is still usable, only not capitalised.
    if (U_FAILURE(status)) return utf8(name);
    name.toTitle(woerter.get(), anzeige);
    return utf8(name);
}

// Both names go in with a single arg call, so a percent sign in the first cannot be taken for the
// second placeholder.
std::string TranskriptVerteiler::sprachenZeile(const std::string& ich,
                                               const std::string& andere) const {
    return QCoreApplication::translate(
               "TranskriptVerteiler", "Sprachen – Ich: %1, Andere: %2",
               "Transkript-Datei: Sprachen der Erkennung, je mit den Namen der Sprecher")
        .arg(QString::fromStdString(sprachName(ich, m_locale)),
             QString::fromStdString(sprachName(andere, m_locale)))
        .toStdString();
}

// Reads only m_locale, not the state kept on the queue, so the controller can build the header on
// its own thread before oeffne.
std::string TranskriptVerteiler::kopf(double erstellt, const std::string& ich,
                                      const std::string& andere, double bestaetigt) const {
    std::string datum;
    {
        std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
            icu::DateFormat::kLong, icu::DateFormat::kShort, icu::Locale(m_locale.c_str())));
        // If ICU offers no format the date stays empty and the header is written all the same.
        if (format) {
            icu::UnicodeString text;
            format->format(static_cast<UDate>(erstellt * 1000.0), text);
            datum = utf8(text);
        }
    }
    return tr("Tessora – Transkript vom ", "Erste Zeile der Transkript-Datei; Datum und Uhrzeit") +
           datum + "\n" + sprachenZeile(ich, andere) + "\n" +
           tr("Hinweis an die Teilnehmer bestätigt um ",
              "Transkript-Datei: Uhrzeit, zu der der Nutzer bestätigt hat, dass er die "
              "Teilnehmer informiert") +
           uhrzeit(bestaetigt) + ".\n" +
           tr("Automatisch erkannt, kann Fehler enthalten.", "Transkript-Datei: Hinweis im Kopf") +
           "\n\n";
}

// The blank lines before and after set the change apart from the sentences; the text goes through
// the buffer as a finished line.
std::string TranskriptVerteiler::sprachenWechsel(double zeit, const std::string& ich,
                                                 const std::string& andere) const {
    return "\n[" + uhrzeit(zeit) + "] " + sprachenZeile(ich, andere) + "\n\n";
}

std::string TranskriptVerteiler::fusszeile(double ende) {
    return "\n" +
           QCoreApplication::translate("TranskriptVerteiler", "Ende um %1.",
                                       "Letzte Zeile der Transkript-Datei; Uhrzeit")
               .arg(QString::fromStdString(uhrzeit(ende)))
               .toStdString() +
           "\n";
}

// A finished line brings its own line breaks and is passed on as it is. A sentence becomes, for
// example, [14:05:09] Ich: Hallo, with the translation on a second line if there is one.
std::string TranskriptVerteiler::zeile(const TranskriptPuffer::Eintrag& eintrag) {
    if (eintrag.fertig) return *eintrag.fertig;
    const std::string sprecher = eintrag.sprecher == TranskriptSprecher::ich
                                     ? tr("Ich", "Transkript: Sprecher, der Nutzer selbst")
                                     : tr("Andere", "Transkript: Sprecher, die anderen im Call");
    std::string text = "[" + uhrzeit(eintrag.beginn) + "] " + sprecher + ": " + eintrag.text;
    // Eleven blanks: the width of "[HH:mm:ss] ", so the arrow stands under the speaker.
    if (eintrag.uebersetzung) text += "\n           → " + *eintrag.uebersetzung;
    return text + "\n";
}

// The stamp stops at the minute, so two transcripts begun within the same one share a base name;
// the first gets no number, the second (2).
std::string TranskriptVerteiler::dateiname(double erstellt, int n) {
    const std::string basis =
        QCoreApplication::translate("TranskriptVerteiler", "Transkript %1",
                                    "Dateiname ohne Endung; Datum und Uhrzeit")
            .arg(QString::fromStdString(stempel(erstellt)))
            .toStdString();
    // The base name holds a full stop between hour and minute, so the number goes before the
    // extension that is known, never before the last dot.
    if (n <= 1) return basis + ".txt";
    return basis + " (" + std::to_string(n) + ").txt";
}

}  // namespace tessora
