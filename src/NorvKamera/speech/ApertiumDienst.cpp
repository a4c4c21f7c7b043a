/*
 * Translates text through a chain of Apertium command-line programs. Two locales become a mode
 * name, the mode's command line is parsed into stages without a shell, and a session starts the
 * stages with each output feeding the next input. The chain stays up between jobs: masked text
 * goes in with a closing NUL, and the answer is read up to the next NUL and unmasked. A failed job
 * kills the whole chain, and the next job starts it again.
 */
#include "NorvKamera/speech/ApertiumDienst.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <unicode/uloc.h>
#include <unicode/utf8.h>
#include <utility>

#include "base/Log.h"
#include "base/Process.h"

namespace tessora {

namespace fs = std::filesystem;

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "zudadavizer"};

// In a value returned by sprachcodes, iso2 is filled; iso3 and region may be empty, and modusFuer
// then leaves out the names that need them.
struct Sprachcodes {
    std::string iso3;
    std::string iso2;
    std::string region;
};

// "en-US", "en_US" or "en" through ICU; none for what ICU cannot read.
std::optional<Sprachcodes> sprachcodes(const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    char kennung[ULOC_FULLNAME_CAPACITY] = {};
    int32_t gelesen = 0;
    uloc_forLanguageTag(locale.c_str(), kennung, sizeof kennung, &gelesen, &status);
    // ICU can stop early without reporting an error. "en_US" is not a language tag and is not read
    // to its end, so the length check sends it to uloc_canonicalize.
    if (U_FAILURE(status) || gelesen != static_cast<int32_t>(locale.size())) {
        status = U_ZERO_ERROR;
        uloc_canonicalize(locale.c_str(), kennung, sizeof kennung, &status);
        if (U_FAILURE(status)) return std::nullopt;
    }
    Sprachcodes codes;
    codes.iso3 = uloc_getISO3Language(kennung);
    char teil[ULOC_FULLNAME_CAPACITY] = {};
    status = U_ZERO_ERROR;
    uloc_getLanguage(kennung, teil, sizeof teil, &status);
    if (U_SUCCESS(status)) codes.iso2 = teil;
    status = U_ZERO_ERROR;
    teil[0] = '\0';
    uloc_getCountry(kennung, teil, sizeof teil, &status);
    if (U_SUCCESS(status)) codes.region = teil;
    // Every mode name begins with a language, so a locale with a region alone is of no use.
    if (codes.iso2.empty()) return std::nullopt;
    return codes;
}

// Characters that may stand unquoted in a pipeline word. The cast matters where char is signed: a
// UTF-8 byte such as 0xC3 would be negative there and miss the first test.
bool istSchlicht(char zeichen) {
    const auto c = static_cast<unsigned char>(zeichen);
    if (c >= 0x80) return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-_./:,+=@%").find(zeichen) != std::string_view::npos;
}

// One running pipeline. Killed through the pidfds (ChildProcess) after a failed job and
// started again for the next.
class ApertiumSitzung final : public Uebersetzungssitzung {
public:
    ApertiumSitzung(std::string modus, std::vector<ApertiumDienst::Stufe> stufen, bool nachrangig,
                    std::chrono::milliseconds frist)
        : m_modus(std::move(modus)),
          m_stufen(std::move(stufen)),
          m_nachrangig(nachrangig),
          m_frist(frist) {}
    ~ApertiumSitzung() override { beende(); }

    // Starts the stages from left to right and needs at least one, which liesPipeline guarantees.
    // Expects m_kinder to be empty. The first stage gets a pipe that auftrag writes to; each later
    // one reads the output of the stage before it.
    base::Expected<void, std::string> starte() {
        const std::vector<std::string> umgebung = base::copyEnvironment();
        int vorige = -1;
        for (std::size_t i = 0; i < m_stufen.size(); ++i) {
            base::SpawnOptions optionen{
                .executable = m_stufen[i].programm.string(),
                .arguments = m_stufen[i].argumente,
                .environment = umgebung,
                .stdinMode = i == 0 ? base::StreamMode::pipe : base::StreamMode::descriptor,
                .stdinDescriptor = vorige,
                .stdoutMode = base::StreamMode::pipe,
                .stderrMode = base::StreamMode::null,
                .terminateGrace = std::chrono::milliseconds(200)};
            auto kind = base::ChildProcess::spawn(optionen);
            if (!kind) {
                // Ends the stages already started, so that m_kinder holds either the full chain or
                // nothing.
                beende();
                return base::unexpected(m_stufen[i].programm.filename().string() + ": " +
                                        base::describe(kind.error()));
            }
            // The result of the call is ignored: a stage that cannot be moved to batch scheduling
            // still works.
            if (m_nachrangig) {
                // Still our unreaped child: the number cannot name anyone else yet.
                sched_param parameter{};
                ::sched_setscheduler(kind->pid(), SCHED_BATCH, &parameter);
            }
            // The next stage holds its own copy of this read end; ours would keep it open.
            if (!m_kinder.empty()) m_kinder.back().takeStdout().reset();
            // Only borrowed: the descriptor belongs to the child, which moves into m_kinder and
            // keeps it open until the next stage has been spawned.
            vorige = kind->stdoutFd();
            m_kinder.push_back(std::move(*kind));
        }
        // A blocking write of a long text could hang on a full pipe beyond the deadline.
        // Nonblocking, it returns and warte does the waiting. The output end needs no such flag,
        // as it is read only after poll reports it.
        const int eingang = m_kinder.front().stdinFd();
        ::fcntl(eingang, F_SETFL, ::fcntl(eingang, F_GETFL) | O_NONBLOCK);
        m_puffer.clear();
        return {};
    }

