// The system-audio tap on PipeWire: the private sink, the capture of its monitor, the moves and
// links that route the tapped programs' streams into the sink, their undoing, and the sweep of
// what crashed instances left in the session manager's metadata. The follower drives it through
// SystemtonAbgriff.
// Thread: starte, stoppe, raeumeAuf and the watch on new streams run on the shared system-audio
// queue; the sicht accessors from any thread, under m_sichtMutex.

#include "NorvKamera/speech/SystemtonQuelle.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <spa/param/audio/raw.h>

#include "base/Executor.h"
#include "base/Log.h"
#include "base/Uuid.h"
#include "NorvKamera/speech/AudioDevices.h"
#include "NorvKamera/speech/Programmkennung.h"
#include "NorvKamera/speech/SystemtonAufnahme.h"
#include "NorvKamera/speech/SystemtonFolger.h"
#include "NorvKamera/speech/SystemtonTreffer.h"
#include "platform/pipewire/PipeWireGraph.h"

namespace tessora {

namespace {

using platform::GraphHandle;
using platform::GraphNode;
using platform::GraphPortDirection;
using platform::GraphSnapshot;
using platform::MetadataEntry;
using platform::PipeWireGraph;

constexpr base::Log log{"software.ombrelon.tessora", "zudadavizer"};

// Every private sink is named this plus a fresh UUID; the sweep recognises leftovers by it.
constexpr std::string_view senkenPraefix = "tessora.systemton.";
constexpr const char* zielObjekt = "target.object";
constexpr const char* zielKnoten = "target.node";

// How often a wait looks at the graph again: its snapshot follows the daemon a little behind.
constexpr auto wartetakt = std::chrono::milliseconds(5);

// The sweep runs before the first start of the process only: later, what carries our prefix
// belongs to a tap of this process.
std::atomic<bool> aufgeraeumt{false};

bool istSenkenName(std::string_view name) { return name.starts_with(senkenPraefix); }

bool istTapSenke(const GraphNode& node) {
    return node.prop("media.class") == "Audio/Sink" &&
           istSenkenName(node.prop("node.name").value_or(""));
}

std::optional<MetadataEntry> eintrag(const GraphSnapshot& snapshot, std::uint32_t subject,
                                     std::string_view key) {
    for (const auto& e : snapshot.defaults)
        if (e.subject == subject && e.key == key) return e;
    return std::nullopt;
}

std::optional<std::string> typVon(const MetadataEntry& e) {
    if (e.type.empty()) return std::nullopt;
    return e.type;
}

// Deletes the entry and writes it again: the session manager saves the stream's remembered
// output anew, which the move had made it forget.
int setzeNeu(PipeWireGraph& graph, const MetadataEntry& e) {
    const int result = graph.setMetadata(e.subject, e.key, std::nullopt, std::nullopt);
    return result != 0 ? result : graph.setMetadata(e.subject, e.key, typVon(e), e.value);
}

// The program a stream belongs to, for log lines; its id when it names none.
std::string kennungVon(const GraphSnapshot& snapshot, std::uint32_t stream,
                       const ProgrammAliase& aliase) {
    if (const auto* node = snapshot.node(stream)) {
        const auto kennung = Programmkennung::fuer(*node, snapshot.client(node->client), aliase);
        if (!kennung.kennungen.empty()) return kennung.kennungen.front();
    }
    return std::to_string(stream);
}

bool lebt(const GraphSnapshot& snapshot, std::uint32_t id, std::uint64_t serial) {
    const auto* node = snapshot.node(id);
    return node != nullptr && node->serial == serial;
}

// The session manager never moves such a stream.
bool festgelegt(const GraphNode& stream) {
    const auto wert = stream.prop("node.dont-reconnect");
    return wert == "true" || wert == "1";
}

// Looks at the graph until `fertig` holds for its snapshot, at most `sekunden`.
template <class Fertig>
bool warteAuf(const PipeWireGraph& graph, double sekunden, Fertig fertig) {
    using namespace std::chrono;
    const auto ende = steady_clock::now() +
                      duration_cast<steady_clock::duration>(duration<double>(sekunden));
    for (;;) {
        if (fertig(*graph.snapshot())) return true;
        if (steady_clock::now() >= ende) return false;
        std::this_thread::sleep_for(wartetakt);
    }
}

}  // namespace

// Everything one start made. Its members would go on their own as well; abbauen takes them
// down in the order the routing needs: the streams back first, then the capture, the sink last.
struct SystemtonQuelle::Lauf {
    // A stream moved into the sink, and what routed it before.
    struct Umleitung {
        std::uint32_t stream = platform::noGraphID;
        std::uint64_t serial = 0;
        std::optional<MetadataEntry> objekt;
        std::optional<MetadataEntry> knoten;
    };
    // A stream linked into the sink beside its own output.
    struct Verbindung {
        std::uint32_t stream = platform::noGraphID;
        std::uint64_t serial = 0;
        std::vector<std::uint32_t> ports;  // its output ports linked so far
        std::vector<GraphHandle> links;
    };

