// The direction's speech queue: each piece of the active translation is spoken at a tempo that
// rises with the backlog and placed at the end of the output area, the first piece of a
// sentence after a lead-in of silence.

#include <algorithm>
#include <cmath>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "NorvKamera/interpreter/Quantil.h"
#include "NorvKamera/interpreter/VorlesenBaustein.h"
#include "NorvKamera/interpreter/WortListe.h"
#include "NorvKamera/interpreter/ZudadavizerKanal.h"
#include "base/Log.h"

namespace tessora {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "zudadavizer"};

// Pieces with sound remembered per sentence, and how many sentences survive a cut.
constexpr std::size_t tonStueckeHoechstens = 64;
constexpr std::int64_t tonStueckeBehalten = 32;

std::int64_t codepunkte(std::string_view text) {
    // Every byte that does not continue a UTF-8 sequence starts a code point.
    return std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    });
}

void ersetzeAlle(std::string& text, const std::string& suche, const std::string& ersatz) {
    std::size_t stelle = 0;
    while ((stelle = text.find(suche, stelle)) != std::string::npos) {
        text.replace(stelle, suche.size(), ersatz);
        stelle += ersatz.size();
    }
}

// Longer search texts first, so "Dr. med." is replaced before "Dr." could cut into it; equal
// lengths in code-point order, so the result never depends on how the table is stored. An
// empty search text would put the replacement between every two characters: it is skipped.
std::string ersetzt(std::string text,
                    const std::optional<std::map<std::string, std::string>>& tabelle) {
    if (!tabelle) return text;
    std::vector<std::pair<std::string, std::string>> reihe;
    for (const auto& eintrag : *tabelle) {
        if (!eintrag.first.empty()) reihe.push_back(eintrag);
    }
    std::stable_sort(reihe.begin(), reihe.end(), [](const auto& a, const auto& b) {
        const std::int64_t laengeA = codepunkte(a.first);
        const std::int64_t laengeB = codepunkte(b.first);
        if (laengeA != laengeB) return laengeA > laengeB;
        // UTF-8 byte order is code-point order.
        return a.first < b.first;
    });
    for (const auto& [suche, ersatz] : reihe) ersetzeAlle(text, suche, ersatz);
    return text;
}

bool hatBuchstabenOderZiffern(const std::string& text) {
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    for (std::int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
        if (u_isalnum(unicode.char32At(i))) return true;
    }
    return false;
}

}  // namespace

void ZudadavizerKanal::sprichUndPlatziere(std::int64_t s, const std::vector<std::string>& woerter) {
    const std::string text = ersetzt(verbundeneWoerter(woerter), sprache.ersetzen);
    const std::string sagen = sprechformen()->anwenden(text);

    const double ring = static_cast<double>(ausgabe.writePos() - ausgabe.readPos()) / ausgabeRate;
    const double rueckstand = std::max(0.0, ring - vorlaufS);
    const double tempo = konfig.tempoFuer(rueckstand);

    const std::shared_ptr<Baustein> engine = vorlesen->aktiv();
    auto* stimme = dynamic_cast<VorlesenBaustein*>(engine.get());
    if (stimme == nullptr) {
        vorlesenGescheitert(s);
        return;
    }
    const double vorher = jetzt();
    std::optional<SprechErgebnis> ergebnis = stimme->sprich(sagen, tempo);
    if (!ergebnis) {
        // A voice that hangs and stays ready is only replaced when its waits count as slow.
        vorlesen->meldeDauer(engine.get(), (jetzt() - vorher) * 1000);
        vorlesenGescheitert(s);
        return;
    }
    if (ergebnis->proben.empty() && hatBuchstabenOderZiffern(sagen)) {
        std::optional<SprechErgebnis> nochmal;
        if (tempo != 1.0) nochmal = stimme->sprich(sagen, 1.0);
        if (nochmal && !nochmal->proben.empty()) {
            log.notice("%{public}s: Stück stumm bei Tempo %{public}s, im Grundtempo neu gesprochen",
                       name, zahlText(2, tempo));
            ergebnis = std::move(nochmal);
        } else {
            log.error("%{public}s: Stück stumm, %ld Wörter nicht gesprochen", name,
                      static_cast<std::int64_t>(woerter.size()));
        }
    }
    vorlesen->meldeDauer(engine.get(), ergebnis->gesamtMs);

    const auto anzahl = static_cast<std::int64_t>(ergebnis->proben.size());
    if (anzahl > 0) {
        const std::optional<std::int64_t> vorlauf =
            m_vorlauf.vorlauf(s, ausgabe.writePos() - ausgabe.readPos());
        if (vorlauf) {
            const std::int64_t stille = *vorlauf < 1 ? 0 : ausgabe.write(nullptr, *vorlauf);
            std::lock_guard lock(sperre);
            m_statistik.vorlaufS.push_back(static_cast<double>(stille) / ausgabeRate);
        }
    }

    const std::int64_t start = ausgabe.writePos();
    std::int64_t geschrieben = 0;
    if (anzahl > 0) {
        geschrieben = ausgabe.write(ergebnis->proben.data(), anzahl);
        if (geschrieben < anzahl) {
            log.error("%{public}s: Ausgabe-Ring voll, %ld Werte verworfen", name,
                      anzahl - geschrieben);
        }
    }
    aktualisiere(s, [&](SatzProtokoll::Satz& satz) {
        satz.vorlesen = engine->name();
        satz.ttsMs = std::max(satz.ttsMs.value_or(0), std::round(ergebnis->gesamtMs));
    });

    if (geschrieben > 0 && onStueckTon) {
        const std::int64_t index = m_tonStuecke[s]++;
        if (m_tonStuecke.size() > tonStueckeHoechstens) {
            std::erase_if(m_tonStuecke, [&](const auto& eintrag) {
                return eintrag.first <= s - tonStueckeBehalten;
            });
        }
        onStueckTon(s, index,
                    std::span<const float>(ergebnis->proben.data(),
                                           static_cast<std::size_t>(geschrieben)),
                    verbundeneWoerter(woerter), m_bauer->istSystemstimme(*engine));
    }

    std::lock_guard lock(sperre);
    m_statistik.ttsMs.push_back(ergebnis->gesamtMs);
    m_statistik.tempo[tempo] += 1;
    m_statistik.rueckstandMax = std::max(m_statistik.rueckstandMax, rueckstand);
    m_statistik.ringMax = std::max(m_statistik.ringMax, ring);
    m_statistik.stuecke += 1;
    if (geschrieben > 0) {
        m_stuecke.push_back(Stueck{.seg = s,
                                   .start = start,
                                   .laenge = geschrieben,
                                   .sprechen = ergebnis->dauerS,
                                   .woerter = woerter,
                                   .text = text,
                                   .tempo = tempo,
                                   .beginn = std::nullopt});
    } else {
        // Nothing to hear: the piece counts as begun at once, its words without a begin time.
        Segment& segment = m_segmente[s];
        segment.wortBeginn.insert(segment.wortBeginn.end(), woerter.size(), std::nullopt);
        segment.stueckeBegonnen += 1;
    }
}

void ZudadavizerKanal::vorlesenGescheitert(std::int64_t s) {
    log.error("%{public}s: Vorlesen gescheitert", name);
    std::lock_guard lock(sperre);
    m_segmente[s].stueckeBegonnen += 1;
}

}  // namespace tessora