    // An empty m_kinder means that the last job failed, so the chain is started again here. A
    // failed job is not repeated; its error goes to the caller.
    base::Expected<std::string, std::string> uebersetze(const std::string& text) override {
        if (m_kinder.empty()) {
            if (auto gestartet = starte(); !gestartet) return base::unexpected(gestartet.error());
        }
        // maskiere turns the text's own NULs into spaces, so the one added here is the only one in
        // the job and marks its end.
        auto ergebnis = auftrag(ApertiumDienst::maskiere(text) + std::string(1, '\0'));
        if (!ergebnis) {
            log.error("Apertium %{public}s: %{public}s; Stufen werden neu gestartet", m_modus,
                      ergebnis.error());
            // An answer that arrived late would otherwise be taken for that of the next job.
            beende();
            return base::unexpected(ergebnis.error());
        }
        return ApertiumDienst::demaskiere(*ergebnis);
    }

private:
    // Waits for `fd` (POLLIN or POLLOUT) while watching every stage's exit. An error text when
    // a stage ended or the job's time ran out.
    base::Expected<void, std::string> warte(int fd, short ereignis,
                                            std::chrono::steady_clock::time_point ende) {
        // Slot 0 is the pipe and slot i the pidfd of stage i - 1. A pidfd becomes readable when
        // its process ends.
        std::vector<pollfd> fds;
        fds.push_back({fd, ereignis, 0});
        for (const base::ChildProcess& kind : m_kinder) fds.push_back({kind.pidfd(), POLLIN, 0});
        for (;;) {
            // Worked out anew on each pass, so interrupted polls do not extend the deadline.
            const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
                ende - std::chrono::steady_clock::now());
            // Less than a full millisecond counts as run out. A negative value must not reach
            // poll, which would then wait without limit.
            if (rest.count() <= 0) return base::unexpected(std::string("Zeitlimit überschritten"));
            const int bereit = ::poll(fds.data(), fds.size(), static_cast<int>(rest.count()));
            if (bereit < 0 && errno == EINTR) continue;
            if (bereit < 0) return base::unexpected(std::string("poll fehlgeschlagen"));
            // Looked at before the pipe, so a job fails once a stage has ended, even if output is
            // waiting.
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents != 0) {
                    return base::unexpected(m_stufen[i - 1].programm.filename().string() +
                                            " beendet");
                }
            }
            // A hang-up or error on the pipe also lands here; the caller's read or write then
            // finds out.
            if (fds[0].revents != 0) return {};
        }
    }

    // Writes the whole input, then collects output up to the NUL. Both halves share one deadline,
    // so slow writing leaves less time for the answer.
    base::Expected<std::string, std::string> auftrag(const std::string& eingabe) {
        const auto ende = std::chrono::steady_clock::now() + m_frist;
        const int eingang = m_kinder.front().stdinFd();
        std::size_t geschrieben = 0;
        while (geschrieben < eingabe.size()) {
            if (auto bereit = warte(eingang, POLLOUT, ende); !bereit)
                return base::unexpected(bereit.error());
            const ssize_t n =
                ::write(eingang, eingabe.data() + geschrieben, eingabe.size() - geschrieben);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return base::unexpected(std::string("Eingabe geschlossen"));
            // A pipe may take only part: of 10000 bytes perhaps 4096, and the next pass goes on
            // from there.
            geschrieben += static_cast<std::size_t>(n);
        }
        const int ausgang = m_kinder.back().stdoutFd();
        for (;;) {
            // The buffer is searched before waiting, since one read can bring the NUL along with
            // other bytes. What follows the NUL stays in the buffer.
            const std::size_t nul = m_puffer.find('\0');
            if (nul != std::string::npos) {
                std::string antwort = m_puffer.substr(0, nul);
                m_puffer.erase(0, nul + 1);
                return antwort;
            }
            if (auto bereit = warte(ausgang, POLLIN, ende); !bereit)
                return base::unexpected(bereit.error());
            char block[4096];
            const ssize_t n = ::read(ausgang, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            // Zero bytes mean the last stage closed its output, so no NUL can come any more.
            if (n <= 0) return base::unexpected(std::string("Ausgabe geschlossen"));
            m_puffer.append(block, static_cast<std::size_t>(n));
        }
    }

    // Signals all stages before waiting for the first, so they wind down together. Also used on a
    // half-started chain, and harmless on an empty one.
    void beende() {
        for (base::ChildProcess& kind : m_kinder) (void)kind.kill();
        for (base::ChildProcess& kind : m_kinder) (void)kind.wait();
        m_kinder.clear();
        m_puffer.clear();
    }

    // Used only in log messages.
    const std::string m_modus;
    const std::vector<ApertiumDienst::Stufe> m_stufen;
    const bool m_nachrangig;
    const std::chrono::milliseconds m_frist;
    // In pipeline order with the same indices as m_stufen; empty means that no chain runs.
    std::vector<base::ChildProcess> m_kinder;
    std::string m_puffer;
};

}  // namespace

