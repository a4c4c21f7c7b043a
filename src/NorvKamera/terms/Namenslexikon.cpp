/*
 * Keeps the list of known names up to date from a signed index on a server. A check goes from
 * pruefeWennFaellig through a queue to pruefe, which records the time and calls aktualisiere; that
 * fetches and verifies the index, compares it with the copy in effect and lets uebernimm check,
 * store and announce a newer file. Reading goes the other way: wirksam weighs the bundled list
 * against the stored one, which abgelegt verifies anew each time. The stored files and the time of
 * the last check carry state across runs, and `sperre` guards the running flag and the creation of
 * the queue.
 */
#include "NorvKamera/terms/Namenslexikon.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include "base/Base64.h"
#include "base/DecodeContext.h"
#include "base/Digest.h"
#include "base/Files.h"
#include "base/HostClock.h"
#include "base/JsonReading.h"
#include "base/Log.h"
#include "base/SerialQueue.h"
#include "base/Signing.h"
#include "base/UserDefaults.h"
#include "NorvKamera/core/AppVersion.h"
#include "NorvKamera/core/SupportFolder.h"
#include "NorvKamera/packs/PaketQuelle.h"
#include "NorvKamera/packs/Paketverzeichnis.h"
#include "NorvKamera/packs/URLSessionPaketTransport.h"
#include "NorvKamera/terms/BegriffeSchluessel.h"
#include "NorvKamera/terms/BekannteNamen.h"
#include "NorvKamera/terms/Zeichen.h"