    explicit Lauf(SystemtonQuelle& quelle) : quelle(quelle), graph(*quelle.m_dienste.graph) {}

    SystemtonQuelle& quelle;
    PipeWireGraph& graph;
    std::vector<std::int32_t> pids;  // of the tapped programs, whose new streams follow
    GraphHandle senke;
    std::string senkenName;
    std::uint32_t eingangFL = platform::noGraphID;
    std::uint32_t eingangFR = platform::noGraphID;
    std::unique_ptr<SystemtonAufnahme> aufnahme;
    std::shared_ptr<Verarbeiter> verarbeiter;
    std::vector<Umleitung> umleitungen;
    std::vector<Verbindung> verbindungen;
    std::shared_ptr<base::Executor> warteschlange;  // kept alive for the watch
    platform::GraphSubscription knotenWache;
    platform::GraphSubscription portWache;

    // True once the sink and both its inputs are in the snapshot.
    bool findeEingaenge(const GraphSnapshot& snapshot) {
        if (snapshot.node(senke.id()) == nullptr) return false;
        for (const auto& port : snapshot.ports) {
            if (port.node != senke.id() || port.direction != GraphPortDirection::input) continue;
            if (port.channel == "FL") eingangFL = port.id;
            if (port.channel == "FR") eingangFR = port.id;
        }
        return eingangFL != platform::noGraphID && eingangFR != platform::noGraphID;
    }

    bool kennt(const GraphNode& stream) const {
        const auto gleich = [&](const auto& r) {
            return r.stream == stream.id && r.serial == stream.serial;
        };
        return std::ranges::any_of(umleitungen, gleich) ||
               std::ranges::any_of(verbindungen, gleich);
    }

    // Routes one stream of a tapped program into the sink. 0, or a negative errno.
    int nimm(const GraphSnapshot& snapshot, const GraphNode& stream, const std::string& kennung) {
        if (quelle.m_einstellung.stumm) {
            if (!festgelegt(stream)) return umleite(snapshot, stream);
            auto& gemeldet = quelle.m_gemeldet;
            if (std::ranges::find(gemeldet, stream.serial) == gemeldet.end()) {
                gemeldet.push_back(stream.serial);
                log.notice("Systemton: %{public}s lässt sich nicht umleiten, bleibt hörbar",
                           kennung.empty() ? std::to_string(stream.id) : kennung);
            }
        }
        verbindungen.push_back({stream.id, stream.serial, {}, {}});
        return verbinde(snapshot, verbindungen.back());
    }

    // The move a user would make: the session manager relinks the stream to the sink's name.
    int umleite(const GraphSnapshot& snapshot, const GraphNode& stream) {
        Umleitung umleitung{stream.id, stream.serial, eintrag(snapshot, stream.id, zielObjekt),
                            eintrag(snapshot, stream.id, zielKnoten)};
        // A route into a tap's sink is no choice of the user's: it is not written back.
        if (umleitung.objekt && istSenkenName(umleitung.objekt->value)) umleitung.objekt.reset();
        const int result = graph.setMetadata(stream.id, zielObjekt, std::nullopt, senkenName);
        if (result == 0) umleitungen.push_back(std::move(umleitung));
        return result;
    }

