/*
 * Keeps pending entries on disk beside their file and later moves them into it. ersetze turns the
 * entries into JSON lines with zeile, writes them to a side file and renames that over the
 * journal; m_zuletzt remembers what was last stored, so an unchanged set costs no write.
 * nachtragen goes the other way and needs no object: it lists the folder, reads the journals back
 * through lies and appends the entries in the transcript's own line format. Writing and reading
 * must agree on the JSON keys, the time format and the size limits.
 */
#include "NorvKamera/transcript/TranskriptJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

#include "base/Files.h"
#include "base/Log.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "transkript"};
constexpr std::string_view endung = ".offen";

// UTC with milliseconds: "2026-03-01T14:05:03.250Z".
std::string isoText(double sekunden) {
    // floor, not truncation, keeps the fraction positive before 1970 too: -0.25 becomes second -1
    // and 750 ms.
    const double ganz = std::floor(sekunden);
    const std::time_t t = static_cast<std::time_t>(ganz);
    // The fraction can round up to a full second: 0.9996 gives 1000, which would print four
    // digits, so it is held at 999.
    const int ms = std::min(999, static_cast<int>(std::lround((sekunden - ganz) * 1000.0)));
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return text;
}

// Reads what isoText writes. All eight conversions must succeed, the eighth being the closing Z,
// so a text cut short or without the zone mark gives none.
std::optional<double> ausIsoText(const std::string& text) {
    std::tm tm{};
    int ms = 0;
    char z = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &tm.tm_year, &tm.tm_mon,
                    &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms, &z) != 8 ||
        z != 'Z') {
        return std::nullopt;
    }
    // tm counts years from 1900 and months from 0: 2026-03 becomes 126 and 2. timegm then takes
    // the fields as UTC, matching gmtime_r in isoText; mktime would shift the time by the local
    // zone.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<double>(::timegm(&tm)) + ms / 1000.0;
}

}  // namespace

bool TranskriptJournal::schreibeAlles(int fd, std::string_view bytes) {
    std::size_t geschrieben = 0;
    while (geschrieben < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + geschrieben, bytes.size() - geschrieben);
        // A signal before the first byte is no failure; the same rest is written again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            // A write that returns 0 sets no errno, but callers log strerror(errno), so a code is
            // supplied here.
            errno = EIO;
            return false;
        }
        geschrieben += static_cast<std::size_t>(n);
    }
    return true;
}