// File names without their ending: "eng-spa.mode" gives "eng-spa". A folder that is absent or
// unreadable gives an empty set instead of an exception, and thus no pair.
std::set<std::string> ApertiumDienst::installierteModi(const fs::path& ordner) {
    std::set<std::string> modi;
    std::error_code fehler;
    for (fs::directory_iterator it(ordner, fehler), ende; !fehler && it != ende;
         it.increment(fehler)) {
        if (it->path().extension() == ".mode") modi.insert(it->path().stem().string());
    }
    return modi;
}

// Tries names from the most specific to the most general and takes the first one installed. From
// "en-US" to "es-MX" these are "eng-spa_MX", "eng-spa" and "en-es". The source's region plays no
// part.
std::optional<std::string> ApertiumDienst::modusFuer(const std::string& quellLocale,
                                                     const std::string& zielLocale,
                                                     const std::set<std::string>& modi) {
    const std::optional<Sprachcodes> quelle = sprachcodes(quellLocale);
    const std::optional<Sprachcodes> ziel = sprachcodes(zielLocale);
    if (!quelle || !ziel) return std::nullopt;
    std::vector<std::string> kandidaten;
    if (!quelle->iso3.empty() && !ziel->iso3.empty()) {
        if (!ziel->region.empty())
            kandidaten.push_back(quelle->iso3 + "-" + ziel->iso3 + "_" + ziel->region);
        kandidaten.push_back(quelle->iso3 + "-" + ziel->iso3);
    }
    kandidaten.push_back(quelle->iso2 + "-" + ziel->iso2);
    for (const std::string& kandidat : kandidaten) {
        if (modi.contains(kandidat)) return kandidat;
    }
    return std::nullopt;
}