    // Links the stream's output ports not linked yet (they may appear after the stream).
    int verbinde(const GraphSnapshot& snapshot, Verbindung& verbindung) {
        for (const auto& port : snapshot.ports) {
            const auto& schonVerbunden = verbindung.ports;
            const bool schon = std::ranges::find(schonVerbunden, port.id) != schonVerbunden.end();
            if (port.node != verbindung.stream || port.direction != GraphPortDirection::output ||
                port.monitor || schon)
                continue;
            std::vector<std::uint32_t> ziele;
            if (port.channel == "FL" || port.channel == "MONO") ziele.push_back(eingangFL);
            if (port.channel == "FR" || port.channel == "MONO") ziele.push_back(eingangFR);
            if (ziele.empty()) continue;
            for (const auto ziel : ziele) {
                auto link = graph.createLink({{"link.output.node", std::to_string(port.node)},
                                              {"link.output.port", std::to_string(port.id)},
                                              {"link.input.node", std::to_string(senke.id())},
                                              {"link.input.port", std::to_string(ziel)},
                                              {"object.linger", "false"}});
                if (!link) return link.result();
                verbindung.links.push_back(std::move(link));
            }
            verbindung.ports.push_back(port.id);
        }
        return 0;
    }

    // Our entry goes where it still routes the stream to our sink.
    void loesche(const GraphSnapshot& snapshot, std::uint32_t stream) {
        const auto jetzt = eintrag(snapshot, stream, zielObjekt);
        if (jetzt && jetzt->value == senkenName)
            graph.setMetadata(stream, zielObjekt, std::nullopt, std::nullopt);
    }

    // Puts a moved stream back where it was routed before. A stream that went is not written
    // to (its id may already name another node); a stream the user moved on meanwhile stays.
    void zurueck(const GraphSnapshot& snapshot, const Umleitung& umleitung) {
        const auto jetzt = eintrag(snapshot, umleitung.stream, zielObjekt);
        if (!jetzt || jetzt->value != senkenName) return;
        if (!lebt(snapshot, umleitung.stream, umleitung.serial)) {
            loesche(snapshot, umleitung.stream);
        } else if (umleitung.objekt) {
            graph.setMetadata(umleitung.stream, zielObjekt, typVon(*umleitung.objekt),
                              umleitung.objekt->value);
        } else {
            graph.setMetadata(umleitung.stream, zielObjekt, std::nullopt, std::nullopt);
            if (umleitung.knoten) setzeNeu(graph, *umleitung.knoten);
        }
    }

    // A node or port changed while the tap runs: streams that ended go, new streams of the
    // tapped programs are routed like the first ones, and new ports of linked streams linked.
    void nachziehen() {
        const auto snapshot = graph.snapshot();
        std::erase_if(umleitungen, [&](const Umleitung& u) {
            if (lebt(*snapshot, u.stream, u.serial)) return false;
            loesche(*snapshot, u.stream);
            return true;
        });
        std::erase_if(verbindungen, [&](const Verbindung& v) {
            return !lebt(*snapshot, v.stream, v.serial);
        });
        for (const auto& treffer :
             systemtonTreffer(*snapshot, quelle.m_einstellung.praefixe, quelle.aliase())) {
            if (treffer.pid <= 0 || std::ranges::find(pids, treffer.pid) == pids.end()) continue;
            for (const auto id : treffer.streams) {
                const auto* stream = snapshot->node(id);
                if (stream != nullptr && !kennt(*stream)) nimm(*snapshot, *stream, treffer.kennung);
            }
        }
        for (auto& verbindung : verbindungen) verbinde(*snapshot, verbindung);
    }