TranskriptJournal::TranskriptJournal(fs::path transkript)
    : m_pfad(pfad(transkript)),
      m_ordner(::open(m_pfad.parent_path().empty() ? "." : m_pfad.parent_path().c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

// The leading dot hides the file and the ending marks it for nachtragen: "a.txt" gives
// ".a.txt.offen". nachtragen cuts both off again to find the transcript, so the two must change
// together.
fs::path TranskriptJournal::pfad(const fs::path& transkript) {
    return transkript.parent_path() / ("." + transkript.filename().string() + std::string(endung));
}

std::string TranskriptJournal::zeile(const TranskriptPuffer::Eintrag& eintrag) {
    json j{{"sprecher", text(eintrag.sprecher)},
           {"satz", eintrag.satz},
           {"beginn", isoText(eintrag.beginn)},
           {"text", eintrag.text},
           {"quelle", eintrag.quelle}};
    // Optional fields are left out rather than written as null; lies takes a missing key as none.
    // wartetBis is not stored at all.
    if (eintrag.uebersetzung) j["uebersetzung"] = *eintrag.uebersetzung;
    if (eintrag.fertig) j["fertig"] = *eintrag.fertig;
    // Recognised text is not checked UTF-8; a broken byte must not lose the line.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<TranskriptPuffer::Eintrag> TranskriptJournal::lies(std::string_view zeile) {
    // With exceptions turned off, broken JSON yields a discarded value, which is no object and so
    // ends in the same return as a valid array or number.
    const json j = json::parse(zeile, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    const auto textVon = [&](const char* schluessel) -> const std::string* {
        const auto it = j.find(schluessel);
        return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const auto zahlVon = [&](const char* schluessel) -> std::optional<std::int64_t> {
        const auto it = j.find(schluessel);
        // Only whole numbers count: 3 is accepted, 3.0 and "3" are not.
        if (it == j.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<std::int64_t>();
    };
    const std::string* sprecher = textVon("sprecher");
    const std::string* beginn = textVon("beginn");
    const std::string* text = textVon("text");
    const auto satz = zahlVon("satz");
    const auto quelle = zahlVon("quelle");
    // These five fields are required; a missing one or one of the wrong type drops the line, while
    // the translation and fertig may be absent.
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
    // m_zuletzt is none at first and after a failed write, so the file is then written or removed
    // whatever it holds.
    if (m_zuletzt && *m_zuletzt == offen) return true;
    if (offen.empty()) {
        entferne();
        return true;
    }
    std::string bytes;
    std::size_t ausgelassen = 0;
    for (const TranskriptPuffer::Eintrag& eintrag : offen) {
        // The limits count the line feed: 65535 bytes plus the feed just fit into maxZeilenBytes,
        // and nachtragen accepts a line of that length. An entry that does not fit is passed over,
        // but shorter ones after it can still go in, in their order.
        std::string z = zeile(eintrag);
        // What recovery would not read is not written either; the transcript still gets it.
        if (z.size() + 1 > maxZeilenBytes || bytes.size() + z.size() + 1 > maxJournalBytes) {
            ++ausgelassen;
            continue;
        }
        bytes += z + "\n";
    }
    if (ausgelassen > 0) {
        log.error("Transkript: %ld zu lange Zeilen nicht ins Journal geschrieben",
                  static_cast<long>(ausgelassen));
    }
    // No fsync: a killed process keeps what reached the page cache, and that is the case this
    // guards; a power loss may lose the journal with the transcript's last lines.
    const std::string name = m_pfad.filename().string();
    // The side name ends in ".neu", so nachtragen does not take a half-written one for a journal.
    const std::string neu = name + ".neu";
    const auto neueDatei = [&] {
        return ::openat(m_ordner.get(), neu.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    };
    int fd = m_ordner ? neueDatei() : -1;
    if (fd < 0 && errno == EEXIST) {
        // Left by a killed run, or planted: only the name goes, never what it points to.
        ::unlinkat(m_ordner.get(), neu.c_str(), 0);
        // One second try only. If the name is still taken, for example by a directory that
        // unlinkat cannot remove, the call fails.
        fd = neueDatei();
    }
    bool gut = fd >= 0 && schreibeAlles(fd, bytes);
    // close can report a write error that write itself did not, so the file counts as good only
    // after it. It must come before the rename, which would otherwise replace a good journal with
    // a damaged one.
    if (fd >= 0 && ::close(fd) != 0) gut = false;
    if (gut && ::renameat(m_ordner.get(), neu.c_str(), m_ordner.get(), name.c_str()) != 0)
        gut = false;
    if (!gut) {
        const int fehler = m_ordner ? errno : EBADF;
        log.error("Transkript: Journal nicht geschrieben: %{public}s", std::strerror(fehler));
        // Ours only when we made it; a name that stood in the way stays for the next try.
        if (fd >= 0) ::unlinkat(m_ordner.get(), neu.c_str(), 0);
        // Forgetting the last state makes the next call write again even when the entries are the
        // same.
        m_zuletzt.reset();
        return false;
    }
    // Entries left out for their length are remembered too, so the same set is not tried and
    // logged again.
    m_zuletzt = offen;
    return true;
}

void TranskriptJournal::entferne() {
    if (m_ordner) ::unlinkat(m_ordner.get(), m_pfad.filename().c_str(), 0);
    // An empty list, not none: the journal is known to be gone, and a following ersetze with
    // nothing open returns at once.
    m_zuletzt = std::vector<TranskriptPuffer::Eintrag>{};
}

namespace {

// How a name in the folder stands, without following it and without opening it.
enum class Art { fehlt, datei, andere };

// Only ENOENT counts as missing, because nachtragen deletes the journal of a missing transcript.
// Other errors, such as a denied access, give andere, and the journal stays.
Art artVon(int ordner, const std::string& name) {
    struct stat status {};
    if (::fstatat(ordner, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Art::fehlt : Art::andere;
    return S_ISREG(status.st_mode) ? Art::datei : Art::andere;
}

// Opens a regular file of the folder: no link followed, never blocking (a FIFO planted between
// the look and the open is refused by the fstat after it).
base::UniqueFd oeffneDatei(int ordner, const std::string& name, int flags) {
    // O_NONBLOCK lets the open return at once on a FIFO, and O_NOFOLLOW makes it fail on a link.
    // Without O_CREAT in the flags, a transcript that vanished in the meantime is not made anew.
    base::UniqueFd fd(::openat(ordner, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (fd && (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))) {
        fd.reset();
        // Set after the reset, since fstat leaves no errno for a file of the wrong type and
        // closing could change it; nachtragen logs it.
        errno = EINVAL;
    }
    return fd;
}

void uebersprungen(const std::string& name, const char* grund) {
    log.error("Transkript: %{public}s übersprungen, %{public}s", name, grund);
}

}  // namespace

std::int64_t TranskriptJournal::nachtragen(const fs::path& ordnerPfad) {
    const base::UniqueFd ordner(::open(ordnerPfad.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!ordner) return 0;
    // The names are gathered first, so the folder is not changed while readdir walks through it.
    std::vector<std::string> journale;
    {
        // closedir closes the descriptor it was given; the duplicate keeps `ordner` usable for the
        // calls below.
        DIR* liste = ::fdopendir(::dup(ordner.get()));
        if (liste == nullptr) return 0;
        while (const dirent* eintrag = ::readdir(liste)) {
            const std::string name = eintrag->d_name;
            // The name must leave at least one character for the transcript: ".a.offen" has 8
            // characters and passes, "..offen" has 7 and does not.
            if (name.size() > 1 + endung.size() && name.front() == '.' && name.ends_with(endung))
                journale.push_back(name);
        }
        ::closedir(liste);
    }
    std::int64_t gesamt = 0;
    for (const std::string& journal : journale) {
        // Takes off the dot and the six characters of the ending: ".a.offen" gives "a".
        const std::string transkript = journal.substr(1, journal.size() - 1 - endung.size());
        if (artVon(ordner.get(), journal) != Art::datei) {
            uebersprungen(journal, "keine gewöhnliche Datei");
            continue;
        }
        switch (artVon(ordner.get(), transkript)) {
        case Art::fehlt:
            ::unlinkat(ordner.get(), journal.c_str(), 0);
            continue;
        case Art::andere:
            uebersprungen(journal, "sein Transkript ist keine gewöhnliche Datei");
            continue;
        case Art::datei:
            // Leaves the switch only; the two cases above go on to the next journal.
            break;
        }
        const base::UniqueFd ein = oeffneDatei(ordner.get(), journal, O_RDONLY);
        if (!ein) {
            uebersprungen(journal, "keine gewöhnliche Datei");
            continue;
        }
        const auto inhalt = base::readOpenFile(ein.get(), maxJournalBytes);
        if (!inhalt) {
            uebersprungen(journal, inhalt.error() == base::FileError::tooLarge
                                       ? "zu groß für ein Journal"
                                       : "nicht lesbar");
            continue;
        }
        const std::string_view text(reinterpret_cast<const char*>(inhalt->data()), inhalt->size());
        std::string bytes;
        std::int64_t zeilen = 0;
        std::int64_t kaputt = 0;
        std::size_t anfang = 0;
        while (anfang < text.size()) {
            std::size_t ende = text.find('\n', anfang);
            // A last line without a line feed, as a cut-off file has, is still tried; one that
            // does not parse is counted as broken.
            if (ende == std::string_view::npos) ende = text.size();
            const std::string_view zeile = text.substr(anfang, ende - anfang);
            anfang = ende + 1;
            if (zeile.empty()) continue;
            const auto eintrag = zeile.size() < maxZeilenBytes ? lies(zeile) : std::nullopt;
            if (eintrag) {
                bytes += TranskriptVerteiler::zeile(*eintrag);
                ++zeilen;
            } else {
                ++kaputt;
            }
        }
        if (kaputt > 0) {
            log.error("Transkript: %ld unlesbare Zeilen in %{public}s übersprungen",
                      static_cast<long>(kaputt), journal);
        }
        // The lines are collected and appended before the journal is removed, so a failed open or
        // write leaves it in place. With no readable line the transcript is not opened, and the
        // journal is removed all the same.
        if (!bytes.empty()) {
            const base::UniqueFd aus = oeffneDatei(ordner.get(), transkript, O_WRONLY | O_APPEND);
            if (!aus || !schreibeAlles(aus.get(), bytes)) {
                // Kept, so the next start tries again.
                log.error("Transkript: nicht nachgetragen in %{public}s: %{public}s", transkript,
                          std::strerror(errno));
                continue;
            }
        }
        ::unlinkat(ordner.get(), journal.c_str(), 0);
        log.notice("Transkript: %ld Zeilen in %{public}s nachgetragen", static_cast<long>(zeilen),
                   transkript);
        gesamt += zeilen;
    }
    return gesamt;
}

}  // namespace tessora