namespace tessora {
namespace {

constexpr base::Log lexikonLog{"software.ombrelon.tessora", "zudadavizer"};

constexpr std::string_view formatName = "tessora-namenslexikon";
constexpr std::string_view dateiName = "BekannteNamen.json";
constexpr std::string_view indexName = ".index.json";
constexpr std::string_view geprueftName = ".geprueft";
// ".geprueft" holds two numbers; anything longer is not ours.
constexpr std::size_t geprueftGrenze = 4096;

// Only a view: the bytes have to outlive the text.
std::string_view alsText(base::ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string signaturUngueltig() { return Namenslexikon::Fehler::signatur().description(); }

std::string hexVon(base::ByteView daten) {
    const auto digest = base::sha256(daten);
    return digest ? sha256Hex(*digest) : std::string();
}

// Shortest text that reads back exactly; whole numbers keep a ".0" (604800.0).
std::string zahlText(double zahl) {
    char puffer[64];
    const auto [ende, fehler] = std::to_chars(puffer, puffer + sizeof puffer, zahl);
    std::string text(puffer, fehler == std::errc{} ? ende : puffer);
    // A text with an exponent stays as it is, such as 1e+05 for 100000; pruefungAus reads both
    // forms.
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string Namenslexikon::Fehler::description() const {
    if (art == Art::signatur) return "Signatur des Namenslexikons ungültig";
    return "Index des Namenslexikons fehlerhaft: " + text;
}

std::string Namenslexikon::Ergebnis::beschreibung() const {
    switch (art) {
    case Art::uebernommen:
        return "uebernommen " + std::to_string(version) + " " + std::to_string(eintraege);
    case Art::abgelehnt: return "abgelehnt: " + text;
    case Art::fehlgeschlagen: return "fehlgeschlagen: " + text;
    case Art::keinNetz: return "keinNetz: " + text;
    case Art::aus: return "aus";
    case Art::nichtFaellig: return "nichtFaellig";
    case Art::laeuftSchon: return "laeuftSchon";
    case Art::aktuell: return "aktuell";
    }
    return {};
}

// Reads all keys in a fixed order without stopping at a failure. The first failure is kept and
// later ones are ignored, so with "fassung" and "stand" both missing the message names "fassung".
base::Expected<Namenslexikon::Index, std::string> Namenslexikon::Index::aus(base::ByteView json) {
    auto wert = base::parseJson(alsText(json));
    if (!wert) return base::unexpected(base::describe(wert.error()));
    if (!wert->is_object()) return base::unexpected(std::string("kein Objekt"));
    base::DecodeContext context;
    std::optional<std::string> fehler;
    const auto text = [&](std::string_view schluessel) {
        auto gelesen = base::getString(*wert, schluessel);
        if (gelesen) return std::move(gelesen).value();
        if (!fehler) fehler = context.readFailure(gelesen.error(), *wert, schluessel, "Text").text();
        // A placeholder that never gets out, since a recorded failure discards the whole index at
        // the end.
        return std::string();
    };
    const auto zahl = [&](std::string_view schluessel) -> std::int64_t {
        auto gelesen = base::getInt(*wert, schluessel);
        if (gelesen) return *gelesen;
        if (!fehler) fehler = context.readFailure(gelesen.error(), *wert, schluessel, "Zahl").text();
        return 0;
    };
    // Optional keys: absent or null is none, another kind fails like a required key.
    const auto vielleichtText = [&](std::string_view schluessel) -> std::optional<std::string> {
        if (base::presentMember(*wert, schluessel) == nullptr) return std::nullopt;
        return text(schluessel);
    };
    const auto vielleichtZahl = [&](std::string_view schluessel) -> std::optional<std::int64_t> {
        if (base::presentMember(*wert, schluessel) == nullptr) return std::nullopt;
        return zahl(schluessel);
    };

    Index index;
    index.format = text("format");
    index.fassung = zahl("fassung");
    index.version = zahl("version");
    index.stand = text("stand");
    index.datei = text("datei");
    index.groesse = zahl("groesse");
    index.sha256 = text("sha256");
    index.eintraege = vielleichtZahl("eintraege");
    index.viridi = vielleichtText("viridi");
    index.quelle = vielleichtText("quelle");
    index.appBuild = vielleichtZahl("app_build");
    if (fehler) return base::unexpected(std::move(*fehler));
    return index;
}

// Writes the keys in the order given here and leaves out optional ones without a value, which
// `aus` reads back as none. Invalid UTF-8 is replaced, where the default handling would throw.
std::string Namenslexikon::Index::json() const {
    nlohmann::ordered_json wert{{"format", format}, {"fassung", fassung}, {"version", version},
                                {"stand", stand},   {"datei", datei},     {"groesse", groesse},
                                {"sha256", sha256}};
    if (eintraege) wert["eintraege"] = *eintraege;
    if (viridi) wert["viridi"] = *viridi;
    if (quelle) wert["quelle"] = *quelle;
    if (appBuild) wert["app_build"] = *appBuild;
    return wert.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Checks the meaning of the fields after `aus` has checked their kinds. oeffne runs it before
// handing out an index, so later steps can rely on the path, the size and the checksum's form.
base::Expected<void, Namenslexikon::Fehler> Namenslexikon::Index::pruefe() const {
    if (format != formatName) return base::unexpected(Fehler::format("format " + format));
    if (fassung != 1) return base::unexpected(Fehler::format("Fassung " + std::to_string(fassung)));
    // The path must follow from the version, for version 12 exactly "12/BekannteNamen.json". It is
    // appended to the source's address, so no other path can be asked for.
    if (version < 1 || datei != std::to_string(version) + "/" + std::string(dateiName))
        return base::unexpected(Fehler::format("Datei " + datei));
    // The size later serves as the cap for the download and for reading the stored file, so it
    // needs bounds of its own.
    if (groesse < 1 || groesse > groesseHoechstens)
        return base::unexpected(Fehler::format("Größe " + std::to_string(groesse)));
    if (!base::pruefsummeGueltig(sha256)) return base::unexpected(Fehler::format("Prüfsumme"));
    return {};
}

Namenslexikon::Namenslexikon(Teile teile) : m_teile(std::move(teile)) {}

Namenslexikon::~Namenslexikon() = default;

Namenslexikon& Namenslexikon::gemeinsam() {
    // Never destroyed: a check may still run on its queue while the process ends.
    static Namenslexikon* const lexikon = [] {
        Teile teile;
        // An empty path stands for no support folder; istFaellig then never reports a check as due
        // and abgelegt finds nothing.
        teile.ordner = applicationSupportURL(subfolder::namenslexikon).value_or(std::filesystem::path());
        // A function and not a fixed text, so every check reads the setting as it is at that time.
        teile.quelle = [] { return standardQuelle(base::UserDefaults::openStandard()); };
        teile.transport = std::make_shared<URLSessionPaketTransport>();
        teile.schluessel = eingebauteSchluessel();
        teile.mitgeliefert = BekannteNamen::mitgeliefert();
        teile.appBuild = appBuildNumber();
        teile.jetzt = [] { return base::HostClock::wallTime(); };
        teile.bekanntgeben = &BekannteNamen::setzeGemeinsam;
        return new Namenslexikon(std::move(teile));
    }();
    return *lexikon;
}

// Falls back to the built-in source when the setting is absent and also when paketQuelle does not
// accept its text.
std::string Namenslexikon::standardQuelle(const base::UserDefaults& defaults) {
    if (auto text = defaults.text(quelleSchluessel))
        if (auto quelle = paketQuelle(*text)) return *quelle;
    return std::string(eingebauteQuelle);
}

const std::vector<std::string>& Namenslexikon::eingebauteSchluessel() {
    static const std::vector<std::string> schluessel{std::string(begriffeSchluessel)};
    return schluessel;
}

std::string Namenslexikon::pruefungText(const Pruefung& pruefung) {
    return zahlText(pruefung.zeit) + " " + zahlText(pruefung.warten);
}

// Takes the first number as the time of the check and the second as the wait until the next. Words
// that are not entirely a number are skipped, so "12x 5" gives the time 5; a missing wait counts
// as one week.
std::optional<Namenslexikon::Pruefung> Namenslexikon::pruefungAus(std::string_view text) {
    std::vector<double> zahlen;
    for (const icu::UnicodeString& wort : zeichen::woerter(zeichen::unicode(text))) {
        const std::string stueck = zeichen::utf8(wort);
        double zahl = 0;
        const auto [ende, fehler] = std::from_chars(stueck.data(), stueck.data() + stueck.size(), zahl);
        // Not finite would keep the check from ever being due again.
        if (fehler != std::errc{} || ende != stueck.data() + stueck.size() || !std::isfinite(zahl))
            continue;
        zahlen.push_back(zahl);
    }
    if (zahlen.empty()) return std::nullopt;
    return Pruefung{zahlen[0], zahlen.size() > 1 ? zahlen[1] : woche};
}

// A missing, oversized or unreadable record gives none, which istFaellig takes as due.
std::optional<Namenslexikon::Pruefung> Namenslexikon::letztePruefung() const {
    auto inhalt = base::readFile(m_teile.ordner / geprueftName, geprueftGrenze);
    if (!inhalt) return std::nullopt;
    return pruefungAus(alsText(*inhalt));
}

bool Namenslexikon::istFaellig() const {
    // Without a support folder no check could be recorded, and every call would fetch again.
    if (m_teile.ordner.empty()) return false;
    const auto pruefung = letztePruefung();
    if (!pruefung) return true;
    const double vergangen = m_teile.jetzt() - pruefung->zeit;
    // A record lying more than a day in the future means the clock was set back, and waiting for
    // it could take very long. With the record two days ahead the check is due, with one hour
    // ahead it is not.
    return pruefung->warten <= vergangen || vergangen < -tag;
}

// Stores the present time with the wait that applies from now. A failure is only logged; the old
// record then stays in force.
void Namenslexikon::merkePruefung(double naechsteIn) const {
    if (const std::error_code fehler = base::createPrivateFolders(m_teile.ordner)) {
        lexikonLog.error("Namenslexikon: Zeitpunkt nicht gespeichert: %{public}s", fehler.message());
        return;
    }
    const std::string text = pruefungText({m_teile.jetzt(), naechsteIn});
    auto geschrieben = base::writeFileAtomically(m_teile.ordner / geprueftName, text);
    if (!geschrieben)
        lexikonLog.error("Namenslexikon: Zeitpunkt nicht gespeichert: %{public}s",
                         base::describe(geschrieben.error()));
}

// The test here saves the queue when nothing is due. pruefe tests again on the queue, because two
// calls can both get this far before the first check has recorded its time.
void Namenslexikon::pruefeWennFaellig(bool aktiv) {
    if (!aktiv || !istFaellig()) return;
    base::SerialQueue* queue = nullptr;
    {
        // The queue is created at the first check that is due, under the lock so that two threads
        // do not both create one.
        const std::lock_guard lock(sperre);
        if (!m_queue) m_queue = std::make_unique<base::SerialQueue>("software.ombrelon.tessora.namenslexikon");
        queue = m_queue.get();
    }
    // The work holds a bare `this`, so the object has to exist until it has run.
    queue->post([this] { pruefe(true); });
}

// Runs the whole check on the calling thread, network included.
Namenslexikon::Ergebnis Namenslexikon::pruefe(bool aktiv) {
    if (!aktiv) return Ergebnis::nur(Ergebnis::Art::aus);
    if (!istFaellig()) return Ergebnis::nur(Ergebnis::Art::nichtFaellig);
    {
        // The lock covers only the flag, not the download, so a second caller gets its answer at
        // once instead of waiting.
        const std::lock_guard lock(sperre);
        if (laeuft) return Ergebnis::nur(Ergebnis::Art::laeuftSchon);
        laeuft = true;
    }
    // Recorded before the fetch, so a check that is cut short or fails is not repeated at every
    // call. A rejected or failed check therefore waits the full week too.
    merkePruefung(woche);
    Ergebnis ergebnis = aktualisiere();
    switch (ergebnis.art) {
    case Ergebnis::Art::uebernommen:
        lexikonLog.notice("Namenslexikon: Fassung %ld übernommen (%ld Einträge)", ergebnis.version,
                          ergebnis.eintraege);
        break;
    case Ergebnis::Art::abgelehnt:
        lexikonLog.error("Namenslexikon: neue Fassung abgelehnt: %{public}s", ergebnis.text);
        break;
    case Ergebnis::Art::fehlgeschlagen:
        lexikonLog.error("Namenslexikon: Prüfung fehlgeschlagen: %{public}s", ergebnis.text);
        break;
    case Ergebnis::Art::keinNetz:
        // Overwrites the week recorded above, since a missing connection says nothing about the
        // index.
        merkePruefung(tag);
        lexikonLog.error("Namenslexikon: kein Netz, nächster Versuch in 1 Tag: %{public}s", ergebnis.text);
        break;
    case Ergebnis::Art::aktuell: lexikonLog.notice("Namenslexikon: geprüft, keine neuere Fassung"); break;
    default: break;
    }
    {
        // Every way through the check has to come past here; a return further up would leave the
        // flag set and turn each later check that is due into laeuftSchon.
        const std::lock_guard lock(sperre);
        laeuft = false;
    }
    return ergebnis;
}

// Opens the envelope, a JSON object with the index and its signature as Base64 texts. Used for the
// downloaded index and for the stored one, so both meet the same conditions.
base::Expected<Namenslexikon::Index, std::string> Namenslexikon::oeffne(
    base::ByteView huelle, const std::vector<std::string>& schluessel) {
    auto wert = base::parseJson(alsText(huelle));
    // Everything wrong with the envelope itself gives the same message as a signature that does
    // not match.
    if (!wert || !wert->is_object()) return base::unexpected(signaturUngueltig());
    auto datenText = base::getString(*wert, "daten");
    auto signaturText = base::getString(*wert, "signatur");
    if (!datenText || !signaturText) return base::unexpected(signaturUngueltig());
    const auto daten = base::decodeBase64(*datenText);
    const auto signatur = base::decodeBase64(*signaturText);
    if (!daten || !signatur || signatur->size() != base::ed25519::signatureSize)
        return base::unexpected(signaturUngueltig());
    // The signature covers the decoded bytes, and these are parsed only after it has matched.
    if (!signaturGueltig(*daten, *signatur, schluessel)) return base::unexpected(signaturUngueltig());
    auto index = Index::aus(*daten);
    if (!index) return base::unexpected(Fehler::format(index.error()).description());
    if (auto geprueft = index->pruefe(); !geprueft) return base::unexpected(geprueft.error().description());
    return std::move(index).value();
}

// Does one round with the server and stops at the first step that settles the result. The large
// file is fetched only when the index has passed and names a newer version.
Namenslexikon::Ergebnis Namenslexikon::aktualisiere() {
    const std::string basis = m_teile.quelle();
    const std::string indexAdresse = basis + "index.json";
    const base::CancelToken abbruch;
    auto huelle = m_teile.transport->hole(indexAdresse, huelleGrenze, abbruch);
    if (!huelle) return einordnen("Index " + indexAdresse, huelle.error());

    auto index = oeffne(*huelle, m_teile.schluessel);
    if (!index) return Ergebnis::abgelehnt(index.error());
    // An index made for a later build is no error, the app just keeps what it has: with app_build
    // 250 and build 240 the result is aktuell. An index without the key counts as 0.
    if (m_teile.appBuild < index->appBuild.value_or(0)) return Ergebnis::nur(Ergebnis::Art::aktuell);

    const std::optional<Wirksam> bisher = wirksam();
    // An equal version needs no download, and a lower one must not replace newer names even though
    // its signature is valid.
    if (bisher && bisher->version >= index->version) return Ergebnis::nur(Ergebnis::Art::aktuell);

    // The size from the index is the cap here, so a longer body ends as a failed load.
    auto datei = m_teile.transport->hole(basis + index->datei, index->groesse, abbruch);
    if (!datei) return einordnen("Datei " + index->datei, datei.error());
    return uebernimm(*datei, *huelle, *index, bisher);
}

// Checks from cheap to costly: size, checksum, readability, number of entries. Nothing on disk is
// touched until all of them have passed.
Namenslexikon::Ergebnis Namenslexikon::uebernimm(base::ByteView daten, base::ByteView huelle,
                                                 const Index& index,
                                                 const std::optional<Wirksam>& bisher) {
    if (static_cast<std::int64_t>(daten.size()) != index.groesse)
        return Ergebnis::abgelehnt("Größe " + std::to_string(daten.size()) + " statt " +
                                   std::to_string(index.groesse));
    if (hexVon(daten) != index.sha256) return Ergebnis::abgelehnt("Prüfsumme falsch");
    auto neu = BekannteNamen::aus(daten);
    if (!neu) return Ergebnis::abgelehnt("nicht lesbar");
    const auto n = static_cast<std::int64_t>((*neu)->anzahl());
    const auto m = static_cast<std::int64_t>(bisher && bisher->namen ? bisher->namen->anzahl() : 0);
    // Refuses an empty list and one that lost more than a fifth of its entries: after 1000 entries
    // 800 are accepted and 799 are not. Without a list in effect only emptiness counts.
    if (n == 0 || static_cast<double>(m) * 0.8 > static_cast<double>(n))
        return Ergebnis::abgelehnt("schrumpft: " + std::to_string(n) + " statt " + std::to_string(m) +
                                   " Einträge");

    // The old index goes first and the new one comes last, so a store cut short leaves no
    // index, and with it no stored copy, behind.
    const std::filesystem::path& ordner = m_teile.ordner;
    if (const std::error_code fehler = base::createPrivateFolders(ordner))
        return Ergebnis::fehlgeschlagen("Ablegen: " + fehler.message());
    std::error_code ignoriert;
    // The error may be ignored: if the old index stays and the next steps fail, it no longer fits
    // the new data, and abgelegt drops the pair by size or checksum.
    std::filesystem::remove(ordner / indexName, ignoriert);
    if (auto geschrieben = base::writeFileAtomically(ordner / dateiName, daten); !geschrieben)
        return Ergebnis::fehlgeschlagen("Ablegen: " + base::describe(geschrieben.error()));
    // Stores the envelope as received, signature included, because abgelegt needs it to verify
    // again.
    if (auto geschrieben = base::writeFileAtomically(ordner / indexName, huelle); !geschrieben)
        return Ergebnis::fehlgeschlagen("Ablegen: " + base::describe(geschrieben.error()));

    // Announced only once both files are written, so the names in use are also those found after a
    // restart. Runs on the thread of the check.
    if (m_teile.bekanntgeben) m_teile.bekanntgeben(*neu);
    return Ergebnis::uebernommen(index.version, n);
}

// Separates failures by what pruefe does next: keinNetz is tried again after a day, fehlgeschlagen
// after the week.
Namenslexikon::Ergebnis Namenslexikon::einordnen(const std::string& praefix, const LadeFehler& fehler) {
    const std::string text = praefix + ": " + logDescription(fehler);
    // A body over the cap is the server's answer, not the network's.
    const auto* netz = std::get_if<base::HttpFailure>(&fehler);
    if (netz != nullptr && netz->error != base::HttpError::tooLarge) return Ergebnis::keinNetz(text);
    return Ergebnis::fehlgeschlagen(text);
}

// Gives the stored copy only when index, size, checksum and content all hold. Whatever fails
// leaves the files in place and returns none, so wirksam uses the bundled list.
std::optional<Namenslexikon::Wirksam> Namenslexikon::abgelegt() const {
    if (m_teile.ordner.empty()) return std::nullopt;
    auto huelle = base::readFile(m_teile.ordner / indexName, huelleGrenze);
    if (!huelle) return std::nullopt;
    // The envelope is verified again: a same-user program could have swapped an unsigned index.
    auto index = oeffne(*huelle, m_teile.schluessel);
    if (!index) {
        lexikonLog.error("Namenslexikon: abgelegter Index ungültig (%{public}s), verworfen", index.error());
        return std::nullopt;
    }
    // The signed size limits the read, with one byte to spare; a much longer file is refused as
    // too large and logged as a mismatch. Other read errors, such as a missing file, return none
    // without a log line.
    auto daten = base::readFile(m_teile.ordner / dateiName, static_cast<std::size_t>(index->groesse) + 1);
    if (!daten) {
        if (daten.error() == base::FileError::tooLarge)
            lexikonLog.error("Namenslexikon: abgelegte Fassung %ld stimmt nicht mehr mit ihrer Prüfsumme, verworfen",
                             index->version);
        return std::nullopt;
    }
    if (static_cast<std::int64_t>(daten->size()) != index->groesse || hexVon(*daten) != index->sha256) {
        lexikonLog.error("Namenslexikon: abgelegte Fassung %ld stimmt nicht mehr mit ihrer Prüfsumme, verworfen",
                         index->version);
        return std::nullopt;
    }
    auto namen = BekannteNamen::aus(*daten);
    if (!namen) {
        lexikonLog.error("Namenslexikon: abgelegte Fassung %ld nicht lesbar, verworfen", index->version);
        return std::nullopt;
    }
    // The higher number counts. If the list's own date number lies below the index version, using
    // it alone would make aktualisiere fetch the same version again at every check.
    const std::int64_t version = std::max(BekannteNamen::standZahl((*namen)->stand()), index->version);
    return Wirksam{std::move(namen).value(), version};
}

// Reads and checks both lists from disk at each call; nothing is cached, so a copy stored in the
// meantime is seen at once.
std::optional<Namenslexikon::Wirksam> Namenslexikon::wirksam() const {
    std::optional<Wirksam> mitgeliefert;
    if (m_teile.mitgeliefert) {
        if (auto daten = base::readFile(*m_teile.mitgeliefert))
            if (auto namen = BekannteNamen::aus(*daten))
                mitgeliefert = Wirksam{*namen, BekannteNamen::standZahl((*namen)->stand())};
    }
    std::optional<Wirksam> gespeichert = abgelegt();
    if (mitgeliefert && gespeichert) {
        // The stored list has to be strictly newer. On a tie, or when an app update brings a newer
        // list, the bundled one applies.
        if (mitgeliefert->version < gespeichert->version) {
            lexikonLog.notice("Namenslexikon: geladene Fassung %{public}s (%ld Einträge) gilt",
                              gespeichert->namen->stand(),
                              static_cast<std::int64_t>(gespeichert->namen->anzahl()));
            return gespeichert;
        }
        return mitgeliefert;
    }
    return gespeichert ? gespeichert : mitgeliefert;
}

// Null when neither a bundled nor a stored list can be read, so callers have to test for it.
std::shared_ptr<const BekannteNamen> Namenslexikon::bekannteNamen() const {
    auto namen = wirksam();
    return namen ? namen->namen : nullptr;
}

}  // namespace tessora