// Splits a command line into stages and words without a shell. For example, lt-proc 'a b' | tagger
// $1 $2 gives the stages (lt-proc, "a b") and (tagger, -n). Whatever it does not understand makes
// the whole line unreadable rather than being passed on changed.
std::optional<std::vector<std::vector<std::string>>> ApertiumDienst::liesPipeline(
    std::string_view zeile) {
    while (!zeile.empty() && (zeile.back() == '\n' || zeile.back() == '\r')) zeile.remove_suffix(1);
    std::vector<std::vector<std::string>> stufen(1);
    std::string wort;
    bool imWort = false;
    bool zitiert = false;  // the word held a quoted part, so it counts even when empty
    const auto schliesseWort = [&] {
        if (!imWort) return;
        // An unquoted $1 becomes the argument -n and an unquoted $2 disappears. In quotes both
        // stay literal text.
        if (!zitiert && wort == "$1") {
            stufen.back().push_back("-n");
        } else if (zitiert || wort != "$2") {
            stufen.back().push_back(wort);
        }
        wort.clear();
        imWort = zitiert = false;
    };
    for (std::size_t i = 0; i < zeile.size(); ++i) {
        const char zeichen = zeile[i];
        if (zeichen == ' ' || zeichen == '\t') {
            schliesseWort();
        } else if (zeichen == '|') {
            schliesseWort();
            // Rejects a line with nothing before the bar, as in "a||b".
            if (stufen.back().empty()) return std::nullopt;
            stufen.emplace_back();
        } else if (zeichen == '\'') {
            // A quoted part joins its neighbours: a'b c'd is the single word "ab cd", and '' alone
            // is an empty argument. Without a closing quote the line is refused.
            const std::size_t ende = zeile.find('\'', i + 1);
            if (ende == std::string_view::npos) return std::nullopt;
            wort += zeile.substr(i + 1, ende - i - 1);
            imWort = zitiert = true;
            i = ende;
        } else if (zeichen == '$' && !imWort && i + 1 < zeile.size() &&
                   (zeile[i + 1] == '1' || zeile[i + 1] == '2') &&
                   (i + 2 == zeile.size() || zeile[i + 2] == ' ' || zeile[i + 2] == '\t' ||
                    zeile[i + 2] == '|')) {
            // Reached only when the placeholder is a whole word. "a$1" and "$1x" go on to the
            // plain-character test and fail there on the dollar sign.
            wort = zeile.substr(i, 2);
            imWort = true;
            ++i;
        } else if (istSchlicht(zeichen)) {
            wort += zeichen;
            imWort = true;
        } else {
            // Double quotes, redirections and other variables end up here, since they would need a
            // shell to have their meaning.
            return std::nullopt;
        }
    }
    schliesseWort();
    // Catches a blank line and a bar at the end. Each stage returned thus has a first word, which
    // stufenFuer takes without checking.
    if (stufen.back().empty()) return std::nullopt;
    return stufen;
}

// Protects text from being read as Apertium's stream format, in a form that demaskiere can undo.
// "Hi", two spaces and "[x]" become Hi[  ]\[x\].[] and come back as they were.
std::string ApertiumDienst::maskiere(std::string_view text) {
    const auto istLeer = [](char zeichen) {
        return zeichen == ' ' || zeichen == '\t' || zeichen == '\n' || zeichen == '\r' ||
               zeichen == '\0';
    };
    std::string maskiert;
    maskiert.reserve(text.size() + text.size() / 8 + 4);
    const auto leerraum = [&](std::string_view lauf) {
        if (lauf.empty()) return;
        // A single space stays bare between words. Longer runs and a lone tab or newline go into
        // brackets, which mark them as formatting.
        if (lauf.size() == 1 && (lauf[0] == ' ' || lauf[0] == '\0')) {
            maskiert += ' ';
            return;
        }
        maskiert += '[';
        for (const char zeichen : lauf) maskiert += zeichen == '\0' ? ' ' : zeichen;
        maskiert += ']';
    };
    // Trailing white space is set aside so that the closing mark follows the last word directly.
    // For a text of white space alone nothing precedes the mark.
    std::size_t ende = text.size();
    while (ende > 0 && istLeer(text[ende - 1])) --ende;
    for (std::size_t i = 0; i < ende;) {
        if (istLeer(text[i])) {
            std::size_t j = i;
            while (j < ende && istLeer(text[j])) ++j;
            leerraum(text.substr(i, j - i));
            i = j;
            continue;
        }
        const char zeichen = text[i++];
        // Bracketed instead of escaped; demaskiere drops the brackets and keeps the tilde.
        if (zeichen == '~') {
            maskiert += "[~]";
            continue;
        }
        if (std::string_view("\\^$/<>@[]{}").find(zeichen) != std::string_view::npos)
            maskiert += '\\';
        maskiert += zeichen;
    }
    // The added full stop is told from the text's own by the empty brackets: "Ja." becomes
    // "Ja..[]", and only the second stop is removed later. A ".[]" in the text cannot be confused
    // with it, as its brackets were escaped above.
    maskiert += ".[]";
    leerraum(text.substr(ende));
    return maskiert;
}

std::string ApertiumDienst::demaskiere(std::string_view ausgabe) {
    std::string bytes;
    bytes.reserve(ausgabe.size());
    for (std::size_t i = 0; i < ausgabe.size(); ++i) {
        const char zeichen = ausgabe[i];
        // Comes first, so an escaped bracket survives while a bare one is dropped below. A single
        // backslash at the very end is kept.
        if (zeichen == '\\' && i + 1 < ausgabe.size()) {
            bytes += ausgabe[++i];
        } else if (zeichen == '.' && ausgabe.substr(i + 1, 2) == "[]") {
            i += 2;
        } else if (zeichen != '[' && zeichen != ']') {
            bytes += zeichen;
        }
    }
    // Second pass: the stages may deliver broken UTF-8. Valid sequences are copied byte for byte,
    // and each ill-formed one becomes U+FFFD, so the result is valid UTF-8.
    std::string text;
    text.reserve(bytes.size());
    const auto* daten = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto laenge = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < laenge;) {
        const int32_t anfang = i;
        UChar32 c = 0;
        // Moves i past the sequence and sets c below 0 when it is ill-formed, so the loop advances
        // on every pass.
        U8_NEXT(daten, i, laenge, c);
        if (c < 0) {
            text += "\xEF\xBF\xBD";
        } else {
            text.append(bytes, static_cast<std::size_t>(anfang),
                        static_cast<std::size_t>(i - anfang));
        }
    }
    return text;
}