    void abbauen() {
        knotenWache.reset();
        portWache.reset();
        const auto snapshot = graph.snapshot();
        for (const auto& umleitung : umleitungen) zurueck(*snapshot, umleitung);
        umleitungen.clear();
        verbindungen.clear();  // their links go with the handles
        if (aufnahme) aufnahme->trenne();
        aufnahme.reset();
        senke.reset();
    }
};

SystemtonQuelle::SystemtonQuelle(Einstellung einstellung, Dienste dienste)
    : m_einstellung(std::move(einstellung)), m_dienste(std::move(dienste)) {}

SystemtonQuelle::~SystemtonQuelle() { stoppe(); }

const ProgrammAliase& SystemtonQuelle::aliase() const {
    return m_dienste.aliase != nullptr ? *m_dienste.aliase : ProgrammAliase::eingebaut();
}

std::vector<SystemtonAbgriff::Prozess> SystemtonQuelle::prozesse() const {
    std::lock_guard lock(m_sichtMutex);
    return m_sicht.prozesse;
}

bool SystemtonQuelle::laeuft() const {
    std::lock_guard lock(m_sichtMutex);
    return m_sicht.laeuft;
}

std::string SystemtonQuelle::senkenName() const {
    std::lock_guard lock(m_sichtMutex);
    return m_senkenName;
}

std::vector<std::int32_t> SystemtonQuelle::passendePids() {
    if (!m_dienste.graph) return {};
    return systemtonPids(
        systemtonTreffer(*m_dienste.graph->snapshot(), m_einstellung.praefixe, aliase()));
}

SystemtonAbgriff::Zaehler SystemtonQuelle::zaehlerAbholen() {
    std::shared_ptr<Verarbeiter> verarbeiter;
    {
        std::lock_guard lock(m_sichtMutex);
        verarbeiter = m_sicht.verarbeiter;
    }
    if (!verarbeiter) return {};
    auto& zaehler = verarbeiter->framesBits();
    const auto rahmen = zaehler.n.v.exchange(0);
    const auto bits = zaehler.p.v.exchange(0);
    return {rahmen, std::bit_cast<float>(static_cast<std::uint32_t>(bits))};
}

base::Expected<bool, ZudadavizerFehler> SystemtonQuelle::starte() {
    stoppe();
    if (!m_dienste.graph) return false;
    auto& graph = *m_dienste.graph;
    // Without the daemon there is nothing to sweep yet: the next start tries again.
    if (m_dienste.aufraeumen && graph.snapshot()->connected && !aufgeraeumt.exchange(true))
        raeumeAuf(graph);

    const auto treffer =
        systemtonTreffer(*graph.snapshot(), m_einstellung.praefixe, aliase());
    if (treffer.empty()) return false;

    // Building on one of our own sinks would tap the tap.
    const auto ausgabe = defaultOutputUID(graph);
    if (!ausgabe || istSenkenName(*ausgabe))
        return base::unexpected(ZudadavizerFehler::konfig("kein Ausgabegerät"));

    m_lauf = std::make_unique<Lauf>(*this);
    auto& lauf = *m_lauf;
    const auto scheitert = [this](ZudadavizerFehler fehler) {
        stoppe();
        return base::unexpected(std::move(fehler));
    };
    const double wartezeit = m_dienste.wartezeit;

    for (const auto& t : treffer)
        if (t.pid > 0) lauf.pids.push_back(t.pid);

    // The sink. At the lowest session priority the session manager makes it the default
    // output only when no other sink exists; not lingering, it dies with our connection.
    lauf.senkenName = std::string(senkenPraefix) + base::Uuid::random().text();
    lauf.senke = graph.createNode(
        "adapter",
        {{"factory.name", "support.null-audio-sink"},
         {"media.class", "Audio/Sink"},
         {"node.name", lauf.senkenName},
         {"node.description", m_einstellung.stumm ? "Tessora Zudadavizer" : "Tessora Transkript"},
         {"audio.position", "[ FL FR ]"},
         {"audio.rate", "48000"},
         {"priority.driver", "0"},
         {"priority.session", "-1000000"},
         {"tessora.intern", "true"},
         {"object.linger", "false"}});
    if (!lauf.senke) {
        return scheitert(
            ZudadavizerFehler::coreAudio("Systemton-Tap anlegen", lauf.senke.result()));
    }
    {
        std::lock_guard lock(m_sichtMutex);
        m_senkenName = lauf.senkenName;
    }
    const auto eingaenge = [&](const GraphSnapshot& s) { return lauf.findeEingaenge(s); };
    if (!warteAuf(graph, wartezeit, eingaenge))
        return scheitert(ZudadavizerFehler::coreAudio("Systemton-Tap anlegen", -ETIMEDOUT));

    // The capture of the sink's monitor.
    lauf.aufnahme = m_dienste.aufnahme ? m_dienste.aufnahme() : SystemtonAufnahme::pipeWire();
    if (!lauf.aufnahme) return scheitert(ZudadavizerFehler::coreAudio("Systemton lesen", -ENOMEM));
    if (const int result = lauf.aufnahme->verbinde(lauf.senkenName); result != 0)
        return scheitert(ZudadavizerFehler::coreAudio("Systemton lesen", result));
    const auto format = lauf.aufnahme->warteAufFormat(wartezeit);
    if (!format)
        return scheitert(ZudadavizerFehler::coreAudio("Format des Systemtons", format.error()));
    if (format->spaFormat != SPA_AUDIO_FORMAT_F32) {
        return scheitert(ZudadavizerFehler::konfig("Systemton-Format " +
                                                   std::to_string(format->bits) + " Bit, Flags " +
                                                   std::to_string(format->spaFormat)));
    }
    try {
        lauf.verarbeiter = std::make_shared<Verarbeiter>(
            double(format->rate), m_einstellung.erkennung, m_einstellung.original);
    } catch (const std::invalid_argument& fehler) {
        return scheitert(ZudadavizerFehler::konfig(fehler.what()));
    }
    lauf.aufnahme->setzeVerarbeiter(lauf.verarbeiter);

    // The watch first, so that a stream opened while the others are routed is not missed.
    lauf.warteschlange = m_dienste.warteschlange ? m_dienste.warteschlange
                                                 : SystemtonFolger::gemeinsameWarteschlange();
    const auto wache = [this](const platform::GraphEvent&) {
        if (m_lauf) m_lauf->nachziehen();
    };
    lauf.knotenWache = graph.subscribe(platform::GraphTopic::nodes, *lauf.warteschlange, wache);
    lauf.portWache = graph.subscribe(platform::GraphTopic::ports, *lauf.warteschlange, wache);

    const auto snapshot = graph.snapshot();
    for (const auto& t : treffer) {
        for (const auto id : t.streams) {
            const auto* stream = snapshot->node(id);
            if (stream == nullptr || lauf.kennt(*stream)) continue;  // it ended meanwhile
            if (const int result = lauf.nimm(*snapshot, *stream, t.kennung); result != 0)
                return scheitert(ZudadavizerFehler::coreAudio("Aggregat-Gerät anlegen", result));
        }
    }

    if (const int result = lauf.aufnahme->warteAufLauf(wartezeit); result != 0)
        return scheitert(ZudadavizerFehler::coreAudio("Systemton starten", result));

    std::vector<Prozess> prozesse;
    for (const auto& t : treffer) prozesse.push_back({t.kennung, t.pid});
    std::lock_guard lock(m_sichtMutex);
    m_sicht = {true, std::move(prozesse), lauf.verarbeiter};
    return true;
}

void SystemtonQuelle::stoppe() {
    if (auto lauf = std::move(m_lauf)) lauf->abbauen();
    std::lock_guard lock(m_sichtMutex);
    m_sicht = {};
    m_senkenName.clear();
}

void SystemtonQuelle::raeumeAuf(platform::PipeWireGraph& graph) {
    const auto snapshot = graph.snapshot();
    const auto eigene = snapshot->ownClients();
    std::vector<std::string> lebend;
    for (const auto& node : snapshot->nodes) {
        if (!istTapSenke(node)) continue;
        const auto name = node.prop("node.name").value_or("");
        if (eigene.contains(node.client)) {
            lebend.push_back(name);
        } else if (graph.destroyGlobal(node.id) == 0) {
            log.notice("Systemton: übrig gebliebenes Gerät %{public}s entfernt", name);
        }
    }
    for (const auto& e : snapshot->defaults) {
        if (e.key != zielObjekt || !istSenkenName(e.value)) continue;
        if (std::ranges::find(lebend, e.value) != lebend.end()) continue;
        if (graph.setMetadata(e.subject, zielObjekt, std::nullopt, std::nullopt) != 0) continue;
        if (const auto knoten = eintrag(*snapshot, e.subject, zielKnoten)) setzeNeu(graph, *knoten);
        log.notice("Systemton: Umleitung von %{public}s aufgehoben",
                   kennungVon(*snapshot, e.subject, ProgrammAliase::eingebaut()));
    }
}

}  // namespace tessora
