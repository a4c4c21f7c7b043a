// The voice samples of the picker: see Stimmprobe.h. Thread: main; the players' end reports
// arrive on their own threads and hop to the main queue.

#include "NorvKamera/speech/Stimmprobe.h"

#include <system_error>
#include <utility>

#include <QPointer>

#include "base/Executor.h"
#include "base/MainQueue.h"
#include "NorvKamera/interpreter/Programmordner.h"
#include "NorvKamera/speech/StimmprobenSpieler.h"

namespace tessora {

namespace fs = std::filesystem;

Stimmprobe::Stimmprobe(SpielerBau bau, fs::path bundle, base::Executor& haupt, QObject* parent)
    : QObject(parent), m_bau(std::move(bau)), m_bundle(std::move(bundle)), m_haupt(haupt) {}

// The player ends its stream before it goes; no end report is left to reach us.
Stimmprobe::~Stimmprobe() = default;

Stimmprobe& Stimmprobe::shared() {
    // Never destroyed: a report posted while the program quits must still find its queue.
    static auto* haupt = new base::MainQueue();
    static auto* probe = new Stimmprobe(&StimmprobenSpieler::pipeWire, standardBundle(), *haupt);
    return *probe;
}

fs::path Stimmprobe::standardBundle() {
    return (programmOrdner() / ".." / "share" / "tessora").lexically_normal();
}

std::optional<fs::path> Stimmprobe::url(const Stimmenkatalog::Stimme& stimme,
                                        const fs::path& bundle) {
    const fs::path datei = bundle / "stimmproben" / ("stimmprobe-" + stimme.id() + ".m4a");
    std::error_code fehler;
    if (!fs::is_regular_file(datei, fehler)) return std::nullopt;
    return datei;
}

void Stimmprobe::spiele(const Stimmenkatalog::Stimme& stimme) {
    const std::optional<std::string> vorher = m_spielt;
    stoppe();
    // The button of the sample that plays only stops it.
    if (vorher == stimme.id()) return;
    const std::optional<fs::path> datei = url(stimme, m_bundle);
    if (!datei) return;
    std::shared_ptr<StimmprobenSpieler> spieler = m_bau(*datei);
    if (!spieler) return;
    spieler->onFertig = [selbst = QPointer<Stimmprobe>(this), haupt = &m_haupt,
                         wer = std::weak_ptr<StimmprobenSpieler>(spieler)] {
        haupt->post([selbst, wer] {
            // Only the sample still playing ends; a replaced player's report changes nothing.
            if (selbst.isNull()) return;
            const std::shared_ptr<StimmprobenSpieler> noch = wer.lock();
            if (noch && noch == selbst->m_player) selbst->stoppe();
        });
    };
    if (!spieler->spiele()) return;
    m_player = std::move(spieler);
    setzeSpielt(stimme.id());
}

void Stimmprobe::stoppe() {
    if (m_player) m_player->stoppe();
    m_player.reset();
    setzeSpielt(std::nullopt);
}

QString Stimmprobe::spieltText() const {
    return m_spielt ? QString::fromStdString(*m_spielt) : QString();
}

void Stimmprobe::setzeSpielt(std::optional<std::string> spielt) {
    if (spielt == m_spielt) return;
    m_spielt = std::move(spielt);
    emit spieltGeaendert();
}

}  // namespace tessora