// Finds the mode, lets apertium-wblank-mode print its command line, and turns that into programs
// with arguments. The modes folder is read anew on each call, so a pair installed meanwhile is
// found.
base::Expected<std::vector<ApertiumDienst::Stufe>, std::string> ApertiumDienst::stufenFuer(
    const std::string& quellLocale, const std::string& zielLocale) const {
    const std::optional<std::string> modus =
        modusFuer(quellLocale, zielLocale, installierteModi(m_orte.modi));
    if (!modus) return base::unexpected(std::string("kein Apertium-Paar installiert"));
    // Only a name read from the modes folder reaches this command line.
    auto ausgabe = base::run({.executable = (m_orte.programme / "apertium-wblank-mode").string(),
                              .arguments = {"-z", (m_orte.modi / (*modus + ".mode")).string()},
                              .environment = base::copyEnvironment()});
    // Either the helper could not be run, or it ran and reported failure; only the first case has
    // an error to describe.
    if (!ausgabe || !ausgabe->status.succeeded()) {
        const std::string grund = ausgabe ? "apertium-wblank-mode gescheitert"
                                          : base::describe(ausgabe.error());
        log.error("Apertium %{public}s: %{public}s", *modus, grund);
        return base::unexpected(grund);
    }
    const std::string zeile(ausgabe->standardOutput.begin(), ausgabe->standardOutput.end());
    const auto gelesen = liesPipeline(zeile);
    if (!gelesen) {
        log.error("Apertium %{public}s: Stufenfolge nicht lesbar: %{public}s", *modus, zeile);
        return base::unexpected(std::string("Stufenfolge nicht lesbar"));
    }
    std::vector<Stufe> stufen;
    for (const std::vector<std::string>& woerter : *gelesen) {
        const fs::path name = woerter.front();
        const fs::path programm = m_orte.programme / name.filename();
        // Accepts a bare "lt-proc" or exactly that name inside m_orte.programme. The same name
        // under another folder is refused, not silently replaced.
        const bool erlaubt = name == name.filename() || name == programm;
        // access also grants X_OK for folders that may be searched, hence the test for a regular
        // file.
        if (!erlaubt || ::access(programm.c_str(), X_OK) != 0 || !fs::is_regular_file(programm)) {
            log.error("Apertium %{public}s: Stufe %{public}s ist kein Programm in %{public}s",
                      *modus, name.string(), m_orte.programme.string());
            return base::unexpected("Stufe " + name.string() + " nicht ausführbar");
        }
        stufen.push_back({programm, std::vector<std::string>(woerter.begin() + 1, woerter.end())});
    }
    return stufen;
}

// Does the full lookup, including a run of the helper, but starts no stage. Any failure on the way
// counts as unsupported.
Uebersetzungsdienst::Status ApertiumDienst::status(const std::string& quellLocale,
                                                   const std::string& zielLocale) {
    return stufenFuer(quellLocale, zielLocale) ? Status::installed : Status::unsupported;
}

// Starts the chain at once, so a stage that cannot be spawned is reported here and not by the
// first job.
base::Expected<std::unique_ptr<Uebersetzungssitzung>, std::string> ApertiumDienst::sitzung(
    const std::string& quellLocale, const std::string& zielLocale, bool nachrangig) {
    auto stufen = stufenFuer(quellLocale, zielLocale);
    if (!stufen) return base::unexpected(stufen.error());
    // Looked up a second time just to name the session in the log; if the mode has vanished in
    // between, the name is empty and the stages still stand.
    const std::string modus =
        modusFuer(quellLocale, zielLocale, installierteModi(m_orte.modi)).value_or("");
    auto sitzung = std::make_unique<ApertiumSitzung>(modus, std::move(*stufen), nachrangig,
                                                     m_orte.auftragsFrist);
    if (auto gestartet = sitzung->starte(); !gestartet) return base::unexpected(gestartet.error());
    return std::unique_ptr<Uebersetzungssitzung>(std::move(sitzung));
}

}  // namespace tessora
