#pragma once
// What transkript-probe runs its interpreters and its own recognition on: a pack catalogue
// (English, German and Romanian, each pair both ways with German, every pack installed) whose
// interpreter object names one helper block per stage, and an engine registry that builds
// scripted engines for those blocks: the tests' recogniser and voice that tools/kanal-probe plays
// too, and the tests' translator, which answers only when the script's translation comes; each
// is ready as soon as it starts. Every queue the directions ask for is a hand-pumped
// one, so the probe decides when their work runs.
// Thread: main; the engines answer on the thread that pumps.

#include <memory>
#include <string>
#include <vector>

#include "NorvKamera/interpreter/BausteinBauer.h"
#include "NorvKamera/interpreter/HandFristen.h"  // the tests' deadline planner
#include "NorvKamera/interpreter/HandQueue.h"    // the tests' pumped queue
#include "NorvKamera/interpreter/ZudadavizerKanal.h"
#include "NorvKamera/packs/Paketverzeichnis.h"

namespace tessora {
class Sprachpakete;
}

namespace transkriptprobe {

// The catalogue as a fixture, installed in `pakete` with all its packs.
void richteKatalogEin(tessora::Sprachpakete& pakete);

class Motoren {
public:
    explicit Motoren(std::shared_ptr<const tessora::base::Clock> uhr);

    // The environment of every direction: the registry, the clock, the pumped queues, no
    // feeder thread and no watchdog beat.
    tessora::ZudadavizerKanal::Umgebung umgebung();
    // Runs every queue's tasks, also those they post, until all are idle.
    void pumpe();
    const std::shared_ptr<tessora::test::HandQueue>& hintergrund() const { return m_hintergrund; }

private:
    std::shared_ptr<const tessora::base::Clock> m_uhr;
    std::shared_ptr<tessora::BausteinBauer> m_bauer = std::make_shared<tessora::BausteinBauer>();
    // Deadlines never fire: a translation the script does not give stays open, as with a slow
    // engine, and the writer's own wait decides.
    std::shared_ptr<tessora::test::HandFristen> m_fristen =
        std::make_shared<tessora::test::HandFristen>();
    std::shared_ptr<tessora::test::HandQueue> m_hintergrund =
        std::make_shared<tessora::test::HandQueue>("hintergrund");
    std::shared_ptr<std::vector<std::shared_ptr<tessora::test::HandQueue>>> m_queues =
        std::make_shared<std::vector<std::shared_ptr<tessora::test::HandQueue>>>();
};

}  // namespace transkriptprobe
